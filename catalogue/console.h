// catalogue/console.h: the catalogue's console lines, for its own files only.
// Trace lines and warnings go to standard output; errors to standard error,
// after standard output is flushed so that both keep their order when they
// reach one file.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "driver/trace.h"

namespace catalogue {

// Writes the line to standard output when the trace level is at least
// `level`.
[[gnu::format(printf, 2, 3)]] inline void trace_line(int16_t level, const char* format, ...) {
  if (trace < level) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}

[[gnu::format(printf, 1, 2)]] inline void warning_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}

[[gnu::format(printf, 1, 2)]] inline void error_line(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

}  // namespace catalogue
