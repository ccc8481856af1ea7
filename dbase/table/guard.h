// dbase/table/guard.h: the one door of every entry of dbase/d4.h. A C caller
// must never see a C++ exception, and each report a call makes belongs to
// the root the call was made on: guard() routes the call's reports to its
// root (the last-report text of d4error_text, the root's sink) and catches
// whatever the work throws (std::bad_alloc, std::system_error from a thread,
// anything), reports it and answers with the entry's failure value. Locals
// of the work are ended on the way out, so the guards of staged files
// remove what a stopped rewrite had written aside.
#pragma once

#include <exception>
#include <type_traits>

#include "dbase/d4.h"
#include "dbase/table/table.h"
#include "dbase/util/report.h"

namespace dbase {

inline C4CODE* root_of(C4CODE* code) { return code; }
inline C4CODE* root_of(D4DATA* t) { return t != nullptr ? t->code : nullptr; }
inline C4CODE* root_of(F4FIELD* f) { return f != nullptr ? root_of(f->table) : nullptr; }
inline C4CODE* root_of(TAG4* tag) { return tag != nullptr ? root_of(tag->table) : nullptr; }

// Where the reports of a call on `code` go (no root: the process's).
// Inline, as every call of the engine asks it.
inline ReportRoute route_of(C4CODE* code) {
  if (code == nullptr) return ReportRoute{};
  return ReportRoute{std::span<char>(code->error_text), code->report, code->report_context};
}

// Reports the exception being handled (called from a catch block) as the
// failure of the entry `where` names.
void report_caught(const char* where) noexcept;

// Runs `work` as the call of an entry on the root of `handle`; `failure`
// is the answer when it throws.
template <class Handle, class Work>
auto guard(Handle handle, std::invoke_result_t<Work&> failure, Work&& work,
           // The entry's name: the compilers' builtin, as std::source_location
           // is not in every standard library the engine builds with.
           const char* where = __builtin_FUNCTION()) noexcept {
  const ReportRoute route = route_of(root_of(handle));
  RouteReports routed(&route);
  try {
    return work();
  } catch (...) {
    report_caught(where);
    return failure;
  }
}

// The same for an entry that answers nothing.
template <class Handle, class Work>
void guard(Handle handle, Work&& work,
           const char* where = __builtin_FUNCTION()) noexcept {
  const ReportRoute route = route_of(root_of(handle));
  RouteReports routed(&route);
  try {
    work();
  } catch (...) {
    report_caught(where);
  }
}

}  // namespace dbase
