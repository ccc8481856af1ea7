// driver/main.cc: the entry point, the preparation of the run and the
// clean-up that ends every orderly run (see driver.h for how Ctrl-Break
// comes back here).
#include <csignal>
#include <cstdlib>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "dbase/d4.h"
#include "dos/brk.h"
#include "driver/driver.h"
#include "olib/olex.h"
#include "parser/globals.h"
#include "parser/parser.h"
#include "update/update.h"

int exit_status = EXIT_OK;
bool break_target_live = false;
bool clean_up_registered = false;  // a rejected command line leaves none to run

// Order matters: nothing is installed before the command line is accepted,
// so a rejected one leaves no trace; from the atexit on, every end of the
// process runs the clean-up, which undoes the setcbrk(0).
int16_t do_preparation(GLOBALS* g) {
  init_globals(g);
  if (parse_cmd_line(g) == 0) {
    exit_status = EXIT_REJECTED;
    return 0;
  }
  std::atexit(do_clean_up);
  clean_up_registered = true;
  // A write past the file-size limit fails with EFBIG, which the engine
  // reports and the run ends on with status 1, as on a full disk; the
  // signal's default would kill the run silently with files half written.
  std::signal(SIGXFSZ, SIG_IGN);
  // The engine's reports go out through the console like every other line.
  code4report_sink(nullptr, [](void*, const char* line) { report_line(line); }, nullptr);
  dos::install_break_handler([] { control_break_handler(); });
  break_target_live = true;
  dos::setcbrk(0);
  trace_line(1, "do_preparation()\n");

  exit_status = EXIT_FAILED;  // until the run has got through
  g->parse_cmd = 1;
  if (parse_schema(g) == 0) return 0;
  // A switch of files a killed update left half done is finished before any
  // table in the directory is opened.
  if (update::finish_interrupted_update(kCatalogueDir) != 1) return 0;
  if (open_dbase(kCatalogueDir) != 1) return 0;
  init_dbf_fields();
  exit_status = EXIT_OK;
  return 1;
}

// jmpb is left alone: main has its own way back (driver.h).
void init_globals(GLOBALS* g) {
  g->cmd = 0;
  g->schema_file[0] = '\0';
  g->cbrkval = static_cast<int16_t>(dos::getcbrk());
  g->longjmp_activated = 0;
  g->parse_cnt = 0;
  g->parse_cmd = 0;
  g->lex = nullptr;
  g->db_file[0] = '\0';
  init_dbase();
}

// Registered with atexit; runs once however the process ends in order (a
// return from main, or the engine's exit on a severe error).
void do_clean_up() {
  static bool done = false;
  if (done) return;
  done = true;
  break_target_live = false;  // a break from here on is ignored
  trace_line(1, "do_clean_up()\n");
  close_dbase();
  if (globals.lex != nullptr) {
    delete globals.lex;
    globals.lex = nullptr;
  }
  dos::setcbrk(globals.cbrkval);
}

int main(int argc, char** argv) {
  record_cmd_line(argc, argv);
  err_line("Varnel v. 1.0\r\n");
  try {
    if (do_preparation(&globals) == 1) do_task(&globals);
    dos::break_point();  // a break that came after the run's last safe point
  } catch (const BreakReceived& stop) {
    exit_status = EXIT_BREAK_BASE + stop.signal;
  }
  break_target_live = false;
  // The clean-up runs here rather than only from the exit processing, so
  // that a catalogue that could not be written out at its close turns a
  // success into a failure; run from atexit it could no longer change the
  // status. It runs once either way.
  if (clean_up_registered) do_clean_up();
  if (catalogue_close_failed && exit_status == EXIT_OK) exit_status = EXIT_FAILED;
  return exit_status;
}
