// dbase/util/report.cc: report lines on standard error (see report.h).
#include "dbase/util/report.h"

#include <cstdio>

namespace dbase {
namespace {

ReportSink g_sink = nullptr;

}  // namespace

void report(const std::string& message) {
  std::string line = "dBASE engine: " + message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  if (g_sink != nullptr) {
    g_sink(line);
    return;
  }
  std::fflush(stdout);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string shown(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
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

ReportSink set_report_sink(ReportSink sink) {
  ReportSink previous = g_sink;
  g_sink = sink;
  return previous;
}

}  // namespace dbase
