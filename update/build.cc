// update/build.cc: the copy of a table into its new layout (see build.h).
#include "update/build.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "dos/brk.h"
#include "dos/path.h"
#include "update/carry.h"
#include "console/console.h"

namespace update {

namespace {

// A break is honoured between records, not inside one: often enough to
// stop a long copy at once, seldom enough to cost nothing.
constexpr long kBreakEvery = 4096;

struct TableClose {
  void operator()(D4DATA* table) const { d4close(table); }
};
using Table = std::unique_ptr<D4DATA, TableClose>;

// Carries the value in `from`'s record buffer into `to`'s: 0, the
// f4assign_value code that refused it, or D4_ERROR when a memo could not be
// stored (reported by the engine).
int carry_value(F4FIELD* from, F4FIELD* to) {
  char from_type = f4type(from), to_type = f4type(to);
  // A column the schema leaves as it was keeps its bytes: its values are not
  // judged again, whatever wrote them.
  bool same = from_type == to_type && f4len(from) == f4len(to) &&
              (from_type == 'C' || from_type == 'D' || from_type == 'L');
  if (same) {
    f4assign(to, f4str(from));
    return 0;
  }
  if (from_type == 'M' && to_type == 'M') return m4assign_n(to, m4str(from), m4len(from));
  std::string_view stored =
      from_type == 'M' ? std::string_view(m4str(from), m4len(from)) : std::string_view(f4str(from));
  std::string text = carried_text(from_type, stored, to_type);
  if (to_type == 'M') return m4assign_n(to, text.data(), text.size());
  // A memo may hold NUL bytes, which no other column can take.
  if (text.find('\0') != std::string::npos) return D4_TOO_LONG;
  return f4assign_value(to, text.c_str());
}

std::string stored_value(F4FIELD* field) {
  if (f4type(field) == 'M') return std::string(m4str(field), m4len(field));
  return f4str(field);
}

bool flush_table_files(const std::string& scratch, const std::string& name) {
  for (const char* ext : {".DBF", ".DBT", ".MDX"}) {
    std::optional<std::string> path = dos::find_existing(scratch + "\\" + name + ext);
    if (path && !flush_file(*path)) return false;
  }
  return true;
}

}  // namespace

bool flush_file(const std::string& host_path) {
  int fd = ::open(host_path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

BuildResult build_table(C4CODE* code, const TablePlan& plan, const std::string& dir,
                        const std::string& scratch, Refusals& refusals, Built& built) {
  std::vector<F4FIELD_INFO> fields;
  for (const Field& f : plan.target.fields)
    fields.push_back(F4FIELD_INFO{f.name.c_str(), f.type, static_cast<int16_t>(f.len),
                                  static_cast<int16_t>(f.dec)});
  fields.push_back(F4FIELD_INFO{});
  std::vector<T4TAG_INFO> tags;
  for (const Tag& t : plan.target.tags)
    tags.push_back(T4TAG_INFO{t.name.c_str(), t.expression.c_str(),
                              t.filter.empty() ? nullptr : t.filter.c_str(),
                              static_cast<int16_t>(t.unique ? 20 : 0),
                              static_cast<int16_t>(t.descending ? 1 : 0)});
  tags.push_back(T4TAG_INFO{});

  std::string new_path = scratch + "\\" + plan.name, old_path = dir + "\\" + plan.name;
  Table target, source;
  // The tables are closed before the message, so that it comes after
  // whatever the engine reports while closing them.
  auto fail = [&](const char* what, const std::string& path) {
    source.reset();
    target.reset();
    err_line("Update failed: %s %s\n", what, path.c_str());
    return BuildResult::failed;
  };
  target.reset(d4create(code, new_path.c_str(), fields.data(), tags.size() > 1 ? tags.data() : nullptr));
  // The new table is written in the scratch directory; a message names the
  // user's table, whose new layout it is.
  if (!target) return fail("cannot create the new layout of", old_path);
  // The records go in first and the tags are built from them at the end,
  // each at once from its sorted keys (the engine's deferred keys, in a
  // batch of the new table's own), rather than one insert per record.
  const bool deferred = tags.size() > 1 && plan.action != Action::create;
  if (deferred && (d4begin(target.get()) != 0 || d4defer_keys(target.get()) != 0))
    return fail("cannot write the new layout of", old_path);
  built = Built{};
  built.non_blank.assign(plan.dropped.size(), 0);
  std::vector<long> deleted;  // record numbers in the new table
  if (plan.action != Action::create) {
    source.reset(d4open(code, old_path.c_str()));
    if (!source) return fail("cannot open", old_path);
    d4tag_select(source.get(), nullptr);
    std::vector<F4FIELD*> from, to;
    for (size_t i = 0; i < plan.source.size(); ++i) {
      to.push_back(d4field_j(target.get(), static_cast<int>(i) + 1));
      from.push_back(plan.source[i] < 0 ? nullptr : d4field_j(source.get(), plan.source[i] + 1));
    }
    long count = d4reccount(source.get());
    for (long recno = 1; recno <= count; ++recno) {
      if (recno % kBreakEvery == 0) dos::break_point();
      if (d4go(source.get(), recno) != 0)
        return fail(("cannot read record " + std::to_string(recno) + " of").c_str(), old_path);
      bool whole = true;
      for (size_t i = 0; i < to.size(); ++i) {
        if (from[i] == nullptr) continue;
        int result = carry_value(from[i], to[i]);
        if (result == 0) continue;
        if (result == D4_ERROR) return fail("cannot write the new layout of", old_path);
        whole = false;
        const Field& field = plan.target.fields[i];
        refusals.add(plan.name + " record " + std::to_string(recno) + ", field " + field.name +
                     ": " + shown_value(f4type(from[i]), stored_value(from[i])) + " " +
                     refusal_reason(result, field));
      }
      for (size_t k = 0; k < plan.dropped.size(); ++k)
        if (!f4blank(d4field_j(source.get(), plan.dropped[k] + 1))) ++built.non_blank[k];
      if (!whole || refusals.count() > 0) continue;
      if (d4append(target.get()) != 0) return fail("cannot write the new layout of", old_path);
      ++built.records;
      if (d4deleted(source.get())) deleted.push_back(built.records);
    }
  }
  // The deletion mark belongs to a stored record, so it is set once the
  // records are in; moving to the next one writes each mark back.
  for (long recno : deleted)
    if (d4go(target.get(), recno) != 0 || d4delete(target.get()) != 0)
      return fail("cannot write the new layout of", old_path);
  if (!deleted.empty() && d4flush(target.get()) != 0) return fail("cannot write the new layout of", old_path);
  source.reset();
  if (refusals.count() > 0) return BuildResult::refused;
  if (deferred && d4commit(target.get()) != 0) return fail("cannot write the new layout of", old_path);
  if (d4close(target.release()) != 0 || !flush_table_files(scratch, plan.name))
    return fail("cannot write the new layout of", old_path);
  return BuildResult::built;
}

}  // namespace update
