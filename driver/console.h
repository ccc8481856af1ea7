// driver/console.h: the driver's console writes. Each one is a safe point
// for Ctrl-Break (the handler runs before the text goes out), and standard
// output is flushed before anything goes to standard error, so that the two
// streams keep their order when they share one file.
#pragma once

#include <cstdint>

// Writes to standard output when trace is at least `threshold`.
void trace_line(int16_t threshold, const char* format, ...) __attribute__((format(printf, 2, 3)));
void out_line(const char* format, ...) __attribute__((format(printf, 1, 2)));  // standard output
void err_line(const char* format, ...) __attribute__((format(printf, 1, 2)));  // standard error
