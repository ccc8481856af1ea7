// dbase/util/report.cc: report lines, routed to a root or the process (see report.h).
#include "dbase/util/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dbase {

namespace report_detail {
// Each thread starts with no route, so its reports go to the process sink or standard error.
constinit thread_local const ReportRoute* t_route = nullptr;
}  // namespace report_detail

namespace {

using report_detail::t_route;
LineSink g_sink = nullptr;
void* g_context = nullptr;
// Set only while g_sink is to_string_sink, which therefore calls it without a null check.
ReportSink g_string_sink = nullptr;

void to_string_sink(void*, const char* line) { g_string_sink(line); }

// Keeps `line` as the route's last text and hands it on; allocates nothing.
void deliver(const char* line) noexcept {
  const ReportRoute* route = t_route;
  if (route != nullptr && !route->last.empty()) {
    // One byte stays free for the NUL: a text of 8 bytes keeps 7 characters.
    size_t n = std::min(std::strlen(line), route->last.size() - 1);
    std::memcpy(route->last.data(), line, n);
    route->last[n] = '\0';
  }
  if (route != nullptr && route->sink != nullptr) {
    route->sink(route->context, line);
    return;
  }
  if (g_sink != nullptr) {
    g_sink(g_context, line);
    return;
  }
  std::fflush(stdout);
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

void report(const std::string& message) {
  std::string line = "dBASE engine: " + message;
  // A NUL is blanked too, since c_str() would otherwise end the line there.
  for (char& c : line)
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  deliver(line.c_str());
}

void report_plain(const char* message) noexcept {
  char line[256];
  // Cuts the line to 255 characters, 14 of them the prefix, so 241 of the message remain.
  std::snprintf(line, sizeof line, "dBASE engine: %s", message);
  deliver(line);
}

std::string shown(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    // A backslash is escaped as well, to \x5C, so that one in the result always starts an escape.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

void HeldReports::keep(void* context, const char* line) {
  try {
    static_cast<HeldReports*>(context)->lines_.emplace_back(line);
  } catch (...) {
    // Short of memory: the line is lost, the work goes on.
  }
}

void HeldReports::deliver_held() {
  // pass() has already put the previous route back; with this object's route still set, keep()
  // would append to lines_ during the loop.
  for (const std::string& line : lines_) deliver(line.c_str());
  lines_.clear();
}

void set_process_sink(LineSink sink, void* context) {
  g_sink = sink;
  g_context = context;
  g_string_sink = nullptr;
}

ReportSink set_report_sink(ReportSink sink) {
  ReportSink previous = g_string_sink;
  set_process_sink(sink != nullptr ? to_string_sink : nullptr, nullptr);
  // Must follow set_process_sink, which clears g_string_sink.
  g_string_sink = sink;
  return previous;
}

}  // namespace dbase
