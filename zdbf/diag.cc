// zdbf/diag.cc: the diagnostic writer, through the console's error lines
// (standard output flushed first; a pending break is honoured first), and
// the engine's reports held until they are told or superseded.
#include "zdbf/diag.h"

#include <vector>

#include "console/console.h"
#include "dbase/d4.h"
#include "dos/path.h"
#include "zdbf/table.h"

namespace zdbf {

namespace {

bool verbose = false;
bool diagnosed = false;                 // zdbf has explained a failure itself
std::vector<std::string> held_reports;  // the engine's, not yet told

constexpr std::string_view kEnginePrefix = "dBASE engine: ";

// A report as zdbf tells it: without the engine's prefix, and the names of
// staged copies ("CUSTOMER.DBF.new~") turned into the files they stand for.
std::string as_told(std::string line) {
  if (line.starts_with(kEnginePrefix)) line.erase(0, kEnginePrefix.size());
  for (size_t at; (at = line.find(".new~")) != std::string::npos;) line.erase(at, 5);
  for (size_t at; (at = line.find(".switch~")) != std::string::npos;) line.erase(at, 8);
  for (size_t at; (at = line.find(".jnl~")) != std::string::npos;) line.erase(at, 5);
  return line;
}

void on_engine_report(void*, const char* line) {
  if (verbose) err_line("%s\n", line);
  held_reports.emplace_back(line);
}

}  // namespace

void diagnose(const std::string& message) {
  held_reports.clear();  // zdbf's own words say it
  diagnosed = true;
  err_line("zdbf: %s\n", message.c_str());
}

std::string engine_reason() { return held_reports.empty() || verbose ? "" : as_told(held_reports.back()); }

void diagnose_after_engine(const std::string& message) {
  const std::string reason = engine_reason();
  diagnose(reason.empty() ? message : reason + "; " + message);
}

void diagnose_failed(const std::string& table, int rc, const std::string& unchanged) {
  if (rc == D4_BUSY)
    diagnose(table + " is in use by another program; nothing changed");
  else if (rc == D4_FAULT)
    diagnose(table + " holds records past its header's count, which this would drop; 'zdbf recount " + table +
             "' takes them in; nothing changed");
  else if (rc == D4_UNFINISHED && dos::find_existing(base_of(table) + ".jnl~"))
    // Written in place in part, and the old bytes could not be put back
    // yet: the journal beside the table holds them for the next open.
    diagnose("the change of " + table + " failed half way and could not be undone yet; the next command on " +
             table + " puts it back as it was");
  else if (rc == D4_UNFINISHED && !dos::find_existing(base_of(table) + ".switch~"))
    // The new files are all in place; the table could not be opened on
    // them again, which the next open does.
    diagnose("the change of " + table + " is made, but " + table +
             " could not be opened again on its new files; the next command on " + table + " opens them");
  else if (rc == D4_UNFINISHED)  // recorded, but not all of the new files are in place
    diagnose("the change of " + table + " is recorded but not yet in place; the next command on " + table +
             " finishes it");
  else if (!held_reports.empty() && !verbose)
    // The engine's reason, and what became of the table.
    diagnose(as_told(held_reports.back()) + "; " + unchanged + ": " + table + " is as it was");
  else
    diagnose(unchanged + ": " + table + " is as it was");
}

bool diagnose_open_failed(const std::string& table, int open_result) {
  if (open_result == D4_BUSY) {
    diagnose_failed(table, D4_BUSY);
    return true;
  }
  if (open_result != D4_UNFINISHED) return false;
  // The engine's last line is what failed; zdbf says what it means.
  const std::string reason = !held_reports.empty() && !verbose ? as_told(held_reports.back()) + "; " : "";
  diagnose(reason + "the open had to repair the table, and writing the repair failed; nothing changed: " + table +
           " is as it was, and the next command on it tries the repair again");
  return true;
}

void hold_engine_reports(bool verbose_reports) {
  verbose = verbose_reports;
  code4report_sink(nullptr, on_engine_report, nullptr);
}

void tell_engine_reports(bool failed) {
  std::vector<std::string> reports;
  reports.swap(held_reports);
  if (verbose) return;  // told as they came
  if (failed) {
    // The last one is the reason; those before it led up to it.
    if (!reports.empty()) err_line("zdbf: %s\n", as_told(reports.back()).c_str());
    return;
  }
  for (const std::string& r : reports) err_line("zdbf: %s\n", as_told(r).c_str());
}

int finish_command(int status) {
  if (status == 0 || !diagnosed) tell_engine_reports(status != 0);
  held_reports.clear();
  return status;
}

}  // namespace zdbf
