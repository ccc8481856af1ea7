// driver/console.cc: the driver's console writes (see console.h).
#include "driver/console.h"

#include <cstdarg>
#include <cstdio>

#include "dos/brk.h"
#include "driver/trace.h"

void trace_line(int16_t threshold, const char* format, ...) {
  // Runs before the threshold test, so a break is honoured even when the trace line is suppressed.
  dos::break_point();
  if (trace < threshold) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}

void out_line(const char* format, ...) {
  dos::break_point();
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}

void err_line(const char* format, ...) {
  // The handler may throw from here, so this comes before va_start: no argument list is left
  // without its va_end.
  dos::break_point();
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}
