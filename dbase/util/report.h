// dbase/util/report.h: the engine's reports. Each is one line that begins with
// "dBASE engine: ". The table facade (dbase/table, every file of it) reports,
// always from the thread that called into it (a piece of work on a thread of
// its own only fills in what it is given); the rooms below it return their
// failures as Status for the facade to report. Where a line goes is decided by the call it is
// made in: the guard of each entry of d4.h (dbase/table/guard.h) routes it
// to the call's root, which keeps it as its last report (d4error_text) and
// hands it to its sink; without a root's sink it goes to the process-wide
// sink, and without that to standard error, standard output flushed first
// so that both streams keep their order when they go to one file.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dbase {

// Reports "dBASE engine: <message>"; line breaks inside `message` become
// blanks, so a report is always one line.
void report(const std::string& message);

// The same for a message that must go out when memory is short: `message`
// is a literal, and nothing is allocated on the way.
void report_plain(const char* message) noexcept;

// `bytes` fit for a report line: printable ASCII as it is, every other byte
// as \xHH.
std::string shown(std::string_view bytes);

// Takes a report line; `line` lives until the sink returns.
using LineSink = void (*)(void* context, const char* line);

// Where the reports made on this thread go while a RouteReports lives: the
// root's last-report text (`last`, NUL-terminated, a line too long for it cut
// to fit; empty: kept nowhere) and its sink (null: the process-wide one).
struct ReportRoute {
  std::span<char> last;
  LineSink sink = nullptr;
  void* context = nullptr;
};

namespace report_detail {
// The route of this thread's reports now (null: none). Declared here for
// RouteReports, which every call of the engine makes: inline, a route costs
// a few loads and stores, not calls.
extern constinit thread_local const ReportRoute* t_route;
}  // namespace report_detail

// Routes this thread's reports by `route` (which must outlive it) while it
// lives; the route before it holds again after. An outermost route, or one
// for another root than the route it replaces, starts with its text empty.
class RouteReports {
 public:
  explicit RouteReports(const ReportRoute* route) noexcept : previous_(report_detail::t_route) {
    const bool same_root = previous_ != nullptr && previous_->last.data() == route->last.data();
    if (!same_root && !route->last.empty()) route->last[0] = '\0';
    report_detail::t_route = route;
  }
  ~RouteReports() { report_detail::t_route = previous_; }
  RouteReports(const RouteReports&) = delete;
  RouteReports& operator=(const RouteReports&) = delete;

 private:
  const ReportRoute* previous_;
};

// Holds this thread's reports back while it lives, for work that may be
// thrown away and done again: pass() hands on what was held, in order, to
// the route before it; what is not passed is forgotten.
// Every read that watches for other programs' changes holds its reports
// so: inline, holding and passing none costs a few stores.
class HeldReports {
 public:
  HeldReports() noexcept : previous_(report_detail::t_route) {
    route_.sink = &HeldReports::keep;
    route_.context = this;
    report_detail::t_route = &route_;
  }
  ~HeldReports() {
    if (active_) report_detail::t_route = previous_;
  }
  HeldReports(const HeldReports&) = delete;
  HeldReports& operator=(const HeldReports&) = delete;
  void pass() {
    if (!active_) return;
    active_ = false;
    report_detail::t_route = previous_;
    if (!lines_.empty()) deliver_held();
  }
  // Ends the hold, the lines held so far dropped: what comes next is
  // reported as usual.
  void drop() {
    if (!active_) return;
    active_ = false;
    report_detail::t_route = previous_;
    lines_.clear();
  }

 private:
  static void keep(void* context, const char* line);
  void deliver_held();
  ReportRoute route_;
  const ReportRoute* previous_;
  std::vector<std::string> lines_;
  bool active_ = true;
};

// The process-wide sink, for lines whose route names none; null restores
// standard error.
void set_process_sink(LineSink sink, void* context);

// The same for C++ callers that want the line as a string (tests, fuzzers):
// a sink set here replaces the process-wide one. Returns the previous.
using ReportSink = void (*)(const std::string& line);
ReportSink set_report_sink(ReportSink sink);

}  // namespace dbase
