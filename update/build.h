// update/build.h: writes the new version of one table aside. The new data
// file (with its memo file and production index) is created in the update's
// scratch directory under the table's own name, so that the index names the
// right data file, and filled from the old table record by record: every
// record in record order with its deleted flag, each value carried by field
// name under the rules of carry.h. Nothing under the table's real name is
// touched here. Records are streamed, never held.
#pragma once

#include <string>
#include <vector>

#include "dbase/d4.h"
#include "update/plan.h"

namespace update {

// The values that could not be carried, over all tables: the first few
// lines for the message, and how many there were.
class Refusals {
 public:
  static constexpr size_t kShown = 5;
  void add(std::string line) {
    if (lines_.size() < kShown) lines_.push_back(std::move(line));
    ++count_;
  }
  long count() const { return count_; }
  const std::vector<std::string>& first() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  long count_ = 0;
};

struct Built {
  long records = 0;            // records carried, deleted ones included
  std::vector<long> non_blank;  // for each of plan.dropped, its values that were not blank
};

enum class BuildResult { built, refused, failed };

// Builds the plan's table as `scratch`\NAME from `dir`\NAME (DOS paths).
// Once `refusals` holds a line, no more records are written: the rest of
// the table is only checked. failed: a message has been written.
BuildResult build_table(C4CODE* code, const TablePlan& plan, const std::string& dir,
                        const std::string& scratch, Refusals& refusals, Built& built);

// Flushes a written file to the disk; false when it cannot be.
bool flush_file(const std::string& host_path);

}  // namespace update
