// console/console.h: the program's console. It owns the trace level and the
// one set of writers every subsystem above it uses: trace lines, standard
// output lines (results, pass lines, warnings) and error lines. Each writer
// is a Ctrl-Break safe point: the handler runs (and may throw back to main)
// before any text goes out, so a caller must treat every write as a call
// that may leave its frame by an exception, and own what it holds.
// Standard output is flushed before anything goes to standard error, so that
// the two streams keep their order when they share one file.
#pragma once

#include <cstdarg>
#include <cstdint>

// The program-wide trace level: 0 at start, set only by the -trace option.
// An operation writes its trace line when trace is at least the operation's
// threshold (1 to 5).
extern int16_t trace;

// Writes to standard output when trace is at least `threshold`; a safe point
// whatever the level.
void trace_line(int16_t threshold, const char* format, ...) __attribute__((format(printf, 2, 3)));
void out_line(const char* format, ...) __attribute__((format(printf, 1, 2)));  // standard output
void err_line(const char* format, ...) __attribute__((format(printf, 1, 2)));  // standard error
// err_line with the arguments already gathered, for writers of their own.
void err_vline(const char* format, va_list args);
// One line a library reports from inside an operation (the file engine's
// reports): written whole to standard error after standard output, with a
// line feed added. Not a safe point: a break honoured there would leave the
// library's operation half done.
void report_line(const char* text);
