// dos/brk.h: Ctrl-Break on POSIX. The break interrupt becomes SIGINT (and
// SIGTERM and SIGHUP, so that a stopped run still closes its tables). The
// signal handler only records the signal; the program's own handler runs at
// safe points (a console write, a word read, a data file created), where
// break_point() calls it. Extended break checking, which POSIX lacks, is a
// process-wide value that getcbrk/setcbrk read and write (0 at start).
#pragma once

namespace dos {

using BreakHandler = void (*)();

// Installs the signal handlers and the program's handler, which break_point()
// runs (once per pending signal) while a signal is pending.
void install_break_handler(BreakHandler handler);
// Runs the program's handler when a break arrived since the last safe point.
void break_point();
// The number of the signal that was honoured last, 0 for none: for the exit
// status (128 + the signal).
int break_signal();

int getcbrk();
int setcbrk(int value);

}  // namespace dos
