// dbase/table/current_record.h: the current record of an open table, shared by the parts
// of the engine's facade that move, change and rebuild tables: loading a
// record into the buffer, writing a change of it back with every tag
// following, and making a record's keys. Internal to the engine.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/index/keys.h"
#include "dbase/index/mdx.h"
#include "dbase/util/status.h"
#include "dbase/table/table.h"

namespace dbase {

// Loads record `recno` (1..count) into the buffer and makes it current.
// D4_ERROR when it cannot be read (reported): then positioned on none.
int load_record(D4DATA* t, long recno);

// Writes a change of the current record back (see d4.h): 0 when there was
// none or it was written, D4_UNIQUE when refused (reported; the buffer is
// loaded again), D4_ERROR on a failed write (reported).
int write_back(D4DATA* t);

// The record's key for tag `i` into t->tags[i].compiled.bytes; false when
// the tag's filter leaves the record out.
bool key_of(D4DATA* t, size_t i, std::span<const char> record, long recno);

// A key as a report shows it: text quoted, a number, a date as YYYYMMDD.
std::string key_text(const TagDef& def, std::span<const uint8_t> key);

// Which date keys are the blank date: date_key_day and is_blank_date of
// dbase/index/keys.h.

// The first entry, in tag order, of tag `tag` under a blank-date key naming
// a record other than `other` (0: any record), or record `only` when that is
// given (not 0): its record number into *recno (0 when there is none) and
// its own key into *key.
Status find_blank_date(MdxFile& index, size_t tag, uint32_t only, uint32_t other,
                       std::vector<uint8_t>* key, uint32_t* recno);

// What the data file holds past the records its header counts, in words
// ("T.DBF: the header counts N records, but the file holds ..."), or "" when
// nothing but the end mark follows them.
std::string past_the_count(D4DATA* t);

// 0, or D4_FAULT with a report when the data file holds more than its
// header counts: `work` (a pack, a reindex, a restructure) would leave those
// records out of the table for good, so it is refused; d4recount takes them
// in. The one home of that refusal, so that every whole-table work words it
// alike.
int refuse_past_the_count(D4DATA* t, const std::string& work);

// d4reindex_report for the repair an open makes of an index that another
// program or an unfinished writer left behind: the same rebuild, without
// the refusal above (records past the count stay past it).
int reindex_at_open(D4DATA* t, long* added, long* dropped);

// The records a batch appended while it deferred their keys (d4defer_keys)
// into every tag, all at once (deferred.cc): 0 (also when nothing was
// deferred), D4_UNIQUE when a unique tag refuses one (reported; no tag
// changed, the deferral stays; the first record refused and its tag into
// *recno and *tag when given), D4_ERROR (reported). Whatever reads or
// changes the tags calls it first.
int settle_deferred(D4DATA* t, long* recno = nullptr, TAG4** tag = nullptr);

// Reports a failed Status and answers D4_ERROR.
int failed(const Status& s);

// False, reported, when the table takes no changes: a switch of its files
// stays recorded (D4DATA::switch_pending), or it was opened as a backup.
bool takes_changes(D4DATA* t);

// Whether a line d4check_each handed on is a note or a warning, which is
// no fault (d4.h): "note: " or "warning: " first.
bool is_no_fault(std::string_view line);

// Whether a DOS name given to d4open names a backup data file (NAME.DBK,
// without regard to case).
bool is_backup_name(const std::string& name);

// After commit_switch failed with `s`: D4_UNFINISHED, the table closed to
// changes, when the switch stays recorded at `intent` (its staged files are
// then the switch's, not the caller's to remove); else D4_ERROR. Reported.
int failed_switch(D4DATA* t, const std::string& intent, const Status& s);

}  // namespace dbase
