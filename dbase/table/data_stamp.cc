// dbase/table/data_stamp.cc: the data file's stamp in the index, and the
// open of a table that another program changed (see data_stamp.h).
#include "dbase/table/data_stamp.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dbase/table/batch.h"
#include "dbase/table/company.h"
#include "dbase/table/current_record.h"
#include "dbase/table/table.h"
#include "dbase/util/bytes.h"
#include "dbase/util/report.h"

namespace dbase {
namespace {

using Stamp = MdxFile::DataStamp;

// "ZDS" and the layout's version, so that bytes another program left there
// are never taken for a stamp.
constexpr uint8_t kMagic[4] = {'Z', 'D', 'S', 1};
// Where the index header keeps the stamp (FORMAT.md 3.1).
constexpr uint64_t kStampOffset = 48;
constexpr size_t kSizeAt = 4, kSecondsAt = 12, kNanosAt = 20, kHeaderAt = 24;

void put_u64(uint8_t* p, uint64_t v) {
  put_u32(p, static_cast<uint32_t>(v));
  put_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

Stamp stamp_of(const DbfFile::Identity& id) {
  Stamp out;
  out.fill(0);
  std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
  put_u64(out.data() + kSizeAt, id.stamp.size);
  put_u64(out.data() + kSecondsAt, static_cast<uint64_t>(id.stamp.mtime_sec));
  put_u32(out.data() + kNanosAt, id.stamp.mtime_nsec);
  std::copy(id.header.begin(), id.header.end(), out.begin() + kHeaderAt);
  return out;
}

Status current_stamp(D4DATA* t, Stamp* out) {
  DbfFile::Identity id;
  if (Status s = t->dbf->identity(&id); !s) return s;
  *out = stamp_of(id);
  return Status();
}

bool kept(const Stamp& s) { return std::equal(std::begin(kMagic), std::end(kMagic), s.begin()); }

// The stamps agree on everything but the time of the last change.
bool same_but_time(const Stamp& a, const Stamp& b) {
  return std::equal(a.begin() + kSizeAt, a.begin() + kSecondsAt, b.begin() + kSizeAt) &&
         std::equal(a.begin() + kHeaderAt, a.end(), b.begin() + kHeaderAt);
}

}  // namespace

Status stamp_index(D4DATA* t) {
  if (!t->dbf) return Status();
  // What the data file is now is also what this open last saw of it (its
  // own writes are no other program's change): one look serves both.
  if (Status s = t->dbf->own_identity(&t->seen); !s) {
    t->seen_valid = false;
    return s;
  }
  t->seen_valid = true;
  if (!t->index) return Status();
  const Stamp now = stamp_of(t->seen);
  if (t->index->data_stamp() == now) return Status();
  return t->index->set_data_stamp(now);
}

Status restamp_index_file(const File& dbf, File& mdx) {
  Stamp kept_stamp;
  if (Status s = mdx.read_at(kStampOffset, std::span<char>(reinterpret_cast<char*>(kept_stamp.data()), kept_stamp.size()));
      !s)
    return s;
  if (!kept(kept_stamp)) return Status();
  DbfFile::Identity id;
  if (Status s = dbf.stamp(&id.stamp); !s) return s;
  if (Status s = dbf.read_at(0, id.header); !s) return s;
  const Stamp now = stamp_of(id);
  return mdx.write_at(kStampOffset, std::span<const char>(reinterpret_cast<const char*>(now.data()), now.size()));
}

bool settle_foreign(D4DATA* t) {
  if (!t->index) return true;
  Stamp kept_stamp = t->index->data_stamp();
  if (!kept(kept_stamp)) return true;
  Stamp now;
  if (Status s = current_stamp(t, &now); !s) {
    report(s.message());
    return false;
  }
  if (now == kept_stamp) return true;
  const std::string what = t->dbf->path() + " was changed by another program";
  if (same_but_time(now, kept_stamp)) {
    // Copied or restored, or rewritten in place: the tags are held against
    // the records, and only tags that disagree are a reason to rebuild.
    long faults = 0;
    int checked = d4check_each(
        t, [](void* c, const char*) { ++*static_cast<long*>(c); }, &faults);
    if (checked == 0) return true;
  }
  // Before a rebuild: a writer of ours stamps the index after its last
  // write to the data file, under the table's lock, and an open between the
  // two would take the writer's change for another program's. Under the
  // lock, on the files as they now are, the stamp is looked at again.
  std::optional<ChangeLock> lock;
  if (in_company() && t->dbf->writable() && t->index->writable()) {
    lock.emplace(t);
    if (lock->result() != 0) return false;  // reported
    if (Status s = reopen_files(t, /*unfinished_too=*/true); !s) {
      report(s.message());
      return false;
    }
    if (!t->index) return true;
    kept_stamp = t->index->data_stamp();
    if (!kept(kept_stamp)) return true;
    if (Status s = current_stamp(t, &now); !s) {
      report(s.message());
      return false;
    }
    if (now == kept_stamp) return true;
  }
  if (!t->dbf->writable() || !t->index->writable()) {
    report(what + "; its files are read-only, so its index cannot be rebuilt");
    return false;
  }
  if (reindex_at_open(t, nullptr, nullptr) != 0) {
    report(what + "; rebuilding its index failed");
    return false;
  }
  report(what + "; its index was rebuilt");
  return true;
}

}  // namespace dbase
