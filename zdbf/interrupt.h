// zdbf/interrupt.h: SIGINT, SIGTERM and SIGHUP during work that changes a
// table. The signal is only recorded; the work asks at its own safe points
// and, when one arrived, leaves the table as it was and ends with 128 + the
// signal's number.
#pragma once

namespace zdbf {

// From here on the three signals are recorded instead of ending the program.
void catch_interrupts();
// True once a recorded signal arrived.
bool interrupted();
// The exit status for an interrupted run: 128 + the signal.
int interrupted_status();

}  // namespace zdbf
