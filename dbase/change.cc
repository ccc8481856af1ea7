// dbase/change.cc: changing records. Loads records into the buffer, writes a
// change of the current record back with every tag following (the old key
// leaves, the new one enters, a unique tag refuses a second record under
// one key), appends new records, and marks and unmarks records deleted.
// A record's change is the difference between its buffer and the stored
// copy taken when it was loaded: no assignment has to say that it changed.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

#include "dbase/current.h"
#include "dbase/d4.h"
#include "dbase/dbf.h"
#include "dbase/mdx.h"
#include "dbase/order.h"
#include "dbase/report.h"
#include "dbase/table.h"
#include "dbase/tags.h"

namespace dbase {

int failed(const Status& s) {
  report(s.message());
  return D4_ERROR;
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
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g",
                  decode_numeric_key(std::span<const uint8_t, kNumericKeyLen>(key.data(), kNumericKeyLen)));
    return buf;
  }
  uint64_t bits = 0;
  for (size_t i = 0; i < key.size() && i < 8; ++i) bits |= uint64_t{key[i]} << (8 * i);
  int y = 0, m = 0, d = 0;
  if (!calendar_date(static_cast<long>(std::bit_cast<double>(bits)), &y, &m, &d)) return "(blank date)";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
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
    if (found != 0 && found != static_cast<uint32_t>(recno)) {
      *holder = found;
      return &tag;
    }
  }
  return nullptr;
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
      if (Status s = t->index->remove(tag.index, tag.old_key, static_cast<uint32_t>(recno), nullptr); !s)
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

int d4append(D4DATA* t) {
  if (t == nullptr) return D4_ERROR;
  // The buffer leaves the record it came from, which stays as it was even
  // when the append fails.
  t->recno = 0;
  t->cursor_valid = false;
  t->record[0] = dbase::kDbfActive;
  long recno = static_cast<long>(t->dbf->record_count()) + 1;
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

int d4flush(D4DATA* t) {
  if (t == nullptr) return D4_ERROR;
  int r = dbase::write_back(t);
  // Data before index (dbase/order.h): after a failure between the two, the
  // index names no record the data file lacks.
  if (Status s = dbase::flush_in_order(t); !s) return dbase::failed(s);
  return r;
}

int d4changed(D4DATA* t) {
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

int d4delete(D4DATA* t) { return mark(t, '*'); }
int d4recall(D4DATA* t) { return mark(t, dbase::kDbfActive); }
int d4deleted(D4DATA* t) { return t != nullptr && t->record[0] == '*' ? 1 : 0; }
