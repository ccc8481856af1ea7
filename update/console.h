// update/console.h: the update's console lines. Reports go to standard
// output; errors to standard error, after standard output is flushed so
// that both keep their order when they reach one file.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace update {

[[gnu::format(printf, 1, 2)]] inline void report_line(const char* format, ...) {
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

}  // namespace update
