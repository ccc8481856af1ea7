// console/console.cc: the trace level and the console writers (see
// console.h).
#include "console/console.h"

#include <cstdarg>
#include <cstdio>

#include "dos/brk.h"

// Sends printf-style text to the standard streams, filtering trace lines by one shared level;
// err_line gathers its arguments and leaves the break check and flush to err_vline.
int16_t trace = 0;

void trace_line(int16_t threshold, const char* format, ...) {
  dos::break_point();
  // With trace at 2, thresholds 1 and 2 print and 3 stays silent.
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

void err_vline(const char* format, va_list args) {
  dos::break_point();
  std::fflush(stdout);
  std::vfprintf(stderr, format, args);
}

void report_line(const char* text) {
  std::fflush(stdout);
  // The text is an argument, not the format, so a percent sign in it prints literally.
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

void err_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  err_vline(format, args);
  va_end(args);
}
