// dbase/table/deferred.cc: the keys of a batch's appends, entering the tags all
// at once (d4defer_keys, d4build_keys). While a batch defers them, d4append
// writes the record alone; the build then gathers each tag's keys of those
// records from the data file and sorts them (as a reindex does), merges
// them with the entries the tag's tree holds, and writes a fresh index
// bottom-up beside the batch's copy of the index, which it then replaces.
// The new records' keys are sorted a run of records at a time and the runs
// merged, so that the sort's room is a run's.
// Every unique tag is looked at before anything is replaced: a key brought
// twice, or one the tag holds, refuses the whole build, and the batch's
// index stays as it was. One tag's entries are held at a time.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "dbase/index/keyset.h"
#include "dbase/index/mdx.h"
#include "dbase/table/current_record.h"
#include "dbase/table/gather.h"
#include "dbase/table/guard.h"
#include "dbase/table/table.h"
#include "dbase/table/tags.h"
#include "dbase/table/write_order.h"
#include "dbase/util/file.h"
#include "dbase/util/parallel.h"
#include "dbase/util/raw_array.h"
#include "dbase/util/report.h"
#include "dbase/util/switch.h"

namespace dbase {
namespace {

// A tag's entries as its tree holds them, in tag order.
struct Held {
  size_t len = 0;
  std::vector<uint8_t> keys;
  std::vector<uint32_t> recnos;
  size_t size() const { return recnos.size(); }
  const uint8_t* key(size_t i) const { return keys.data() + i * len; }
};

// The deferred records' entries, gathered and sorted a run of records at a
// time: the sort's room is a run's, not the whole table's.
struct Runs {
  std::vector<KeySet> sets;
  size_t size() const {
    size_t n = 0;
    for (const KeySet& k : sets) n += k.size();
    return n;
  }
};

// One sorted list the merge takes from: the held entries (number 0) or a run.
struct Source {
  const Held* held = nullptr;
  const KeySet* run = nullptr;
  size_t size() const { return run ? run->size() : held->size(); }
  const uint8_t* key(size_t i) const { return run ? run->key_at(run->added_at(i)) : held->key(i); }
  uint32_t recno(size_t i) const { return run ? run->recno_at(run->added_at(i)) : held->recnos[i]; }
  void prefetch(size_t i) const {
    if (run) run->prefetch(i);
  }
};

// The held entries and the runs' entries as one list in tag order, which
// the build reads from several threads. Entry i is entry `index` of source
// `source`, packed as source << shift | index: into 4 bytes where that
// fits (4 bytes of room an entry, not the 12 of a key's address and a
// record number), else 8.
class Merged : public MdxFile::SortedEntries {
 public:
  std::vector<Source> sources;
  // Ready for n entries taken from `sources`.
  void prepare(size_t n) {
    size_t largest = 0;
    for (const Source& s : sources) largest = std::max(largest, s.size());
    shift_ = static_cast<unsigned>(std::bit_width(largest));
    wide_ = shift_ + std::bit_width(sources.size()) > 32;
    size_ = n;
    narrow_.resize(wide_ ? 0 : n);
    wide_entries_.resize(wide_ ? n : 0);
  }
  void put(size_t at, size_t source, size_t index) {
    const uint64_t p = uint64_t{source} << shift_ | index;
    if (wide_) wide_entries_[at] = p;
    else narrow_[at] = static_cast<uint32_t>(p);
  }
  // Moves the n entries at `from` to `to` (to <= from).
  void move(size_t to, size_t from, size_t n) {
    if (wide_) std::memmove(wide_entries_.data() + to, wide_entries_.data() + from, n * sizeof(uint64_t));
    else std::memmove(narrow_.data() + to, narrow_.data() + from, n * sizeof(uint32_t));
  }
  void cut(size_t n) { size_ = n; }
  size_t size() const override { return size_; }
  const uint8_t* key(size_t i) const override {
    const uint64_t p = entry(i);
    return sources[p >> shift_].key(p & mask());
  }
  uint32_t recno(size_t i) const override {
    const uint64_t p = entry(i);
    return sources[p >> shift_].recno(p & mask());
  }

 private:
  uint64_t entry(size_t i) const { return wide_ ? wide_entries_[i] : narrow_[i]; }
  uint64_t mask() const { return (uint64_t{1} << shift_) - 1; }
  size_t size_ = 0;
  unsigned shift_ = 0;
  bool wide_ = false;
  RawArray<uint32_t> narrow_;
  RawArray<uint64_t> wide_entries_;
};

// Merges `held` and the runs (each in tag order) into `out`. Every held
// record comes before the deferred ones, and each run's before the next
// run's: among equal keys the earlier source stands first, which is record
// order. In a unique tag a key met again is a clash: when `refusing`, the
// lowest record number so refused goes to *refused (0: none) and `out` is
// left unfinished; else the tag keeps the first record of each key, as an
// append would.
// The list is cut into pieces at keys taken from the largest source, each
// piece starting at the first entry of its key in every source, and the
// pieces are merged by several threads at once, each into its own stretch
// of `out`: equal keys never stand in two pieces, so a clash is always
// seen within one.
void merge(const TagDef& def, const Held& held, const Runs& runs, bool refusing, Merged* out,
           uint32_t* refused) {
  *refused = 0;
  std::vector<Source>& sources = out->sources;
  sources.assign(1 + runs.sets.size(), Source{});
  sources[0].held = &held;
  for (size_t r = 0; r < runs.sets.size(); ++r) sources[r + 1].run = &runs.sets[r];
  size_t total = 0, largest = 0;
  for (size_t s = 0; s < sources.size(); ++s) {
    total += sources[s].size();
    if (sources[s].size() > sources[largest].size()) largest = s;
  }
  if (runs.sets.empty() || total == 0) {
    out->prepare(0);
    return;
  }
  out->prepare(total);
  const KeySet& order = runs.sets[0];  // the tag's order, as its sets compare
  const unsigned threads = threads_for(total);
  // A few pieces a thread, so that one piece with more entries holds up no other.
  const size_t pieces = threads > 1 ? size_t{threads} * 4 : 1;
  // bounds[p * n + s]: where piece p begins in source s.
  const size_t n = sources.size();
  std::vector<size_t> bounds((pieces + 1) * n);
  for (size_t s = 0; s < n; ++s) bounds[pieces * n + s] = sources[s].size();
  for (size_t p = 1; p < pieces; ++p) {
    const uint8_t* cut = sources[largest].key(p * sources[largest].size() / pieces);
    for (size_t s = 0; s < n; ++s) {
      // The first entry not before the cut.
      size_t lo = 0, hi = sources[s].size();
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (order.compare(sources[s].key(mid), cut) < 0) lo = mid + 1;
        else hi = mid;
      }
      bounds[p * n + s] = lo;
    }
  }
  std::vector<size_t> kept(pieces, 0);
  std::vector<uint32_t> refused_in(pieces, 0);
  for_each_in_parallel(pieces, threads, [&](size_t p, size_t) {
    std::vector<size_t> next(bounds.begin() + static_cast<std::ptrdiff_t>(p * n),
                             bounds.begin() + static_cast<std::ptrdiff_t>((p + 1) * n));
    const size_t* ends = bounds.data() + (p + 1) * n;
    size_t at = 0;
    for (size_t s = 0; s < n; ++s) at += next[s];
    const size_t first = at;
    // The sources with entries left in this piece, as a heap whose top is
    // the one whose next entry comes first (the earlier source among
    // equal keys).
    std::vector<size_t> heap;
    std::vector<const uint8_t*> head(n, nullptr);
    auto after = [&](size_t a, size_t b) {  // heap order: a's entry after b's
      const int c = order.compare(head[a], head[b]);
      return c != 0 ? c > 0 : a > b;
    };
    for (size_t s = 0; s < n; ++s)
      if (next[s] < ends[s]) {
        head[s] = sources[s].key(next[s]);
        heap.push_back(s);
      }
    std::make_heap(heap.begin(), heap.end(), after);
    const uint8_t* last = nullptr;
    uint32_t refused_here = 0;
    while (!heap.empty()) {
      const size_t s = heap.front();
      const size_t i = next[s]++;
      const uint8_t* key = head[s];
      std::pop_heap(heap.begin(), heap.end(), after);
      if (next[s] < ends[s]) {
        sources[s].prefetch(next[s] + 16);
        head[s] = sources[s].key(next[s]);
        std::push_heap(heap.begin(), heap.end(), after);
      } else {
        heap.pop_back();
      }
      if (def.unique && last != nullptr && order.compare(last, key) == 0) {
        // A tree that held a key twice is not this build's to refuse.
        const uint32_t recno = sources[s].recno(i);
        if (refusing && s > 0 && (refused_here == 0 || recno < refused_here)) refused_here = recno;
        continue;  // else the tag keeps the key's first record
      }
      last = key;
      if (refused_here != 0) continue;
      out->put(at++, s, i);
    }
    kept[p] = at - first;
    refused_in[p] = refused_here;
  });
  for (uint32_t r : refused_in)
    if (r != 0 && (*refused == 0 || r < *refused)) *refused = r;
  if (*refused != 0) return;
  // Each piece's entries moved up behind the one before (only a unique
  // tag's pieces may have dropped some).
  size_t end = 0;
  for (size_t p = 0; p < pieces; ++p) {
    size_t first = 0;
    for (size_t s = 0; s < n; ++s) first += bounds[p * n + s];
    if (first != end && kept[p] > 0) out->move(end, first, kept[p]);
    end += kept[p];
  }
  out->cut(end);
}

// The deferred records' entries for tag `def`, a run of kRunRecords at a
// time, each sorted with every entry kept.
constexpr uint32_t kRunRecords = 1 << 18;

Status gather_runs(const RecordSource& all, const TagDef& def, SortRoom* room, Runs* runs) {
  size_t r = 0;
  for (uint32_t first = all.first; r == 0 || first <= all.count; first += kRunRecords, ++r) {
    if (runs->sets.size() <= r) runs->sets.emplace_back(def);
    KeySet& set = runs->sets[r];
    set.retarget(def);
    RecordSource run = all;
    run.first = first;
    run.count = std::min<uint64_t>(all.count, uint64_t{first} + kRunRecords - 1);
    bool stopped = false;
    if (Status s = gather_tag(run, def, nullptr, &set, room, &stopped, Gathered::AllSorted); !s) return s;
    if (uint64_t{first} + kRunRecords > all.count) {
      ++r;
      break;
    }
  }
  runs->sets.erase(runs->sets.begin() + static_cast<std::ptrdiff_t>(r), runs->sets.end());
  return Status();
}

Status walk_held(MdxFile& index, size_t j, Held* held) {
  held->len = static_cast<size_t>(index.tag(j).key_len);
  held->keys.clear();
  held->recnos.clear();
  return index.walk(j, [&](std::span<const uint8_t> key, uint32_t recno) {
    held->keys.insert(held->keys.end(), key.begin(), key.end());
    held->recnos.push_back(recno);
  });
}

// Writes the file at `from` over all of `to` (an open of the table's index
// whose changes are held in memory), which then ends where it ends.
Status copy_into(const std::string& from, File& to) {
  File in;
  if (Status s = File::open_existing(from, &in); !s) return s;
  uint64_t size = 0;
  if (Status s = in.size(&size); !s) return s;
  std::vector<char> chunk;
  for (uint64_t at = 0; at < size; at += chunk.size()) {
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(uint64_t{1} << 20, size - at)));
    if (Status s = in.read_at(at, chunk); !s) return s;
    if (Status s = to.write_at(at, chunk); !s) return s;
  }
  uint64_t had = 0;
  if (Status s = to.size(&had); !s) return s;
  return had != size ? to.truncate(size) : Status();
}

// The header name of the table as its own files will be named: in a batch
// the data file stands under its staged name.
std::string table_name_of(D4DATA* t) {
  return header_table_name(t->batch.empty() ? t->dbf->path() : t->batch[0].target);
}

// Removes the file at `path` unless disarmed.
struct Scratch {
  std::string path;
  ~Scratch() {
    if (!path.empty()) ::remove(path.c_str());
  }
};

}  // namespace

int settle_deferred(D4DATA* t, long* refused_recno, TAG4** refused_tag) {
  if (refused_recno) *refused_recno = 0;
  if (refused_tag) *refused_tag = nullptr;
  if (!t->deferring) return 0;
  const uint32_t base = t->deferred_base;
  const uint32_t count = t->dbf->record_count();
  if (!t->index || t->tags.empty() || count <= base) {
    t->deferring = false;
    return 0;
  }
  // The gather reads the records from the file; the walk reads the trees
  // through the cache, which then goes: the build takes fresh memory.
  if (t->dbt)
    if (Status s = t->dbt->flush(); !s) return failed(s);
  if (Status s = t->dbf->flush(); !s) return failed(s);
  if (Status s = t->index->flush(); !s) return failed(s);

  const size_t n = t->index->tag_count();
  std::vector<TagDef> defs;
  for (size_t j = 0; j < n; ++j) defs.push_back(t->index->tag(j));
  RecordSource source;
  source.path = t->dbf->path();
  source.header_length = static_cast<uint64_t>(t->dbf->header_length());
  source.record_length = static_cast<size_t>(t->dbf->record_length());
  source.count = count;
  source.first = base + 1;
  source.columns = layout_of(t->dbf->fields());
  // A batch that holds its changes in memory: the appended records are
  // read through its open of the data file, and the new index goes into
  // its open of the index (where it may outgrow the batch's budget, which
  // then moves the batch onto copies, this write with it).
  const bool in_memory = t->staging != nullptr;
  if (in_memory) source.through = &t->dbf->file();
  const bool refusing = t->code != nullptr && t->code->unique_error;

  SortRoom room;
  Runs fresh;
  Held held;
  Merged merged;
  // The unique tags first, each looked at whole, so that a refusal comes
  // before anything is written. The record refused is the first that an
  // append one at a time would have refused: the lowest that any unique
  // tag refuses; its tag is the first, in the index's order, to refuse it.
  // The first tag is looked at last: when nothing is refused, its merged
  // entries are the ones its build takes (a clash the tree held is
  // passed over either way), and they are not made twice.
  std::vector<uint32_t> refused_in(n, 0);
  uint32_t refused = 0;
  bool first_merged = false;
  for (size_t k = 1; k <= n; ++k) {
    const size_t j = k % n;
    if (!defs[j].unique || !refusing) continue;
    if (Status s = gather_runs(source, defs[j], &room, &fresh); !s) return failed(s);
    if (Status s = walk_held(*t->index, j, &held); !s) return failed(s);
    held.keys.shrink_to_fit();
    merge(defs[j], held, fresh, true, &merged, &refused_in[j]);
    if (refused_in[j] != 0 && (refused == 0 || refused_in[j] < refused)) refused = refused_in[j];
    first_merged = j == 0;
  }
  if (refused != 0) {
    size_t by = 0;
    while (refused_in[by] != refused) ++by;
    for (TAG4& tag : t->tags)
      if (tag.index == by && refused_tag) *refused_tag = &tag;
    if (refused_recno) *refused_recno = static_cast<long>(refused);
    report(t->dbf->path() + ": append of record " + std::to_string(refused) + " refused: unique tag " +
           defs[by].name + " holds its key for an earlier record");
    return D4_UNIQUE;
  }

  // Every tag written afresh beside the batch's copy of the index.
  const std::string index_path = t->index->path();
  Scratch scratch{in_memory ? staged_path(staged_path(index_path)) : staged_path(index_path)};
  ::remove(scratch.path.c_str());  // a stray of an interrupted run
  Status status;
  std::unique_ptr<MdxFile> mdx = MdxFile::create(scratch.path, table_name_of(t), defs, &status);
  if (!mdx) return failed(status);
  for (size_t j = 0; j < n; ++j) {
    if (j > 0 || !first_merged) {
      if (Status s = gather_runs(source, defs[j], &room, &fresh); !s) return failed(s);
      if (Status s = walk_held(*t->index, j, &held); !s) return failed(s);
      held.keys.shrink_to_fit();  // before the merge, which points into it
      uint32_t r = 0;
      merge(defs[j], held, fresh, false, &merged, &r);
    }
    if (Status s = mdx->build(j, merged); !s) {
      mdx->close();
      return failed(s);
    }
    mdx->start_writeback();
    // The old tree's blocks are not read again.
    if (Status s = t->index->release(); !s) return failed(s);
  }
  fresh.sets.clear();
  room = SortRoom();
  if (Status s = mdx->close(); !s) return failed(s);
  mdx.reset();
  std::unique_ptr<MdxFile> opened;
  if (in_memory) {
    if (Status s = copy_into(scratch.path, t->index->file()); !s) return failed(s);
    opened = MdxFile::open(std::move(t->index->file()), &status);
  } else {
    if (Status s = File::sync_named(scratch.path); !s) return failed(s);
    if (::rename(scratch.path.c_str(), index_path.c_str()) != 0)
      return failed(Status::error(scratch.path + ": cannot rename to " + index_path + ": " + std::strerror(errno)));
    scratch.path.clear();
    opened = MdxFile::open(index_path, &status);
  }
  if (!opened) {
    // The batch's index is gone from under it: the batch cannot go on.
    t->index.reset();
    t->selected = nullptr;
    return failed(status);
  }
  t->index = std::move(opened);
  order_writes(t);
  t->cursor_valid = false;
  t->deferring = false;
  return 0;
}

}  // namespace dbase

static int d4defer_keys_body(D4DATA* t) {
  if (t == nullptr || !t->dbf) return D4_ERROR;
  if (t->batch.empty() && !t->staging) {
    dbase::report(t->dbf->path() + ": keys are deferred only inside a batch");
    return D4_ERROR;
  }
  if (t->deferring) return 0;
  if (int r = dbase::write_back(t); r != 0) return r;
  t->deferring = true;
  t->deferred_base = t->dbf->record_count();
  return 0;
}

int d4defer_keys(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4defer_keys_body(t); });
}
int d4build_keys(D4DATA* t, long* recno, TAG4** tag) {
  return dbase::guard(t, D4_ERROR, [&] {
    if (t == nullptr || !t->dbf) return static_cast<int>(D4_ERROR);
    return dbase::settle_deferred(t, recno, tag);
  });
}
