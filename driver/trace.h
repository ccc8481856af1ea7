// driver/trace.h: the program-wide trace level. 0 at start, set only by the
// -trace option; an operation writes its trace line to standard output when
// trace is at least the operation's threshold (1 to 5).
#pragma once

#include <cstdint>

extern int16_t trace;
