// update/plan.h: the planner. For one data file of the schema it compares
// the layout the schema gives with the layout of the data file on disk and
// decides what the update does to it: nothing, create it, rebuild its
// production index, or restructure it (a new table with the schema's
// fields, every record carried over). Pure: it reads no file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "update/layout.h"

namespace update {

enum class Action { unchanged, create, reindex, restructure };

struct TablePlan {
  std::string name;
  Action action = Action::unchanged;
  Layout target;   // the schema's layout
  Layout current;  // the layout on disk; empty for a create
  // For each field of target, the index of the field of the same name in
  // current, or -1 for a field added.
  std::vector<int> source;
  std::vector<int> dropped;                // indexes in current of fields the schema lacks
  std::vector<std::string> field_changes;  // "PHONE added", "NAME C 30 to C 40", ...
  std::vector<std::string> tag_changes;    // "tag BY_CITY added", ...
  // One line per field whose type change has no rule: such a plan is refused.
  std::vector<std::string> refusals;
};

// `on_disk` is nullopt when the data file does not exist.
TablePlan plan_table(const TableSchema& schema, const std::optional<Layout>& on_disk);

}  // namespace update
