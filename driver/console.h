// driver/console.h: the program's console writes, for the driver, the parser
// and the catalogue alike (built into zemta_trace). Each one is a safe point
// for Ctrl-Break (the handler runs before the text goes out), and standard
// output is flushed before anything goes to standard error, so that the two
// streams keep their order when they share one file.
#pragma once

#include <cstdarg>
#include <cstdint>

// Writes to standard output when trace is at least `threshold`.
void trace_line(int16_t threshold, const char* format, ...) __attribute__((format(printf, 2, 3)));
void out_line(const char* format, ...) __attribute__((format(printf, 1, 2)));  // standard output
void err_line(const char* format, ...) __attribute__((format(printf, 1, 2)));  // standard error
// err_line with the arguments already gathered, for writers of their own.
void err_vline(const char* format, va_list args);
