// dbase/table/batch.cc: all-or-nothing batches (d4begin, d4commit, d4rollback) and
// the recovery a table's open runs first. A batch first holds its changes in
// memory, on overlays of the table's files (dbase/util/overlay.h), and
// d4commit writes them in place through a journal (dbase/table/journal.h).
// One that outgrows that (FORMAT.md 6.4) copies the table's files aside
// under their staged names and moves the table onto the copies; every
// change then goes to them, and d4commit switches them in through
// commit_switch (dbase/util/switch.h). Either way the table's own files are
// not written while the batch is open, so a rollback, a close, a failure or a
// kill leaves them as they were.
#include "dbase/table/batch.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbase/table/current_record.h"
#include "dbase/table/data_stamp.h"
#include "dbase/table/journal.h"
#include "dbase/table/write_order.h"
#include "dbase/util/report.h"
#include "dbase/util/switch.h"
#include "dbase/table/company.h"
#include "dbase/table/guard.h"
#include "dbase/table/table.h"
#include "dos/ascii.h"
#include "dos/path.h"

namespace dbase {
namespace {

constexpr size_t kCopyChunk = 1 << 20;

// The intent file of the table whose data file is at `dbf_path`: beside it,
// named after it without its extension.
std::string intent_of(const std::string& dbf_path) { return intent_path(without_extension(dbf_path)); }

// Copies `from` to the new file `to`, flushed to disk; `to` is the guard
// `made`'s. A file of that name is a stray of an earlier batch (no table
// uses the name) and goes first.
Status copy_file(const std::string& from, const std::string& to, NewFiles& made) {
  File in, out;
  if (Status st = File::open_existing(from, &in); !st) return st;
  ::unlink(to.c_str());
  if (Status st = made.create(to, &out); !st) return st;
  uint64_t size = 0;
  Status st = in.size(&size);
  std::vector<char> chunk;
  for (uint64_t at = 0; st && at < size; at += chunk.size()) {
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(kCopyChunk, size - at)));
    st = in.read_at(at, chunk);
    if (st) st = out.write_at(at, chunk);
  }
  if (st) st = out.sync();
  if (Status closed = out.close(); st && !closed) st = closed;
  if (!st) ::unlink(to.c_str());
  return st;
}

// The three files a table stands on, opened together.
struct Files {
  std::unique_ptr<DbfFile> dbf;
  std::unique_ptr<DbtFile> dbt;
  std::unique_ptr<MdxFile> index;
};

// Opens the data file, and the memo file and index when `dbt` and `mdx` name
// them ("" for none). All or nothing.
Status open_files(const std::string& dbf, const std::string& dbt, const std::string& mdx, Files* out) {
  Status st;
  Files files;
  files.dbf = DbfFile::open(dbf, &st);
  if (!files.dbf) return st;
  if (!dbt.empty() && !(files.dbt = DbtFile::open(dbt, memo_layout_for(files.dbf->version()), &st)))
    return st;
  if (!mdx.empty() && !(files.index = MdxFile::open(mdx, &st))) return st;
  *out = std::move(files);
  return Status();
}

// Puts the table on `files`, keeping its record buffer and position. The
// files it stood on are dropped without writing: callers flush them first
// when their changes are to be kept.
void install(D4DATA* t, Files files) {
  t->dbf = std::move(files.dbf);
  t->dbt = std::move(files.dbt);
  t->index = std::move(files.index);
  if (t->dbf)
    for (size_t i = 0; i < t->fields.size(); ++i) t->fields[i].field = &t->dbf->fields()[i];
  order_writes(t);
  t->cursor_valid = false;  // its path named blocks of the other index
}

// The paths the table's files would have after its batch: each target in
// place of its copy.
Status open_targets(D4DATA* t, Files* out) {
  std::string dbf, dbt, mdx;
  for (const Replacement& r : t->batch) {
    if (r.staged == t->dbf->path()) dbf = r.target;
    if (t->dbt && r.staged == t->dbt->path()) dbt = r.target;
    if (t->index && r.staged == t->index->path()) mdx = r.target;
  }
  return open_files(dbf, dbt, mdx, out);
}

void remove_copies(const std::vector<Replacement>& batch) {
  for (const Replacement& r : batch) ::unlink(r.staged.c_str());
}

// A commit or rollback needs an open batch; false, reported, without one.
bool has_batch(D4DATA* t) {
  if (!t->batch.empty() || t->staging) return true;
  report(t->dbf->path() + ": no batch is open");
  return false;
}


// The files of the table, as they stand (null for one it lacks).
std::array<File*, 3> files_of(D4DATA* t) {
  return {&t->dbf->file(), t->dbt ? &t->dbt->file() : nullptr, t->index ? &t->index->file() : nullptr};
}

// The table on fresh opens of the files it stands on, positioned on no
// record: after its changes were written in place or dropped, nothing the
// old opens kept in memory holds. False, reported, when they cannot be
// opened (the old ones stay: they are opens of the same files).
bool reinstall(D4DATA* t) {
  Files files;
  if (Status st = open_files(t->dbf->path(), t->dbt ? t->dbt->path() : "", t->index ? t->index->path() : "", &files);
      !st) {
    report(st.message());
    t->unposition();
    return false;
  }
  install(t, std::move(files));
  t->unposition();
  return true;
}

// Drops the changes a journalled batch holds in memory: the files are as
// they were.
void drop_staging(D4DATA* t) {
  for (File* f : files_of(t))
    if (f != nullptr) f->take_overlay().reset();
  t->staging.reset();
}

// The budget of a journalled batch (FORMAT.md 6.4): the root's
// journal_kib, and no more than a quarter of the table once that is above
// 256 KiB; 0 when the batch should copy the table aside from the start.
uint64_t journal_budget(D4DATA* t) {
  if (t->code == nullptr || t->code->journal_kib <= 0 || !in_company()) return 0;
  constexpr uint64_t kFloor = 256 * 1024;
  uint64_t total = 0;
  for (File* f : files_of(t)) {
    uint64_t size = 0;
    if (f != nullptr && f->size(&size)) total += size;
  }
  return std::min<uint64_t>(uint64_t(t->code->journal_kib) * 1024, std::max(kFloor, total / 4));
}

// d4commit of a journalled batch: everything pending reaches the
// overlays, then the files through the journal. A batch that outgrows its
// budget on the way is committed as a copy (*spilled).
int commit_in_place(D4DATA* t, bool* spilled) {
  *spilled = false;
  struct Unlock {
    D4DATA* t;
    bool keep = false;
    ~Unlock() {
      if (!keep) unlock_after_change(t);
    }
  } unlock{t};
  Status st = flush_in_order(t);
  if (!t->staging) {
    unlock.keep = true;
    *spilled = true;
    return 0;
  }
  // A batch that changed nothing writes nothing.
  bool changed = false;
  for (File* f : files_of(t))
    if (f != nullptr && f->overlay() != nullptr && !f->overlay()->pages().empty()) changed = true;
  if (st && !changed) {
    drop_staging(t);
    t->unposition();
    return D4_SUCCESS;
  }
  // The data file's header goes with every change: its mark and counter.
  t->staging->limit = UINT64_MAX;
  char head[kDbfHeaderSize];
  if (st) st = t->dbf->file().read_at(0, head);
  if (st) st = t->dbf->file().write_at(0, head);
  if (!st) {
    report(st.message() + " (the batch was rolled back)");
    drop_staging(t);
    reinstall(t);
    return D4_ERROR;
  }
  std::array<InPlace, 3> files;
  const std::array<File*, 3> opened = files_of(t);
  for (size_t i = 0; i < 3; ++i) {
    files[i].file = opened[i];
    if (opened[i] != nullptr) files[i].changes = opened[i]->take_overlay();
  }
  t->staging.reset();
  Status why;
  const Applied applied = write_in_place(journal_path(without_extension(t->dbf->path())), files, &why);
  files = {};
  if (applied == Applied::kDone) {
    // The index and the memo file hold in memory what their files now hold;
    // the data file's open is made afresh (its mark and counter moved under
    // it), positioned on no record as after a commit on copies.
    Status status;
    if (std::unique_ptr<DbfFile> dbf = DbfFile::open(t->dbf->path(), &status)) {
      t->dbf = std::move(dbf);
      for (size_t i = 0; i < t->fields.size(); ++i) t->fields[i].field = &t->dbf->fields()[i];
      order_writes(t);
    } else {
      report(status.message());
    }
    t->unposition();
    // The index remembers the data file as the change left it.
    if (Status s = stamp_index(t); !s) report(s.message());
    return D4_SUCCESS;
  }
  reinstall(t);
  if (applied == Applied::kUndone) {
    report(why.message() + " (the batch was rolled back)");
    return D4_ERROR;
  }
  report(why.message() + " (the table's next open puts it back as it was)");
  t->switch_pending = true;
  return D4_UNFINISHED;
}

}  // namespace

Status spill_batch(D4DATA* t) {
  if (!t->staging) return Status();
  std::vector<Replacement> batch;
  std::vector<File*> files;
  for (File* f : files_of(t))
    if (f != nullptr) {
      batch.push_back({f->path(), staged_path(f->path()), ""});
      files.push_back(f);
    }
  NewFiles made;  // the copies, until the table stands on them
  std::vector<File> copies(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    ::unlink(batch[i].staged.c_str());  // a stray of an earlier batch: no table uses the name
    if (Status s = files[i]->copy_to(batch[i].staged, made); !s) return s;
    if (Status s = File::open_existing(batch[i].staged, &copies[i]); !s) return s;
  }
  if (Status s = lock_staged(t, batch[0].staged); !s) return s;
  made.keep();
  // Each open goes over to its copy; what it held in memory is in the copy.
  for (size_t i = 0; i < files.size(); ++i) *files[i] = std::move(copies[i]);
  t->staging.reset();
  t->batch = std::move(batch);
  return Status();
}

bool recover_table(C4CODE* code, const std::string& dos_name) {
  for (D4DATA* t = code->open_tables; t != nullptr; t = t->next)
    if ((!t->batch.empty() || t->staging) && dos::ascii_iequal(dos::host_path(t->name), dos::host_path(dos_name)))
      return true;
  if (!recover_journal(code, dos_name)) return false;
  std::string intent = dos::find_existing(dos_name + ".switch~").value_or(intent_path(dos::host_path(dos_name)));
  const bool recorded = switch_recorded(intent);
  if (!recorded && !has_staged_files(intent)) return true;
  // What a switch left is touched only under the table's change lock: the
  // staged files of a live writer are its own.
  File lock_file;
  HeldLock lock;
  if (std::optional<std::string> dbf = dos::find_existing(dos_name + ".DBF")) {
    const int go_on = lock_for_recovery(code, *dbf, recorded, &lock_file, &lock);
    if (go_on < 0) return false;
    if (go_on == 0) return true;
  }
  bool found = false;
  Status st = recover_switch(intent, &found);
  if (!st) {
    report(st.message() + " (the table is not opened until its switch can be finished)");
    return false;
  }
  if (found) report(intent + ": finished the switch of the table's files that an interrupted run had recorded");
  return true;
}

namespace {

// Whether `files` lay out records and keys as the table's open does: the
// record buffer, the columns' places and the compiled keys all stay valid
// only then. A restructure may keep the record length and the number of
// columns and tags while it moves, retypes or renames them.
bool same_shape(const D4DATA& t, const Files& files) {
  const std::vector<DbfField>& now = files.dbf->fields();
  const std::vector<DbfField>& was = t.dbf->fields();
  if (now.size() != t.fields.size() || now.size() != was.size() ||
      files.dbf->record_length() != t.dbf->record_length())
    return false;
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i].name != was[i].name || now[i].type != was[i].type || now[i].len != was[i].len ||
        now[i].dec != was[i].dec || now[i].offset != was[i].offset)
      return false;
  const size_t tags = files.index ? files.index->tag_count() : 0;
  if (tags != t.tags.size() || tags != (t.index ? t.index->tag_count() : 0)) return false;
  for (size_t i = 0; i < tags; ++i) {
    const TagDef& a = files.index->tag(i);
    const TagDef& b = t.index->tag(i);
    if (a.name != b.name || a.expression != b.expression || a.filter != b.filter || a.type != b.type ||
        a.key_len != b.key_len || a.unique != b.unique || a.descending != b.descending)
      return false;
  }
  return true;
}

}  // namespace

Status reopen_files(D4DATA* t, bool unfinished_too) {
  Files files;
  if (Status st = open_files(t->dbf->path(), t->dbt ? t->dbt->path() : "", t->index ? t->index->path() : "", &files);
      !st) {
    // Files that fail to open while another writer is at work on them in
    // place (a header that counts records not yet written) are busy, not
    // damaged: they open once it is done.
    if (table_held(t->dbf->path()) || journal_present(t->dbf->path())) return Status::busy(st.message());
    return st;
  }
  if (!same_shape(*t, files))
    return Status::error(t->dbf->path() + ": another program changed the table's columns or tags; open it again");
  // Left in the middle of a change: the repair at open checks its index
  // first, which this open cannot do on the fly. Closed unwritten, so the
  // mark stays for that open.
  if (files.dbf->opened_unclean() && !unfinished_too)
    return Status::busy(t->dbf->path() + ": another program stopped in the middle of a change to the table; "
                                          "open it again to have it repaired");
  const long recno = t->recno;
  const bool changed = t->positioned() && t->record != t->stored;
  // A change of the current record not yet written goes on to the new files
  // only onto the very record it was made on: one that another program
  // changed meanwhile, moved (a pack renumbers) or took away would be
  // written over, or lost without a word.
  std::vector<char> was;
  if (changed) was = t->stored;
  install(t, std::move(files));
  t->cursor_valid = false;
  if (recno > 0 && static_cast<uint32_t>(recno) <= t->dbf->record_count()) {
    if (Status st = t->dbf->read_record(static_cast<uint32_t>(recno), t->stored); !st) {
      t->unposition();
      return st;
    }
    if (changed && t->stored != was) {
      t->record = t->stored;
      return Status::error(t->dbf->path() + ": record " + std::to_string(recno) +
                           " was changed by another program after this open read it; this open's change of it "
                           "is not written");
    }
    if (!changed) t->record = t->stored;
  } else if (changed) {
    t->unposition();
    return Status::error(t->dbf->path() + ": record " + std::to_string(recno) +
                         " was taken away by another program after this open read it; this open's change of it "
                         "is not written");
  } else {
    // On no record, or on one the table no longer has: the buffer stays as
    // it is (an append is about to take it).
    t->recno = 0;
    t->at_eof = t->at_bof = false;
  }
  return Status();
}

bool discard_batch(D4DATA* t, bool reopen) {
  if (t->staging) {
    t->deferring = false;
    drop_staging(t);
    const bool ok = !reopen || reinstall(t);
    if (!reopen) install(t, Files{});
    unlock_after_change(t);
    return ok;
  }
  if (t->batch.empty()) return true;
  t->deferring = false;
  struct Unlock {
    D4DATA* t;
    ~Unlock() { unlock_after_change(t); }
  } unlock{t};
  if (reopen) {
    Files files;
    if (Status st = open_targets(t, &files); !st) {
      report(st.message() + " (the batch stays open)");
      return false;
    }
    install(t, std::move(files));
    t->unposition();
  } else {
    install(t, Files{});
  }
  remove_copies(t->batch);
  t->batch.clear();
  return true;
}

}  // namespace dbase

using dbase::Replacement;
using dbase::Status;

static int d4begin_body(D4DATA* t) {
  if (t == nullptr || !t->dbf) return D4_ERROR;
  if (!t->batch.empty() || t->staging) {
    dbase::report(t->dbf->path() + ": a batch is already open");
    return D4_ERROR;
  }
  if (!dbase::takes_changes(t)) return D4_ERROR;
  // Held from here to the commit or rollback: no other writer's change can
  // fall between the copies and the switch.
  if (int r = dbase::lock_for_change(t); r != 0) return r;
  struct Unlock {
    D4DATA* t;
    bool keep = false;
    ~Unlock() {
      if (!keep) dbase::unlock_after_change(t);
    }
  } unlock{t};
  // A change of the current record made before the batch is the table's own.
  if (int r = dbase::write_back(t); r != 0) return r;
  if (Status st = dbase::flush_in_order(t); !st) {
    dbase::report(st.message());
    return D4_ERROR;
  }
  // A batch small enough holds its changes in memory until d4commit writes
  // them in place; it copies the table aside when it outgrows them.
  if (const uint64_t budget = dbase::journal_budget(t); budget > 0) {
    auto staging = std::make_shared<dbase::OverlayBudget>();
    staging->limit = budget;
    staging->full = [t] { return dbase::spill_batch(t); };
    for (dbase::File* f : dbase::files_of(t))
      if (f != nullptr) f->stage(staging);
    t->staging = std::move(staging);
    unlock.keep = true;  // the batch's until it ends
    return D4_SUCCESS;
  }
  std::vector<Replacement> batch;
  batch.push_back({t->dbf->path(), dbase::staged_path(t->dbf->path()), ""});
  if (t->dbt) batch.push_back({t->dbt->path(), dbase::staged_path(t->dbt->path()), ""});
  if (t->index) batch.push_back({t->index->path(), dbase::staged_path(t->index->path()), ""});
  dbase::NewFiles made;  // the copies, until the table stands on them
  for (size_t i = 0; i < batch.size(); ++i) {
    if (Status st = dbase::copy_file(batch[i].target, batch[i].staged, made); !st) {
      dbase::remove_copies(std::vector<Replacement>(batch.begin(), batch.begin() + static_cast<long>(i)));
      dbase::report(st.message() + " (no batch was begun)");
      return D4_ERROR;
    }
  }
  dbase::Files files;
  Status st = dbase::open_files(batch[0].staged, t->dbt ? dbase::staged_path(t->dbt->path()) : "",
                                t->index ? dbase::staged_path(t->index->path()) : "", &files);
  if (!st) {
    dbase::remove_copies(batch);
    dbase::report(st.message() + " (no batch was begun)");
    return D4_ERROR;
  }
  // The table's own files were flushed above: dropping them loses nothing.
  // Once switched in, the copy must be found held as the table was.
  if (Status st = dbase::lock_staged(t, batch[0].staged); !st) {
    dbase::remove_copies(batch);
    dbase::report(st.message() + " (no batch was begun)");
    return D4_ERROR;
  }
  t->batch = std::move(batch);
  made.keep();
  dbase::install(t, std::move(files));
  unlock.keep = true;  // the batch's until it ends
  return D4_SUCCESS;
}

static int d4commit_body(D4DATA* t) {
  if (t == nullptr || !t->dbf || !dbase::has_batch(t)) return D4_ERROR;
  // A change of the current record belongs to the batch, and so do the
  // keys of records appended with their keys deferred.
  if (int r = dbase::write_back(t); r != 0) return r;
  if (int r = dbase::settle_deferred(t); r != 0) return r;
  if (t->staging) {
    bool spilled = false;
    const int r = dbase::commit_in_place(t, &spilled);
    if (!spilled) return r;
  }
  const std::string intent = dbase::intent_of(t->batch[0].target);
  Status st = dbase::flush_in_order(t);
  if (st) st = dbase::commit_switch(intent, t->batch);
  if (!st) {
    if (dbase::switch_recorded(intent)) {
      // Recorded but not finished: the table's next open finishes it, with
      // the copies that are still staged. This open writes no more.
      t->batch.clear();
      dbase::unlock_after_change(t);
      return dbase::failed_switch(t, intent, st);
    }
    dbase::report(st.message() + " (the batch was rolled back)");
    dbase::discard_batch(t, true);
    return D4_ERROR;
  }
  // The copies are the table's files now, under their real names.
  dbase::Files files;
  // When they cannot be opened again, the handles held stand on the same
  // files, renamed: keep them.
  if (dbase::open_targets(t, &files)) dbase::install(t, std::move(files));
  // The index remembers the data file as it stands now, also when the
  // batch changed nothing (the copy has a time of its own).
  if (Status s = dbase::stamp_index(t); !s) dbase::report(s.message());
  t->unposition();
  t->batch.clear();
  dbase::unlock_after_change(t);
  return D4_SUCCESS;
}

static int d4rollback_body(D4DATA* t) {
  if (t == nullptr || !t->dbf || !dbase::has_batch(t)) return D4_ERROR;
  return dbase::discard_batch(t, true) ? D4_SUCCESS : D4_ERROR;
}

static int d4lock_body(D4DATA* t) {
  if (t == nullptr || !t->dbf) return D4_ERROR;
  const int r = dbase::lock_for_change(t);
  if (r == 0) t->locked_by_caller = true;
  return r;
}

static int d4unlock_body(D4DATA* t) {
  if (t == nullptr || !t->dbf || t->change_depth == 0) return D4_ERROR;
  dbase::unlock_after_change(t);
  return 0;
}

// The entries of d4.h above, each through its guard (dbase/table/guard.h).
int d4lock(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4lock_body(t); });
}
int d4unlock(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4unlock_body(t); });
}
int d4begin(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4begin_body(t); });
}
int d4commit(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4commit_body(t); });
}
int d4rollback(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return d4rollback_body(t); });
}
