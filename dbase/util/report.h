// dbase/util/report.h: the engine's reports. Each is one line on standard error
// that begins with "dBASE engine: "; standard output is flushed first so that
// both streams keep their order when they go to one file. Only the C facade
// (engine.cc) reports: the file classes return their failures as Status.
#pragma once

#include <string>
#include <string_view>

namespace dbase {

// Writes "dBASE engine: <message>\n"; line breaks inside `message` become
// blanks, so a report is always one line.
void report(const std::string& message);

// `bytes` fit for a report line: printable ASCII as it is, every other byte
// as \xHH.
std::string shown(std::string_view bytes);

// Where report lines go instead of standard error; nullptr restores standard
// error. For programs that must keep the engine quiet (the fuzzer). Returns
// the previous sink.
using ReportSink = void (*)(const std::string& line);
ReportSink set_report_sink(ReportSink sink);

}  // namespace dbase
