// dbase/table/table.h: what stands behind the handles of dbase/d4.h. A D4DATA is
// one open table: its data file, its memo file when it has memo columns, its
// record buffer, its columns and, when it has one, its production index with
// its tags, each compiled against the columns. The engine allocates each D4DATA in d4open/d4create and
// frees it in d4close; the table's F4FIELD and TAG4 objects live inside it, in
// vectors sized once at open, so their addresses stay valid as long as the
// table. Internal to the engine: programs include dbase/d4.h only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "dbase/format/dbf.h"
#include "dbase/format/dbt.h"
#include "dbase/expr/expr.h"
#include "dbase/index/mdx.h"
#include "dbase/util/progress.h"
#include "dbase/util/lock.h"
#include "dbase/util/overlay.h"
#include "dbase/util/switch.h"
#include "dbase/table/tags.h"

struct F4FIELD {
  D4DATA* table = nullptr;
  const dbase::DbfField* field = nullptr;  // in table->dbf->fields()
  std::string text;  // f4str's answer: the whole column and a NUL
  std::string memo;  // m4str's answer
  // The memo `memo` holds, by the memo file's serial and first block (0: none),
  // so that asking again for the same memo (m4len, then m4str) reads nothing:
  // a memo once written is never changed, so the pair names its text.
  uint64_t memo_file = 0;
  uint32_t memo_block = 0;
  // A memo given in pieces (m4assign_begin to m4assign_end): begun, and its
  // bytes so far.
  bool memo_in_pieces = false;
  uint64_t piece_bytes = 0;
};

struct TAG4 {
  D4DATA* table = nullptr;
  size_t index = 0;             // the tag's slot in the production index
  dbase::CompiledTag compiled;  // its key and filter against the table's columns
  // Scratch of a change: the record's key before and after, and whether the
  // tag's filter let the record in each time.
  std::vector<uint8_t> old_key, new_key;
  bool old_in = false, new_in = false;
};

struct D4DATA {
  C4CODE* code = nullptr;
  D4DATA* next = nullptr;              // in code->open_tables
  std::string name;                    // the DOS path as the caller gave it
  std::unique_ptr<dbase::DbfFile> dbf;
  std::unique_ptr<dbase::DbtFile> dbt; // set when the table has a memo column
  std::vector<char> record;            // the record buffer, deletion flag first
  long recno = 0;                      // the record the buffer was loaded from, 0 for none
  std::vector<char> stored;            // that record as the file holds it: a change is
                                       // record != stored, its old keys come from here
  bool at_eof = false;                 // positioned after the last record (recno 0)
  bool at_bof = false;                 // a skip went before the first record
  std::vector<F4FIELD> fields;         // one per column, in record order

  // The production index: the open .MDX (null without one), one TAG4 per
  // tag, and the tag d4seek uses.
  std::unique_ptr<dbase::MdxFile> index;
  std::vector<TAG4> tags;
  TAG4* selected = nullptr;
  // In the selected tag, the entry of the current record (moves in tag
  // order go on from it); off when the record was reached otherwise.
  dbase::MdxFile::Cursor cursor;
  bool cursor_valid = false;
  // The steps of one entry, all in one direction, of the walk in tag order
  // since its last seek, top, bottom or go: how far navigate.cc reads ahead.
  size_t ahead_entries = 0;
  bool ahead_forward = true;
  std::string text;                    // t4filter's and other answers that are built

  // While a batch is open (d4begin), each file of the table with the copy
  // that dbf, dbt and index now stand on; empty otherwise (dbase/table/batch.h).
  std::vector<dbase::Replacement> batch;
  // While a batch is journalled (dbase/table/journal.h), the budget its
  // files' overlays share: its changes are in memory until d4commit writes
  // them in place. Null otherwise.
  std::shared_ptr<dbase::OverlayBudget> staging;
  // While the batch defers its appends' keys (d4defer_keys): the records
  // past deferred_base are in no tag until settle_deferred builds them in.
  bool deferring = false;
  uint32_t deferred_base = 0;
  // The change lock a batch or a rebuild holds (dbase/table/company.h), on
  // the data file and on the index, each on an open of its own (the table's
  // handles change during a batch, and a lock goes with the last descriptor
  // of its open), with the depth of nested holders, and what this open last
  // saw of the data file.
  dbase::File lock_dbf, lock_mdx, lock_staged;
  dbase::HeldLock change_lock, index_lock, staged_lock;
  int change_depth = 0;
  bool locked_by_caller = false;  // d4lock took it: the caller may switch the files itself
  bool session_locked = false;  // the lock taken by the first write of a session
  dbase::DbfFile::Identity seen{};  // its size and time (seen.stamp) tell a change apart
  bool seen_valid = false;

  // A switch of the table's files stays recorded after a step of it kept
  // failing (D4_UNFINISHED): the next open finishes it, and this one takes
  // no more changes and writes nothing at close.
  bool switch_pending = false;
  // Opened as a backup (NAME.DBK): read alone, never changed.
  bool backup = false;

  // What the rebuild of the repair at open last answered (0 when none ran
  // or it succeeded), for d4open_result to tell a busy table from a failed
  // write.
  int repair_result = 0;

  std::span<char> column(const F4FIELD& f) {
    return std::span<char>(record).subspan(static_cast<size_t>(f.field->offset),
                                           static_cast<size_t>(f.field->len));
  }
  void blank_record() { record.assign(record.size(), ' '); }
  // Positioned on no record, with a blank buffer.
  void unposition() {
    blank_record();
    recno = 0;
    at_eof = at_bof = false;
    cursor_valid = false;
  }
  bool positioned() const { return recno > 0; }
  // The root's progress callback, asked at the engine's one pace, for long
  // work of `total` units.
  dbase::ProgressPacer progress(long total) const {
    return code != nullptr ? dbase::ProgressPacer(code->progress, code->progress_context, total)
                           : dbase::ProgressPacer(nullptr, nullptr, total);
  }
};
