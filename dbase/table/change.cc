// dbase/table/change.cc: changing records. Loads records into the buffer, writes a
// change of the current record back with every tag following (the old key
// leaves, the new one enters, a unique tag refuses a second record under
// one key), appends new records, and marks and unmarks records deleted.
// A record's change is the difference between its buffer and the stored
// copy taken when it was loaded: no assignment has to say that it changed.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dbase/table/company.h"
#include "dbase/table/current_record.h"
#include "dbase/d4.h"
#include "dbase/format/dbf.h"
#include "dbase/expr/expr.h"
#include "dbase/index/keys.h"
#include "dbase/index/mdx.h"
#include "dbase/table/write_order.h"
#include "dbase/util/report.h"
#include "dbase/table/guard.h"
#include "dbase/table/table.h"
#include "dbase/table/tags.h"
#include "dos/ascii.h"

namespace dbase {

int failed(const Status& s) {
  report(s.message());
  return D4_ERROR;
}

bool is_backup_name(const std::string& name) {
  return name.size() > 4 && dos::ascii_iequal(std::string_view(name).substr(name.size() - 4), ".DBK");
}

bool takes_changes(D4DATA* t) {
  if (t->backup) {
    report(t->dbf->path() + ": a backup is opened for reading alone and takes no changes "
                            "(a restore brings it back as the table)");
    return false;
  }
  if (!t->switch_pending) return true;
  report(t->dbf->path() + ": a switch of the table's files stays recorded; it takes no changes "
                          "until it is opened again, which finishes the switch");
  return false;
}

int failed_switch(D4DATA* t, const std::string& intent, const Status& s) {
  report(s.message());
  if (!switch_recorded(intent)) return D4_ERROR;
  t->switch_pending = true;
  return D4_UNFINISHED;
}

std::string past_the_count(D4DATA* t) {
  uint64_t size = 0;
  if (!t->dbf->file().size(&size)) return "";  // opened, so it is there
  const uint64_t r = static_cast<uint64_t>(t->dbf->record_length());
  const uint64_t records_end = static_cast<uint64_t>(t->dbf->header_length()) + t->dbf->record_count() * r;
  if (size <= records_end + 1) return "";
  const uint64_t extra = (size - records_end) / r;
  return t->dbf->path() + ": the header counts " + std::to_string(t->dbf->record_count()) +
         " records, but the file holds " +
         (extra > 0 ? std::to_string(extra) + " more whole records after them"
                    : std::to_string(size - records_end) + " bytes after them");
}

int refuse_past_the_count(D4DATA* t, const std::string& work) {
  std::string past = past_the_count(t);
  if (past.empty()) return 0;
  report(past + "; " + work + " would drop them, so it is refused (d4recount takes them in)");
  return D4_FAULT;
}

int load_record(D4DATA* t, long recno) {
  if (Status s = t->dbf->read_record(static_cast<uint32_t>(recno), t->record); !s) {
    t->unposition();
    return failed(s);
  }
  t->stored = t->record;
  t->recno = recno;
  t->at_eof = t->at_bof = false;
  return 0;
}

bool key_of(D4DATA* t, size_t i, std::span<const char> record, long recno) {
  TAG4& tag = t->tags[i];
  return make_key(tag.compiled, t->index->tag(tag.index), RecordView{record, recno});
}

std::string key_text(const TagDef& def, std::span<const uint8_t> key) {
  if (def.type == KeyType::Character) {
    std::string text(1, '"');
    text += shown(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    text += '"';
    return text;
  }
  if (def.type == KeyType::Numeric) {
    // As printf's %.15g writes it in the C locale, whatever the program's.
    char buf[64];
    double value = decode_numeric_key(std::span<const uint8_t, kNumericKeyLen>(key.data(), kNumericKeyLen));
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    return ec == std::errc{} ? std::string(buf, end) : std::string("?");
  }
  long jdn = 0;
  int y = 0, m = 0, d = 0;
  if (!date_key_day(key, &jdn) || !calendar_date(jdn, &y, &m, &d)) return "(blank date)";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

// One descent per distinct key outside the calendar, and one to pass over
// the calendar.
Status find_blank_date(MdxFile& index, size_t tag, uint32_t only, uint32_t other,
                       std::vector<uint8_t>* key, uint32_t* recno) {
  *recno = 0;
  const bool descending = index.tag(tag).descending;
  MdxFile::Cursor c;
  bool found = false;
  bool passed_calendar = false;
  Status s = index.first(&c, tag, &found);
  while (s && found) {
    std::vector<uint8_t> k = c.key;
    long jdn = 0;
    if (date_key_day(k, &jdn)) {
      if (passed_calendar) break;  // a tree out of order: nothing more to find
      // On to the far side of the calendar in tag order.
      passed_calendar = true;
      std::vector<uint8_t> beyond(kDateKeyLen);
      long day = descending ? julian_day(1, 1, 1) - 1 : julian_day(9999, 12, 31) + 1;
      encode_date_key(day, std::span<uint8_t, kDateKeyLen>(beyond.data(), kDateKeyLen));
      s = index.position(&c, tag, beyond, 0, &found);
      continue;
    }
    s = index.position(&c, tag, k, only != 0 ? only : 0, &found);
    if (s && found && c.recno == other && c.key == k) s = index.step(&c, true, &found);
    if (!s) break;
    if (found && c.key == k && (only == 0 || c.recno == only)) {
      *key = std::move(k);
      *recno = c.recno;
      return s;
    }
    // On to the next key.
    s = index.position(&c, tag, k, UINT32_MAX, &found);
    if (s && found && c.key == k) s = index.step(&c, true, &found);
  }
  return s;
}

namespace {

// Every tag's key for `record`, into new_key / new_in.
void new_keys(D4DATA* t, std::span<const char> record, long recno) {
  for (size_t i = 0; i < t->tags.size(); ++i) {
    TAG4& tag = t->tags[i];
    tag.new_in = key_of(t, i, record, recno);
    if (tag.new_in) tag.new_key = tag.compiled.bytes;
  }
}

// The first unique tag that holds new_key for a record other than `recno`
// (0 for a new record), with that record; nullptr when none does.
TAG4* unique_clash(D4DATA* t, long recno, uint32_t* holder, Status* status) {
  for (TAG4& tag : t->tags) {
    const TagDef& def = t->index->tag(tag.index);
    if (!def.unique || !tag.new_in) continue;
    if (recno != 0 && tag.old_in && tag.old_key == tag.new_key) continue;
    uint32_t found = t->index->seek(tag.index, tag.new_key, status);
    if (!status->ok()) return nullptr;
    if (found == 0 && is_blank_date(def.type, tag.new_key)) {
      std::vector<uint8_t> key;
      *status = find_blank_date(*t->index, tag.index, 0, static_cast<uint32_t>(recno), &key, &found);
      if (!status->ok()) return nullptr;
    }
    if (found != 0 && found != static_cast<uint32_t>(recno)) {
      *holder = found;
      return &tag;
    }
  }
  return nullptr;
}

// Takes record `recno`'s entry under `key` out of the tag; a blank date's
// entry whichever blank key it stands under.
Status remove_entry(MdxFile& index, size_t tag, const std::vector<uint8_t>& key, uint32_t recno) {
  bool removed = false;
  Status s = index.remove(tag, key, recno, &removed);
  if (!s || removed || !is_blank_date(index.tag(tag).type, key)) return s;
  std::vector<uint8_t> held;
  uint32_t at = 0;
  s = find_blank_date(index, tag, recno, 0, &held, &at);
  if (!s || at == 0) return s;
  return index.remove(tag, held, recno, &removed);
}

int refuse(D4DATA* t, const TAG4& tag, const std::string& what, uint32_t holder) {
  const TagDef& def = t->index->tag(tag.index);
  report(t->dbf->path() + ": " + what + " refused: unique tag " + def.name + " holds key " +
         key_text(def, tag.new_key) + " for record " + std::to_string(holder));
  return D4_UNIQUE;
}

}  // namespace

int write_back(D4DATA* t) {
  if (!t->positioned() || t->record == t->stored) return 0;
  if (!takes_changes(t)) return D4_ERROR;
  if (int r = settle_deferred(t); r != 0) return r;
  if (int r = begin_session(t); r != 0) return r;
  const long recno = t->recno;
  if (t->index) {
    for (size_t i = 0; i < t->tags.size(); ++i) {
      TAG4& tag = t->tags[i];
      tag.old_in = key_of(t, i, t->stored, recno);
      if (tag.old_in) tag.old_key = tag.compiled.bytes;
    }
    new_keys(t, t->record, recno);
    Status status;
    uint32_t holder = 0;
    if (TAG4* clash = unique_clash(t, recno, &holder, &status)) {
      int r = refuse(t, *clash, "change of record " + std::to_string(recno), holder);
      t->record = t->stored;
      return r;
    }
    if (!status) return failed(status);
  }
  // The data first: a record the index names must be in the data file.
  if (Status s = t->dbf->rewrite_record(static_cast<uint32_t>(recno), t->record); !s) {
    t->record = t->stored;
    return failed(s);
  }
  t->stored = t->record;
  int result = 0;
  for (TAG4& tag : t->tags) {
    bool same = tag.old_in && tag.new_in && tag.old_key == tag.new_key;
    if (same) continue;
    // An entry the tag lacks (a foreign writer's record, or a unique tag
    // that kept another record) is nothing to take out.
    if (tag.old_in) {
      if (Status s = remove_entry(*t->index, tag.index, tag.old_key, static_cast<uint32_t>(recno)); !s)
        result = failed(s);
    }
    if (tag.new_in) {
      if (Status s = t->index->insert(tag.index, tag.new_key, static_cast<uint32_t>(recno)); !s)
        result = failed(s);
    }
    // A move in tag order goes on from where the record now stands.
    if (&tag == t->selected && t->cursor_valid && tag.new_in) {
      t->cursor.key = tag.new_key;
      t->cursor.recno = static_cast<uint32_t>(recno);
    }
  }
  return result;
}

}  // namespace dbase

using dbase::Status;

static int d4append_body(D4DATA* t, char flag) {
  if (t == nullptr) return D4_ERROR;
  if (!dbase::takes_changes(t)) return D4_ERROR;
  if (int r = dbase::begin_session(t); r != 0) return r;
  // The buffer leaves the record it came from, which stays as it was even
  // when the append fails.
  t->recno = 0;
  t->cursor_valid = false;
  t->record[0] = flag;
  long recno = static_cast<long>(t->dbf->record_count()) + 1;
  if (t->deferring) {
    // Its keys enter the tags with the others' (settle_deferred).
    if (Status s = t->dbf->append_record(t->record); !s) return dbase::failed(s);
    t->unposition();
    return 0;
  }
  if (t->index) {
    dbase::new_keys(t, t->record, recno);
    Status status;
    uint32_t holder = 0;
    if (t->code != nullptr && t->code->unique_error) {
      if (TAG4* clash = dbase::unique_clash(t, 0, &holder, &status))
        return dbase::refuse(t, *clash, "append", holder);
      if (!status) return dbase::failed(status);
    }
  }
  if (Status s = t->dbf->append_record(t->record); !s) return dbase::failed(s);
  bool keys_ok = true;
  for (TAG4& tag : t->tags) {
    if (!tag.new_in) continue;  // filtered out
    if (Status s = t->index->insert(tag.index, tag.new_key, static_cast<uint32_t>(recno)); !s) {
      dbase::report(s.message());
      keys_ok = false;
    }
  }
  t->unposition();
  return keys_ok ? 0 : D4_ERROR;
}

static int d4flush_body(D4DATA* t) {
  if (t == nullptr) return D4_ERROR;
  int r = dbase::write_back(t);
  // Data before index (dbase/table/write_order.h): after a failure between the two, the
  // index names no record the data file lacks.
  if (Status s = dbase::flush_in_order(t); !s) return dbase::failed(s);
  return r;
}

static int d4changed_body(D4DATA* t) {
  return t != nullptr && t->positioned() && t->record != t->stored ? 1 : 0;
}

namespace {

int mark(D4DATA* t, char flag) {
  if (t == nullptr) return D4_ERROR;
  if (!t->positioned()) {
    dbase::report(t->dbf->path() + ": no current record to " +
                  (flag == '*' ? "delete" : "recall"));
    return D4_ERROR;
  }
  t->record[0] = flag;
  return 0;
}

}  // namespace

int d4delete(D4DATA* t) { return dbase::guard(t, D4_ERROR, [&] { return mark(t, '*'); }); }
int d4recall(D4DATA* t) { return dbase::guard(t, D4_ERROR, [&] { return mark(t, dbase::kDbfActive); }); }
int d4deleted(D4DATA* t) {
  return dbase::guard(t, 0, [&] { return t != nullptr && t->record[0] == '*' ? 1 : 0; });
}

// The entries of d4.h above, each through its guard (dbase/table/guard.h).
int d4append(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4append_body(t, dbase::kDbfActive); });
}
int d4append_deleted(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4append_body(t, '*'); });
}
int d4flush(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4flush_body(t); });
}
int d4changed(D4DATA* t) {
  return dbase::guard(t, 0, [&] { return d4changed_body(t); });
}
