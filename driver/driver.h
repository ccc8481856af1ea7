// driver/driver.h: the program's entry point and its steps: preparation,
// the fixed task sequence, the trace-only tasks, clean-up, Ctrl-Break and
// the command line. The driver owns `globals` and `trace` for the whole run.
//
// Ctrl-Break. A signal (SIGINT, SIGTERM, SIGHUP) only records itself
// (dos/brk.h); control_break_handler runs at the next safe point: any
// console write (console/console.h: trace lines, warnings, errors, from every
// subsystem), a word the parser reads, a data file the builder creates, and
// the driver's own steps. The jump back to main is a thrown
// BreakReceived, caught in main, and not a longjmp through globals.jmpb: a
// break is honoured deep inside the parser and the builder, whose frames hold
// strings, vectors and the pass's control block, and a longjmp over them
// would skip their destructors (undefined behaviour, and leaked memory at
// the least). Unwinding releases them; the catalogue tables, still open in
// the engine's root, are closed by do_clean_up at exit. So `jmpb` stays
// unused. Two rules follow for every safe point: it must not sit in a
// destructor or a noexcept function (the throw would end the program), and
// no code between main and a safe point may catch (...) without rethrowing.
#pragma once

#include <cstdint>

#include "parser/globals.h"

// The catalogue directory, relative to the current directory; the created
// data files go there too.
inline constexpr char kCatalogueDir[] = "TMP";

// What main throws to itself when a break is honoured. Not derived from
// std::exception, so that no handler of ordinary errors takes it.
struct BreakReceived {
  int signal;  // the signal honoured: the exit status is 128 + it
};

int16_t do_preparation(GLOBALS* g);  // 1 prepared; 0 not (exit_status says why)
void init_globals(GLOBALS* g);
void do_task(GLOBALS* g);
int16_t beautify_schema();  // writes NAME.BEA: 1 done; 0 failed, message written
int16_t generate_code();    // NAME.H and NAME.C (generate/generate.h); 0 failed
int16_t update_database();  // 1 the database follows the schema; 0 refused or failed
// Always 1 when it returns: the break is ignored. Throws BreakReceived when
// it honours one.
int16_t control_break_handler();
void do_clean_up();

// Keeps the argument vector for parse_cmd_line, which reads it as the DOS
// run-time's globals are read. `argv` must outlive the run (main's does).
void record_cmd_line(int argc, char** argv);
int16_t parse_cmd_line(GLOBALS* g);  // 1 accepted; 0 rejected, usage written
int16_t display_usage();             // always 0

// The process exit status the run has reached so far.
enum : int {
  EXIT_OK = 0,
  EXIT_FAILED = 1,        // preparation or a task failed
  EXIT_REJECTED = 2,      // the command line was rejected
  EXIT_BREAK_BASE = 128,  // + the number of the signal that stopped the run
};
extern int exit_status;

// Whether a break may still be honoured: from the installation of the
// handler until main returns. Set by main.
extern bool break_target_live;
