// zdbf/interrupt.cc: interrupts through the DOS layer's break handling.
#include "zdbf/interrupt.h"

#include "dos/brk.h"

namespace zdbf {

namespace {

bool arrived = false;

void on_break() { arrived = true; }

}  // namespace

void catch_interrupts() { dos::install_break_handler(on_break); }

bool interrupted() {
  dos::break_point();
  return arrived;
}

int interrupted_status() { return 128 + dos::break_signal(); }

}  // namespace zdbf
