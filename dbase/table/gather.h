// dbase/table/gather.h: the entries one tag should hold, made from a data file's
// records by several threads at once and sorted into the tag's order; what
// reindex and pack build a tag from. The records are read from the file
// itself, so whatever the table still holds in memory must be written first.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "dbase/expr/expr.h"
#include "dbase/index/keyset.h"
#include "dbase/index/mdx.h"
#include "dbase/util/status.h"

namespace dbase {

// The records to make keys from.
struct RecordSource {
  std::string path;                  // the data file
  // Read through this open of it instead (shared by the threads), when
  // set: one whose changes are held in memory (dbase/util/overlay.h).
  const File* through = nullptr;
  uint64_t header_length = 0;        // where record 1 starts
  size_t record_length = 0;
  uint32_t count = 0;                // records in the file
  // The records taken, in this order, renumbered from 1 (as a pack keeps
  // them); null: every record from `first` on, under its own number.
  const std::vector<uint32_t>* kept = nullptr;
  uint32_t first = 1;
  std::vector<ColumnLayout> columns;
};

// Asked now and then, on the caller's thread, with the number of records
// done so far; true stops the work.
using StopAsk = std::function<bool(long done)>;

// What a gather leaves in its set.
enum class Gathered {
  Entries,     // sorted; a unique tag's cut to the first record of each key
  AllSorted,   // sorted, every record's entry kept (the caller looks for keys brought twice)
  ByRecord,    // unsorted: slot i is the i-th record taken, empty when the filter leaves it out
};

// Fills `set` (made for `def`) with the entries of the records that pass
// the tag's filter, as `what` says, sorted in `room` (see KeySet::sort).
// *stopped is set, and the set is left unfinished, when `stop` asked.
Status gather_tag(const RecordSource& source, const TagDef& def, const StopAsk& stop, KeySet* set,
                  SortRoom* room, bool* stopped, Gathered what = Gathered::Entries);

}  // namespace dbase
