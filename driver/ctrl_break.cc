// driver/ctrl_break.cc: the Ctrl-Break handler, run at a safe point after a
// break signal arrived (see driver.h). The first break while main's way back
// is live writes its message once and throws back to main; every other one
// is ignored.
#include "console/console.h"
#include "dos/brk.h"
#include "driver/driver.h"
#include "parser/globals.h"

int16_t control_break_handler() {
  static int16_t active = 0;  // 1 while the handler is at work
  if (active != 0) return 1;  // a break that arrived while the message went out
  active = 1;
  if (globals.longjmp_activated == 0 && break_target_live) {
    globals.longjmp_activated = 1;
    int signal = dos::break_signal();  // before the write: it is a safe point too
    err_line("Control Break received ... Exiting program!\n");
    active = 0;
    throw BreakReceived{signal};
  }
  active = 0;
  return 1;
}
