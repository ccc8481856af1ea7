// dbase/table/navigate.cc: moving through a table, in record order or in the
// selected tag's order (d4go, d4top, d4bottom, d4skip, d4seek and the
// beginning and end states). Every move first writes back a change of the
// current record; a refused change refuses the move. In tag order the
// table keeps a cursor on the current record's entry, so that a walk by
// skips costs a step in a leaf, not a search.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "dbase/table/current_record.h"
#include "dbase/d4.h"
#include "dbase/index/keys.h"
#include "dbase/index/mdx.h"
#include "dbase/util/report.h"
#include "dbase/table/guard.h"
#include "dbase/table/read_view.h"
#include "dbase/table/table.h"
#include "dbase/table/tags.h"

using dbase::Status;

namespace {

int go_eof(D4DATA* t) {
  t->unposition();
  t->at_eof = true;
  return D4_EOF;
}

long count(D4DATA* t) { return static_cast<long>(t->dbf->record_count()); }

// Loads the record of the cursor's entry.
int load_entry(D4DATA* t) {
  long recno = static_cast<long>(t->cursor.recno);
  if (recno < 1 || recno > count(t)) {
    // A damaged index: reported by the rule of d4go (d4check names it too).
    if (t->code != nullptr && t->code->go_error)
      dbase::report(t->dbf->path() + ": tag " + t->index->tag(t->selected->index).name +
                    " names record " + std::to_string(recno) + ", but the table has " +
                    std::to_string(count(t)) + " records");
    t->unposition();
    return D4_ERROR;
  }
  int r = dbase::load_record(t, recno);
  t->cursor_valid = r == 0;
  return r;
}

// Puts the cursor at the current record's entry of the selected tag, or
// where it would stand (*exact false); *found false when no entry is at or
// after that place.
Status sync_cursor(D4DATA* t, bool* exact, bool* found) {
  size_t slot = t->selected->index;
  if (t->cursor_valid && t->cursor.on_entry && t->cursor.recno == static_cast<uint32_t>(t->recno)) {
    *exact = *found = true;
    return Status();
  }
  size_t i = static_cast<size_t>(t->selected - t->tags.data());
  bool in = dbase::key_of(t, i, t->stored, t->recno);
  std::vector<uint8_t>& key = t->selected->compiled.bytes;
  // Left out by the filter, the record still has a place: where its key
  // would stand.
  if (!in)
    dbase::fill_key(t->selected->compiled, t->index->tag(slot), dbase::RecordView{t->stored, t->recno});
  Status s = t->index->position(&t->cursor, slot, key, static_cast<uint32_t>(t->recno), found);
  *exact = s && *found && t->cursor.recno == static_cast<uint32_t>(t->recno) &&
           t->cursor.key == key && in;
  t->cursor_valid = s.ok() && *found;
  return s;
}

bool tag_order(D4DATA* t) { return t->selected != nullptr && t->index != nullptr; }

// A walk in tag order reaches records all over the data file, one read
// each. Once it has gone on for a while, the records of the entries ahead
// are read in one go (DbfFile::read_ahead), in record order and in runs:
// as many as the walk has stepped so far, up to kAheadBytes of records, so
// that a few steps after a seek cost no more than they did and a long walk
// reads in ever larger runs. Measured on a million records of 59 bytes in
// an order unrelated to the file's: an export in tag order went from a
// million reads to fifteen thousand (most of a megabyte), and its time from
// 3.4 to 1.3 times that of an export in record order; a batch of 16 MB
// gained nothing more, one of 4 MB cost 5 % more time.
// The entries' own bookkeeping (about 24 bytes each) is bounded too, for
// tables of short records. Once a run holds so many records that, spread
// over the file as an unrelated order spreads them, each lies within a read
// gap of the next, its reads sweep the whole file, and a larger one costs
// no more reading: the walk then grows its runs faster, to kSweepGrowth
// times what it has stepped, so that it still never reads far more than it
// walks (a walk after a seek may stop soon). On the million records above
// the ramp's runs swept the file ten times, seven of them at the largest
// run, and a fifth of the export's time was the system's copying; growing
// faster, about eight.
constexpr size_t kFirstAhead = 16;
constexpr size_t kAheadBytes = 8 << 20;
constexpr size_t kAheadEntries = 1 << 18;
constexpr size_t kSweepGrowth = 3;

void read_ahead(D4DATA* t, bool forward) {
  if (forward != t->ahead_forward) {
    t->ahead_forward = forward;
    t->ahead_entries = 0;
  }
  const size_t steps = ++t->ahead_entries;
  if (steps < kFirstAhead || !t->cursor.on_entry || t->dbf->reads_ahead(t->cursor.recno)) return;
  const size_t record = static_cast<size_t>(t->dbf->record_length());
  const size_t most = std::clamp<size_t>(kAheadBytes / record, kFirstAhead, kAheadEntries);
  size_t run = std::min(steps, most);
  const uint64_t sweeps = uint64_t{t->dbf->record_count()} * record / (dbase::kAheadGap + record);
  if (run >= sweeps) run = std::min(most, kSweepGrowth * steps);
  std::vector<uint32_t> recnos{t->cursor.recno};
  if (Status s = t->index->ahead(t->cursor, forward, run - 1, &recnos); !s) return;
  // A failed read leaves the records to be read one at a time, which report.
  (void)t->dbf->read_ahead(std::move(recnos));
}

}  // namespace

static int d4go_body(D4DATA* t, long recno) {
  if (t != nullptr) t->ahead_entries = 0;
  if (t == nullptr) return D4_ERROR;
  if (int r = dbase::write_back(t); r != 0) return r;
  if (recno < 1 || recno > count(t)) {
    if (t->code != nullptr && t->code->go_error)
      dbase::report(t->dbf->path() + ": no record " + std::to_string(recno) + " (" +
                    std::to_string(count(t)) + " records)");
    return D4_NOT_FOUND;
  }
  t->cursor_valid = false;
  return dbase::load_record(t, recno);
}

static int d4top_body(D4DATA* t) {
  if (t != nullptr) t->ahead_entries = 0;
  if (t == nullptr) return D4_ERROR;
  if (int r = dbase::write_back(t); r != 0) return r;
  if (t->selected != nullptr)
    if (int r = dbase::settle_deferred(t); r != 0) return r;
  if (!tag_order(t)) return count(t) == 0 ? go_eof(t) : (t->cursor_valid = false, dbase::load_record(t, 1));
  bool found = false;
  if (Status s = t->index->first(&t->cursor, t->selected->index, &found); !s) return dbase::failed(s);
  return found ? load_entry(t) : go_eof(t);
}

static int d4bottom_body(D4DATA* t) {
  if (t != nullptr) t->ahead_entries = 0;
  if (t == nullptr) return D4_ERROR;
  if (int r = dbase::write_back(t); r != 0) return r;
  if (t->selected != nullptr)
    if (int r = dbase::settle_deferred(t); r != 0) return r;
  if (!tag_order(t))
    return count(t) == 0 ? go_eof(t) : (t->cursor_valid = false, dbase::load_record(t, count(t)));
  bool found = false;
  if (Status s = t->index->last(&t->cursor, t->selected->index, &found); !s) return dbase::failed(s);
  return found ? load_entry(t) : go_eof(t);
}

static int d4skip_body(D4DATA* t, long n) {
  if (t == nullptr) return D4_ERROR;
  if (int r = dbase::write_back(t); r != 0) return r;
  if (t->selected != nullptr)
    if (int r = dbase::settle_deferred(t); r != 0) return r;
  if (!t->positioned() && !t->at_eof) {
    dbase::report(t->dbf->path() + ": skip without a current record");
    return D4_ERROR;
  }
  if (!tag_order(t)) {
    long from = t->at_eof ? count(t) + 1 : t->recno;
    // Apart, so that a skip of LONG_MAX cannot overflow.
    if (n > 0 && n > count(t) - from) return go_eof(t);
    if (n < 0 && -(n + 1) >= from - 1) {
      if (count(t) == 0) return go_eof(t);
      t->cursor_valid = false;
      if (int r = dbase::load_record(t, 1); r != 0) return r;
      t->at_bof = true;
      return D4_BOF;
    }
    if (from + n > count(t)) return go_eof(t);
    t->cursor_valid = false;
    return dbase::load_record(t, from + n);
  }

  size_t slot = t->selected->index;
  bool found = false;
  unsigned long steps = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  bool forward = n >= 0;
  if (t->at_eof) {
    if (forward) return go_eof(t);
    if (Status s = t->index->last(&t->cursor, slot, &found); !s) return dbase::failed(s);
    --steps;
  } else {
    bool exact = false;
    if (Status s = sync_cursor(t, &exact, &found); !s) return dbase::failed(s);
    if (!found) {
      if (forward && n > 0) return go_eof(t);
      if (Status s = t->index->last(&t->cursor, slot, &found); !s) return dbase::failed(s);
      if (n < 0) --steps;
    } else if (!exact && forward && n > 0) {
      --steps;  // the entry after the record's place is the first step
    }
  }
  while (found && steps > 0) {
    if (Status s = t->index->step(&t->cursor, forward, &found); !s) return dbase::failed(s);
    --steps;
  }
  if (found && (n == 1 || n == -1)) read_ahead(t, forward);
  if (found) return load_entry(t);
  if (forward) return go_eof(t);
  if (Status s = t->index->first(&t->cursor, slot, &found); !s) return dbase::failed(s);
  if (!found) return go_eof(t);
  if (int r = load_entry(t); r != 0) return r;
  t->at_bof = true;
  return D4_BOF;
}

int d4bof(D4DATA* t) { return dbase::guard(t, 0, [&] { return t != nullptr && t->at_bof ? 1 : 0; }); }
int d4eof(D4DATA* t) { return dbase::guard(t, 0, [&] { return t != nullptr && t->at_eof ? 1 : 0; }); }

static long d4recno_body(D4DATA* t) {
  if (t == nullptr) return 0;
  return t->at_eof ? count(t) + 1 : t->recno;
}

// A tag of another table is no tag of this one: the selection stays.
static void d4tag_select_body(D4DATA* t, TAG4* tag) {
  if (t == nullptr || (tag != nullptr && tag->table != t)) return;
  t->selected = tag;
  t->cursor_valid = false;
}

TAG4* d4tag_selected(D4DATA* t) {
  return dbase::guard(t, nullptr, [&] { return t == nullptr ? nullptr : t->selected; });
}

namespace {

// Positions on the first entry at or after `key` (its own length) and
// answers as d4seek does.
int seek_bytes(D4DATA* t, const std::vector<uint8_t>& key, uint32_t recno) {
  bool found = false;
  size_t slot = t->selected->index;
  if (Status s = t->index->position(&t->cursor, slot, key, recno, &found); !s)
    return dbase::failed(s);
  if (!found) return go_eof(t);
  dbase::KeyType type = t->index->tag(slot).type;
  bool match = recno == 0 &&
               (type == dbase::KeyType::Character
                    ? std::equal(key.begin(), key.end(), t->cursor.key.begin())
                    : dbase::compare_keys(type, key.data(), t->cursor.key.data(), key.size()) == 0);
  if (int r = load_entry(t); r != 0) return r;
  return match ? 0 : D4_AFTER;
}

bool ready_to_seek(D4DATA* t) {
  if (t->selected == nullptr || !t->index) {
    dbase::report(t->dbf->path() + ": seek without a selected tag");
    return false;
  }
  return true;
}

}  // namespace

static int d4seek_body(D4DATA* t, const char* key) {
  if (t != nullptr) t->ahead_entries = 0;
  if (t == nullptr || key == nullptr) return D4_ERROR;
  if (int r = dbase::write_back(t); r != 0) return r;
  if (t->selected != nullptr)
    if (int r = dbase::settle_deferred(t); r != 0) return r;
  if (!ready_to_seek(t)) return D4_ERROR;
  const dbase::TagDef& def = t->index->tag(t->selected->index);
  std::vector<uint8_t>& wanted = t->selected->compiled.seek_bytes;
  if (!dbase::seek_key(def, key, &wanted)) {
    // Longer than the key: it matches nothing, and stands after every key
    // it begins with.
    wanted.assign(key, key + def.key_len);
    int r = seek_bytes(t, wanted, UINT32_MAX);
    return r == 0 ? D4_AFTER : r;
  }
  int r = seek_bytes(t, wanted, 0);
  if ((r != D4_AFTER && r != D4_EOF) || !dbase::is_blank_date(def.type, wanted)) return r;
  // No blank date under our key: perhaps one under another engine's.
  std::vector<uint8_t> held;
  uint32_t recno = 0;
  bool found = false;
  if (Status s = dbase::find_blank_date(*t->index, t->selected->index, 0, 0, &held, &recno); !s)
    return dbase::failed(s);
  if (recno == 0) return r;
  if (Status s = t->index->position(&t->cursor, t->selected->index, held, recno, &found); !s)
    return dbase::failed(s);
  if (int loaded = load_entry(t); loaded != 0) return loaded;
  return 0;
}

static int d4seek_double_body(D4DATA* t, double key) {
  if (t != nullptr) t->ahead_entries = 0;
  if (t == nullptr) return D4_ERROR;
  if (int r = dbase::write_back(t); r != 0) return r;
  if (t->selected != nullptr)
    if (int r = dbase::settle_deferred(t); r != 0) return r;
  if (!ready_to_seek(t)) return D4_ERROR;
  const dbase::TagDef& def = t->index->tag(t->selected->index);
  if (def.type != dbase::KeyType::Numeric || std::isnan(key)) {
    dbase::report(t->dbf->path() + ": tag " + def.name + (std::isnan(key) ? ": seek of NaN" : ": a numeric seek in a tag of other keys"));
    return D4_ERROR;
  }
  std::vector<uint8_t>& wanted = t->selected->compiled.seek_bytes;
  wanted.assign(dbase::kNumericKeyLen, 0);
  dbase::encode_numeric_key(key, std::span<uint8_t, dbase::kNumericKeyLen>(wanted.data(), dbase::kNumericKeyLen));
  return seek_bytes(t, wanted, 0);
}

// The entries of d4.h above, each through its guard (dbase/table/guard.h),
// each move reading one state of the table (dbase/table/read_view.h).
int d4go(D4DATA* t, long recno) {
  return dbase::guard(t, D4_ERROR, [&] { return dbase::read_move(t, [&] { return d4go_body(t, recno); }); });
}
int d4top(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return dbase::read_move(t, [&] { return d4top_body(t); }); });
}
int d4bottom(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return dbase::read_move(t, [&] { return d4bottom_body(t); }); });
}
int d4skip(D4DATA* t, long n) {
  return dbase::guard(t, D4_ERROR, [&] { return dbase::read_move(t, [&] { return d4skip_body(t, n); }); });
}
long d4recno(D4DATA* t) {
  return dbase::guard(t, 0L, [&] { return d4recno_body(t); });
}
void d4tag_select(D4DATA* t, TAG4* tag) { dbase::guard(t, [&] { d4tag_select_body(t, tag); }); }
int d4seek(D4DATA* t, const char* key) {
  return dbase::guard(t, D4_ERROR, [&] { return dbase::read_move(t, [&] { return d4seek_body(t, key); }); });
}
int d4seek_double(D4DATA* t, double key) {
  return dbase::guard(t, D4_ERROR, [&] { return dbase::read_move(t, [&] { return d4seek_double_body(t, key); }); });
}
