// dbase/table/rebuild.cc: the whole-table work that rewrites files: d4reindex
// (every tag built afresh, bottom-up, from the records' sorted keys) and
// d4pack (deleted records removed, the others renumbered, the tags built
// for the new numbers). Both are all or nothing: the new files are written
// aside under staged names, flushed, and switched in by commit_switch
// (dbase/util/switch.h); a failure, a refusal by the progress callback or a kill
// before the switch leaves the table's files as they were.
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbase/util/bytes.h"
#include "dbase/table/batch.h"
#include "dbase/table/company.h"
#include "dbase/table/current_record.h"
#include "dbase/table/data_stamp.h"
#include "dbase/table/rebuild.h"
#include "dbase/d4.h"
#include "dbase/format/column.h"
#include "dbase/format/dbf.h"
#include "dbase/format/dbt.h"
#include "dbase/util/file.h"
#include "dbase/table/gather.h"
#include "dbase/index/keyset.h"
#include "dbase/index/mdx.h"
#include "dbase/table/write_order.h"
#include "dbase/util/parallel.h"
#include "dbase/util/progress.h"
#include "dbase/util/report.h"
#include "dbase/util/switch.h"
#include "dbase/table/guard.h"
#include "dbase/table/table.h"
#include "dbase/table/tags.h"
#include "dos/path.h"

namespace dbase {
namespace {

constexpr size_t kWriteChunk = 1 << 20;

// The progress callback's questions, at the engine's one pace.
using Progress = ProgressPacer;

// The tags the rebuilt index will hold; for a table opened without its
// index, compiled too, for the table to take on once the index is back.
struct Tags {
  std::vector<TagDef> defs;
  std::vector<CompiledTag> own;
};

// Tag j's entries for the records of `source`, numbered from 1 in the
// order taken, sorted, a unique tag's cut to the first of a key. A tag at a
// time (or two, see write_index): a table's keys for every tag at once
// would not fit the memory a rebuild may take.
Status gather(const RecordSource& source, Tags& tags, size_t j, Progress& progress, KeySet* set, SortRoom* room,
              bool* stopped) {
  const long base = static_cast<long>(j) * static_cast<long>(source.kept ? source.kept->size() : source.count);
  return gather_tag(source, tags.defs[j], [&](long done) { return progress.stop(base + done); }, set, room,
                    stopped);
}

// The entries the rebuild adds to what tag j held, and those it drops. A
// sound tree is walked side by side with the new entries, holding nothing;
// one out of order is gathered and sorted first.
void count_changes(MdxFile& old, size_t j, const KeySet& now, long* added, long* dropped) {
  long add = 0, drop = 0;
  size_t i = 0;
  bool in_order = true;
  std::vector<uint8_t> prev;
  uint32_t prev_recno = 0;
  Status s = old.walk(j, [&](std::span<const uint8_t> key, uint32_t recno) {
    if (!in_order) return;
    if (!prev.empty()) {
      const int c = now.compare(prev.data(), key.data());
      if (c > 0 || (c == 0 && recno < prev_recno)) {
        in_order = false;
        return;
      }
    }
    prev.assign(key.begin(), key.end());
    prev_recno = recno;
    // <0, 0, >0 as the new entry i stands before, with or after this one.
    auto against = [&](size_t k) {
      const int c = now.compare(now.key(k), key.data());
      return c != 0 ? c : now.recno(k) < recno ? -1 : now.recno(k) > recno ? 1 : 0;
    };
    int c = 1;
    now.prefetch(i + 16);
    while (i < now.size() && (c = against(i)) < 0) {
      ++add;
      ++i;
    }
    if (i < now.size() && c == 0) ++i;
    else ++drop;
  });
  if (!s) {
    add = static_cast<long>(now.size());  // a tree that cannot be walked held nothing usable
    drop = 0;
  } else if (!in_order) {
    KeySet held(old.tag(j));
    s = old.walk(j, [&](std::span<const uint8_t> key, uint32_t recno) { held.add_stored(key, recno); });
    if (!s) held.clear();
    held.sort(threads_for(held.size()));
    add = drop = 0;
    merge_key_sets(
        held, now, /*by_recno=*/true, [&](size_t) { ++drop; }, [&](size_t) { ++add; }, [](size_t, size_t) {});
  } else {
    add += static_cast<long>(now.size() - i);
  }
  if (added) added[j] = add;
  if (dropped) dropped[j] = drop;
}

// Whether tag j of `old` is a sound tree that holds the new entries one
// for one, in order: its leaves read by several threads and held against
// the entries at their places, holding nothing. Then the rebuild adds and
// drops nothing, as count_changes would find one entry at a time.
bool holds_the_same(MdxFile& old, size_t j, const KeySet& now) {
  struct Visitor : MdxFile::LeafVisitor {
    const KeySet& now;
    size_t len;
    Visitor(const KeySet& n, size_t l) : now(n), len(l) {}
    bool start(size_t entries) override { return entries == now.size(); }
    bool leaf(size_t at, const uint8_t* items, size_t n, size_t item_len) override {
      constexpr size_t kAhead = 16;  // the new entries' keys lie all over their array
      for (size_t k = 0; k < n; ++k) {
        now.prefetch(at + k + kAhead);
        const uint8_t* it = items + k * item_len;
        const uint32_t recno = get_u32(it);
        // In order after the entry before, as count_changes asks of the
        // old tree (before a leaf's first: the new entry there, which is
        // the old one unless the leaf before gives up).
        if (at + k > 0) {
          const uint8_t* prev = k > 0 ? it - item_len + 4 : now.key(at - 1);
          const uint32_t prev_recno = k > 0 ? get_u32(it - item_len) : now.recno(at - 1);
          const int c = now.compare(prev, it + 4);
          if (c > 0 || (c == 0 && recno < prev_recno)) return false;
        }
        if (recno != now.recno(at + k) || std::memcmp(it + 4, now.key(at + k), len) != 0) return false;
      }
      return true;
    }
  } visitor(now, static_cast<size_t>(old.tag(j).key_len));
  return old.scan_leaves(j, threads_for(now.size()), visitor);
}

// Writes a fresh index at `path` for the table `table_name` with every tag
// built from the records of `dbf` (`kept`, as gather takes them), flushed
// to the disk. With `old`, counts per tag what the rebuild adds and drops,
// beside the tag's build. One tag's entries are held at a time: each step
// (the gather, the sort, the build's leaves) shares its work among threads
// of its own.
Status write_index(const DbfFile& dbf, const std::string& table_name, const std::string& path, Tags& tags,
                   const std::vector<uint32_t>* kept, Progress& progress, MdxFile* old, long* added,
                   long* dropped, bool* stopped) {
  Status status;
  std::unique_ptr<MdxFile> mdx = MdxFile::create(path, table_name, tags.defs, &status);
  if (!mdx) return status;
  const size_t n = tags.defs.size();
  RecordSource source;
  source.path = dbf.path();
  source.header_length = static_cast<uint64_t>(dbf.header_length());
  source.record_length = static_cast<size_t>(dbf.record_length());
  source.count = dbf.record_count();
  source.kept = kept;
  source.columns = layout_of(dbf.fields());
  // Beside the build, on a thread that asks no progress callback: the
  // callback may move in the table, and so in the old index this walks, but
  // it is asked only by the gathers, which run while nothing else does.
  auto count = [&](size_t j, const KeySet& set) {
    if (old != nullptr && (added || dropped)) {
      count_changes(*old, j, set, added, dropped);
    } else {
      if (added) added[j] = static_cast<long>(set.size());
      if (dropped) dropped[j] = 0;
    }
  };
  SortRoom room;  // one for every tag's sort: only the first takes fresh memory
  std::optional<KeySet> set;
  if (n > 0) set.emplace(tags.defs[0]);
  Status s;
  for (size_t j = 0; s && !*stopped && j < n; ++j) {
    set->retarget(tags.defs[j]);
    s = gather(source, tags, j, progress, &*set, &room, stopped);
    if (!s || *stopped) break;
    // An old tree that holds the same entries is known so by all the
    // threads at once, before the build; any other is counted beside it.
    const bool counting = old != nullptr && (added || dropped);
    if (counting && j < old->tag_count() && holds_the_same(*old, j, *set)) {
      if (added) added[j] = 0;
      if (dropped) dropped[j] = 0;
      s = mdx->build(j, *set);
    } else {
      Status built;
      run_in_parallel(2, [&](size_t p) {
        if (p == 0) {
          built = mdx->build(j, *set);
        } else {
          count(j, *set);
        }
      });
      s = built;
    }
    // The disk can write this tag's tree while the next one is made.
    if (s) mdx->start_writeback();
  }
  if (!s || *stopped) {
    mdx->close();
    return s;
  }
  // The entries' memory goes back to the system while the disk works:
  // giving back tens of megabytes takes about as long as the flush.
  Status flushed;
  run_in_parallel(2, [&](size_t p) {
    if (p != 0) {
      set.reset();
      room = SortRoom();
    } else if (flushed = mdx->close(); flushed) {
      flushed = File::sync_named(path);
    }
  });
  return flushed;
}

// The definitions to rebuild from: the open index's, or what can still be
// read of the index file of a table opened without it.
Status definitions(D4DATA* t, const std::string& mdx_path, Tags* tags) {
  if (t->index) {
    for (size_t i = 0; i < t->index->tag_count(); ++i) tags->defs.push_back(t->index->tag(i));
    tags->own.clear();
    return Status();
  }
  std::vector<TagDef> read;
  std::vector<std::string> lost;
  if (Status s = MdxFile::read_definitions(mdx_path, &read, &lost); !s) return s;
  for (const std::string& l : lost) report(mdx_path + ": " + l + "; the rebuilt index goes without it");
  std::vector<T4TAG_INFO> info;
  for (const TagDef& d : read)
    info.push_back(T4TAG_INFO{d.name.c_str(), d.expression.c_str(), d.filter.c_str(),
                              static_cast<int16_t>(d.unique), static_cast<int16_t>(d.descending)});
  info.push_back(T4TAG_INFO{nullptr, nullptr, nullptr, 0, 0});
  if (Status s = prepare_tags(info.data(), layout_of(t->dbf->fields()), &tags->defs, &tags->own); !s)
    return Status::error(mdx_path + ": " + s.message());
  return Status();
}

// The table on its new index: tags attached afresh when it had none open.
Status reopen_index(D4DATA* t, const std::string& mdx_path, Tags& tags) {
  Status status;
  std::unique_ptr<MdxFile> mdx = MdxFile::open(mdx_path, &status);
  if (!mdx) return status;
  if (t->tags.empty() && !tags.own.empty()) {
    t->tags.resize(tags.own.size());
    for (size_t i = 0; i < tags.own.size(); ++i) {
      t->tags[i].table = t;
      t->tags[i].index = i;
      t->tags[i].compiled = std::move(tags.own[i]);
    }
  }
  t->index = std::move(mdx);
  order_writes(t);
  return Status();
}

// The index file of a table opened without it whose header says it has one,
// into *path: the rebuilds write it afresh from the definitions it holds.
Status unopened_index(D4DATA* t, std::string* path) {
  std::optional<std::string> found = dos::find_existing(t->name + ".MDX");
  if (!found)
    return Status::error(t->dbf->path() + ": the production index is missing: no tag definitions to rebuild it from");
  *path = *found;
  return Status();
}

bool ready(D4DATA* t, const char* what) {
  if (!takes_changes(t)) return false;
  if (!t->batch.empty() || t->staging) {
    report(t->dbf->path() + ": " + what + " inside a batch (commit or roll it back first)");
    return false;
  }
  return true;
}

// Writes a change of the current record and every file's pending bytes.
int settle(D4DATA* t) {
  if (int r = write_back(t); r != 0) return r;
  if (Status s = flush_in_order(t); !s) return failed(s);
  // The old index's cached blocks are not needed by a rebuild. Freed, they
  // are thousands of small blocks that the C library keeps for later small
  // allocations, while the rebuild's key arrays are large ones that it takes
  // from the system: given back, the cache's memory is not counted twice.
  if (t->index) {
    if (Status s = t->index->release(); !s) return failed(s);
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
  }
  return 0;
}

// The definitions `given` (as d4create takes them) for a table opened
// without its index, into *tags, and the index file they are written to:
// the one there (damaged), or the name a create gives it.
Status given_definitions(D4DATA* t, const T4TAG_INFO* given, std::string* mdx_path, Tags* tags) {
  const std::string& dbf = t->dbf->path();
  if (t->index) return Status::error(dbf + ": opened with its index, which d4reindex rebuilds from its own tags");
  if (!t->dbf->production_index())
    return Status::error(dbf + ": the header says the table has no production index");
  if (given == nullptr || given->name == nullptr) return Status::error(dbf + ": no tags to build the index from");
  *mdx_path = dos::find_existing(t->name + ".MDX").value_or(dos::path_for_create(t->name + ".MDX"));
  if (Status s = prepare_tags(given, layout_of(t->dbf->fields()), &tags->defs, &tags->own); !s)
    return Status::error(dbf + ": " + s.message());
  return Status();
}

// Every new file is in place, but the table cannot be opened on them again
// (a read or an open refused): the change stands, as the next open finds
// it, while this handle stands on files that are no longer the table's. It
// takes no more changes and closes without writing, and the answer is a
// switch's that is not yet whole for this open (D4_UNFINISHED), never a
// failure that changed nothing.
int in_place_but_not_reopened(D4DATA* t, const Status& s) {
  report(s.message() + " (the new files are in place; the next open of the table stands on them)");
  t->switch_pending = true;
  return D4_UNFINISHED;
}

}  // namespace

Status write_fresh_index(const DbfFile& dbf, const std::string& table_name, const std::string& path,
                         std::vector<TagDef> defs) {
  Tags tags{std::move(defs), {}};
  Progress quiet(nullptr, nullptr, 0);
  bool stopped = false;
  return write_index(dbf, table_name, path, tags, nullptr, quiet, nullptr, nullptr, nullptr, &stopped);
}

}  // namespace dbase

using dbase::Status;

// d4reindex_report, and with `given` d4reindex_tags: the index written
// afresh from the records, with its definitions from the open index, from
// what can be read of its file, or as given.
static int reindex_body(D4DATA* t, const T4TAG_INFO* given, long* added, long* dropped, bool at_open = false) {
  if (t == nullptr) return D4_ERROR;
  if (!dbase::ready(t, "reindex")) return D4_ERROR;
  // No other writer's change may fall between the records read and the switch.
  dbase::ChangeLock lock(t);
  if (lock.result() != 0) return lock.result();
  if (int r = dbase::settle(t); r != 0) return r;
  std::string base = dbase::without_extension(t->dbf->path());
  std::string mdx_path;
  dbase::Tags tags;
  if (given != nullptr) {
    if (Status s = dbase::given_definitions(t, given, &mdx_path, &tags); !s) return dbase::failed(s);
  } else if (t->index) {
    mdx_path = t->index->path();
  } else if (t->dbf->production_index()) {
    if (Status s = dbase::unopened_index(t, &mdx_path); !s) return dbase::failed(s);
  } else {
    return 0;  // no index: nothing to rebuild
  }
  // The rebuilt index would hold no entries for records past the header's
  // count, and its stamp would take the file as it stands for the table.
  // The repair of an open is no such choice: an index another program left
  // behind is not kept stale for them, and they stay past the count, for
  // d4recount to take in.
  if (!at_open)
    if (int r = dbase::refuse_past_the_count(t, "a reindex"); r != 0) return r;
  if (given == nullptr)
    if (Status s = dbase::definitions(t, mdx_path, &tags); !s) return dbase::failed(s);

  dbase::Progress progress =
      t->progress(static_cast<long>(t->dbf->record_count()) * static_cast<long>(tags.defs.size()));
  dbase::StagedFiles staged{dbase::intent_path(base), {}};
  std::string new_mdx = dbase::staged_path(mdx_path);
  ::unlink(new_mdx.c_str());  // a stray of an interrupted run: no table uses the name
  staged.paths.push_back(new_mdx);
  bool stopped = false;
  if (Status s = dbase::write_index(*t->dbf, dbase::header_table_name(t->dbf->path()), new_mdx, tags, nullptr,
                                    progress, t->index.get(), added, dropped, &stopped); !s)
    return dbase::failed(s);
  if (stopped || progress.stop(progress.total())) return D4_INTERRUPTED;
  dbase::Replacement items[] = {{mdx_path, new_mdx, ""}};
  if (Status s = dbase::commit_switch(staged.intent, items); !s) return dbase::failed_switch(t, staged.intent, s);
  staged.paths.clear();
  t->unposition();
  const bool attached = !t->index;
  if (Status s = dbase::reopen_index(t, mdx_path, tags); !s) {
    t->index.reset();  // the old one names a file no longer there
    t->selected = nullptr;
    return dbase::in_place_but_not_reopened(t, s);
  }
  // The new index is in place: what fails from here is told, but the
  // rebuild stands (an index without a stamp is taken as it is, and a mark
  // left set sends the next open to check the tags).
  if (attached) {
    // Opened without its index, the table kept its open mark for an open
    // that checks the tags: they are built from the records now.
    t->dbf->hold_mark(false);
    if (Status s = dbase::flush_in_order(t); !s) dbase::report(s.message());
  }
  // The new index is in step with the data file as it is.
  if (Status s = dbase::stamp_index(t); !s) dbase::report(s.message());
  return 0;
}

int d4reindex(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4reindex_report(t, nullptr, nullptr); });
}

static int d4pack_body(D4DATA* t) {
  if (t == nullptr) return D4_ERROR;
  if (!dbase::ready(t, "pack")) return D4_ERROR;
  // No other writer's change may fall between the records read and the switch.
  dbase::ChangeLock lock(t);
  if (lock.result() != 0) return lock.result();
  if (int r = dbase::settle(t); r != 0) return r;
  const std::string dbf_path = t->dbf->path();
  const long count = static_cast<long>(t->dbf->record_count());
  const size_t r = static_cast<size_t>(t->dbf->record_length());
  // Records past the header's count (what another program's unfinished
  // write leaves) are no records of the table, and the packed file would
  // end without them: refused, so that nothing goes in silence.
  if (int refused = dbase::refuse_past_the_count(t, "a pack"); refused != 0) return refused;
  dbase::Progress progress = t->progress(2 * count);

  // The index is renumbered with the records: a table opened without it has
  // it rebuilt too, from the definitions its file holds.
  dbase::Tags tags;
  std::string mdx_path, new_mdx;
  if (t->index) {
    mdx_path = t->index->path();
  } else if (t->dbf->production_index()) {
    if (Status s = dbase::unopened_index(t, &mdx_path); !s) return dbase::failed(s);
  }
  if (!mdx_path.empty())
    if (Status s = dbase::definitions(t, mdx_path, &tags); !s) return dbase::failed(s);

  std::vector<uint32_t> kept;
  std::vector<char> record(r);
  for (long i = 1; i <= count; ++i) {
    if (progress.stop(i - 1)) return D4_INTERRUPTED;
    if (Status s = t->dbf->read_record(static_cast<uint32_t>(i), record); !s) return dbase::failed(s);
    if (record[0] != '*') kept.push_back(static_cast<uint32_t>(i));
  }

  dbase::StagedFiles staged{dbase::intent_path(dbase::without_extension(dbf_path)), {}};
  std::vector<dbase::Replacement> items;
  // The memo file is written afresh with the kept records' memos alone, so
  // that it shrinks with the records; each record then points at its memo's
  // new place. Switched in with the data file and the index, as one.
  std::vector<const dbase::DbfField*> memo_fields;
  std::unique_ptr<dbase::DbtFile> new_dbt;
  std::string dbt_path, new_dbt_path;
  if (t->dbt) {
    for (const dbase::DbfField& f : t->dbf->fields())
      if (f.type == 'M') memo_fields.push_back(&f);
    dbt_path = t->dbt->path();
    new_dbt_path = dbase::staged_path(dbt_path);
    ::unlink(new_dbt_path.c_str());
    staged.paths.push_back(new_dbt_path);
    Status status;
    new_dbt = dbase::DbtFile::create_like(new_dbt_path, *t->dbt, dbase::header_table_name(dbf_path), &status);
    if (!new_dbt) return dbase::failed(status);
  }
  std::string memo;
  // The record's memos copied to the new memo file, its pointers changed to
  // their new blocks. A pointer that names no block is a damaged record:
  // the pack is refused rather than carry a pointer into the wrong memo.
  auto move_memos = [&](uint32_t recno, std::vector<char>& rec) -> Status {
    for (const dbase::DbfField* f : memo_fields) {
      std::span<char> column(rec.data() + f->offset, static_cast<size_t>(f->len));
      uint32_t block = 0;
      if (!dbase::read_memo_block(column, &block))
        return Status::error(dbf_path + ": record " + std::to_string(recno) + ", column " + f->name +
                             ": memo pointer is not a block number; pack refused (d4check names it)");
      if (block == 0) continue;
      if (Status s = t->dbt->read(block, &memo); !s) return s;
      uint32_t moved = 0;
      if (Status s = new_dbt->append(memo, &moved); !s) return s;
      if (!dbase::put_memo_block(column, moved))
        return Status::error(new_dbt_path + ": block " + std::to_string(moved) + " is past what column " + f->name +
                             " can name");
    }
    return Status();
  };
  // The data file: the header as it stands but for the count and date, then
  // the records kept, then the end mark.
  std::string new_dbf = dbase::staged_path(dbf_path);
  ::unlink(new_dbf.c_str());
  staged.paths.push_back(new_dbf);
  {
    dbase::File in, out;
    if (Status s = dbase::File::open_existing(dbf_path, &in); !s) return dbase::failed(s);
    std::vector<char> chunk(static_cast<size_t>(t->dbf->header_length()));
    if (Status s = in.read_at(0, chunk); !s) return dbase::failed(s);
    dbase::put_today(chunk.data() + dbase::kDbfDateOffset);
    dbase::put_u32(chunk.data() + dbase::kDbfRecordCountOffset, static_cast<uint32_t>(kept.size()));
    chunk[dbase::kDbfOpenMarkOffset] = 0;  // the new file is whole when it is switched in
    if (Status s = dbase::File::create_new(new_dbf, &out); !s) return dbase::failed(s);
    uint64_t at = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (progress.stop(count + static_cast<long>(i))) return D4_INTERRUPTED;
      if (Status s = t->dbf->read_record(kept[i], record); !s) return dbase::failed(s);
      if (Status s = move_memos(kept[i], record); !s) return dbase::failed(s);
      chunk.insert(chunk.end(), record.begin(), record.end());
      if (chunk.size() >= dbase::kWriteChunk) {
        if (Status s = out.write_at(at, chunk); !s) return dbase::failed(s);
        at += chunk.size();
        chunk.clear();
      }
    }
    chunk.push_back(dbase::kDbfFileEnd);
    if (Status s = out.write_at(at, chunk); !s) return dbase::failed(s);
    if (Status s = out.sync(); !s) return dbase::failed(s);
    if (Status s = out.close(); !s) return dbase::failed(s);
  }
  items.push_back({dbf_path, new_dbf, ""});
  if (new_dbt) {
    // Every memo on disk before the switch is recorded.
    dbase::File synced;
    Status s = new_dbt->close();
    if (s) s = dbase::File::open_existing(new_dbt_path, &synced);
    if (s) s = synced.sync();
    if (s) s = synced.close();
    new_dbt.reset();
    if (!s) return dbase::failed(s);
    items.push_back({dbt_path, new_dbt_path, ""});
  }
  // Once switched in, the packed file must be found held as the table was.
  if (Status s = dbase::lock_staged(t, new_dbf); !s) return dbase::failed(s);

  if (!mdx_path.empty()) {
    bool stopped = false;
    dbase::Progress quiet(nullptr, nullptr, 0);
    new_mdx = dbase::staged_path(mdx_path);
    ::unlink(new_mdx.c_str());
    staged.paths.push_back(new_mdx);
    // One tag's entries at a time: a pack holds the list of records kept
    // as well, and stays small.
    if (Status s = dbase::write_index(*t->dbf, dbase::header_table_name(t->dbf->path()), new_mdx, tags, &kept,
                                      quiet, nullptr, nullptr, nullptr, &stopped); !s)
      return dbase::failed(s);
    items.push_back({mdx_path, new_mdx, ""});
  }
  if (progress.stop(2 * count)) return D4_INTERRUPTED;
  if (Status s = dbase::commit_switch(staged.intent, items); !s) return dbase::failed_switch(t, staged.intent, s);
  staged.paths.clear();

  // The table on its new files.
  t->unposition();
  Status status;
  std::unique_ptr<dbase::DbfFile> dbf = dbase::DbfFile::open(dbf_path, &status);
  if (!dbf) return dbase::in_place_but_not_reopened(t, status);
  t->dbf = std::move(dbf);
  for (size_t i = 0; i < t->fields.size(); ++i) t->fields[i].field = &t->dbf->fields()[i];
  if (!dbt_path.empty()) {
    t->dbt = dbase::DbtFile::open(dbt_path, dbase::memo_layout_for(t->dbf->version()), &status);
    if (!t->dbt) return dbase::in_place_but_not_reopened(t, status);
  }
  dbase::order_writes(t);
  if (!mdx_path.empty()) {
    if (Status s = dbase::reopen_index(t, mdx_path, tags); !s) {
      t->index.reset();
      t->selected = nullptr;
      return dbase::in_place_but_not_reopened(t, s);
    }
    // The packed files are in place: without the stamp, the index is taken
    // as it is.
    if (Status s = dbase::stamp_index(t); !s) dbase::report(s.message());
  }
  return 0;
}

static int d4recount_body(D4DATA* t) {
  if (t == nullptr) return D4_ERROR;
  if (!dbase::ready(t, "recount")) return D4_ERROR;
  dbase::ChangeLock lock(t);
  if (lock.result() != 0) return lock.result();
  if (int r = dbase::settle(t); r != 0) return r;
  if (dbase::past_the_count(t).empty()) return 0;
  // With the open mark set, an open takes the whole records the file holds
  // and repairs the index: the table stands on its file afresh that way.
  {
    dbase::File file;
    if (Status s = dbase::File::open_existing(t->dbf->path(), &file); !s) return dbase::failed(s);
    const char one = 1;
    if (Status s = file.write_at(dbase::kDbfOpenMarkOffset, std::span<const char>(&one, 1)); !s)
      return dbase::failed(s);
    if (Status s = file.close(); !s) return dbase::failed(s);
  }
  // From here the mark stands for the change: the next open takes the
  // records in, should this one fail on the way; this open writes no more.
  auto unfinished = [t] {
    t->switch_pending = true;
    return D4_UNFINISHED;
  };
  if (Status s = dbase::reopen_files(t, true); !s) {
    dbase::report(s.message());
    return unfinished();
  }
  if (!dbase::settle_unclean(t)) return unfinished();
  dbase::remember_files(t);
  return 0;
}

static int uncounted_body(D4DATA* t, const char* work) {
  if (t == nullptr) return D4_ERROR;
  // Under the lock the table stands on its files as they are now.
  dbase::ChangeLock lock(t);
  if (lock.result() != 0) return lock.result();
  return dbase::refuse_past_the_count(t, work != nullptr && *work != 0 ? work : "the work");
}

// The entries of d4.h above, each through its guard (dbase/table/guard.h).
int d4recount(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4recount_body(t); });
}
int d4reindex_report(D4DATA* t, long* added, long* dropped) {
  return dbase::guard(t, D4_ERROR, [&] { return reindex_body(t, nullptr, added, dropped); });
}
int dbase::reindex_at_open(D4DATA* t, long* added, long* dropped) {
  const int rc = dbase::guard(t, D4_ERROR, [&] { return reindex_body(t, nullptr, added, dropped, /*at_open=*/true); });
  if (t != nullptr) t->repair_result = rc;
  return rc;
}
int d4reindex_tags(D4DATA* t, const T4TAG_INFO* tags) {
  return dbase::guard(t, D4_ERROR, [&] { return reindex_body(t, tags, nullptr, nullptr); });
}
int d4uncounted(D4DATA* t, const char* work) {
  return dbase::guard(t, D4_ERROR, [&] { return uncounted_body(t, work); });
}
int d4pack(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4pack_body(t); });
}
