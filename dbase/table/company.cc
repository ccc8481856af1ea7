// dbase/table/company.cc: the table's change lock (see company.h).
#include "dbase/table/company.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <span>
#include <thread>

#include "dbase/table/batch.h"
#include "dbase/table/data_stamp.h"
#include "dbase/table/journal.h"
#include "dbase/table/table.h"
#include "dbase/util/lock.h"
#include "dbase/util/report.h"
#include "dbase/util/switch.h"

namespace dbase {
namespace {

// What is left of a wait that ends at `deadline` (none once it has passed):
// a waiter that goes round waits only for the rest of its one wait.
LockWait left_until(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<LockWait>(deadline - std::chrono::steady_clock::now()), LockWait(0));
}

// Gives the locks back. `after_work`: the holder is done with its change,
// which may have been a switch that put new files under the table's names:
// opens still reading the old files learn it from the data file's counter
// (the old data file's, or this one's when only the index was replaced).
// Nobody else switches while the lock is held, so a switch is seen in the
// table's own files (a batch's and a pack's new data file, a reindex's new
// index), or, for a holder by d4lock whose caller may switch the files
// itself, in a name that no longer holds the locked file.
void release(D4DATA* t, bool after_work) {
  if (after_work && t->dbf && t->change_lock.held() && t->lock_dbf.writable()) {
    const bool by_caller = t->locked_by_caller;
    if (!t->lock_dbf.same_file(t->dbf->file()) || (by_caller && !t->lock_dbf.still_named())) {
      (void)move_change_counter(t->lock_dbf);
    } else if (t->lock_mdx.is_open() && (!t->index || !t->lock_mdx.same_file(t->index->file()) ||
                                         (by_caller && !t->lock_mdx.still_named()))) {
      // The counter's write changes the data file's time: the index's
      // stamp follows, so that the next open does not take it for another
      // program's change.
      if (t->dbf->move_counter().ok() && t->index) (void)stamp_index(t);
    }
  }
  t->staged_lock.release();
  t->index_lock.release();
  t->change_lock.release();
  t->locked_by_caller = false;
  (void)t->lock_staged.close();
  // The opens the locks are taken on stay for the next change: a look at
  // the name tells whether they still serve.
}

// Opens the files the locks are taken on, by the names the table has now,
// unless the opens kept from the last change are of those very files.
Status open_lock_files(D4DATA* t) {
  if (!t->lock_dbf.same_file(t->dbf->file()) || !t->lock_dbf.still_named()) {
    (void)t->lock_dbf.close();
    if (Status s = File::open_existing(t->dbf->path(), &t->lock_dbf); !s) return s;
  }
  if (!t->index || !t->index->writable()) {
    (void)t->lock_mdx.close();
  } else if (!t->lock_mdx.same_file(t->index->file())) {
    (void)t->lock_mdx.close();
    if (Status s = File::open_existing(t->index->path(), &t->lock_mdx); !s) return s;
  }
  return Status();
}

// Whether a name of the table's files holds another file than the one this
// open stands on: a switch put new files there.
bool files_replaced(const D4DATA* t) {
  return !t->dbf->file().still_named() || (t->dbt && !t->dbt->file().still_named()) ||
         (t->index && !t->index->file().still_named());
}

// Whether another program changed the table since this open looked: the
// data file's name holds another file (a switch), another writer of ours
// moved its counter, or it changed size or time (a program that keeps no
// counter). An open with writes of its own on their way is the data file's
// last writer.
bool moved(D4DATA* t) {
  if (!t->lock_dbf.same_file(t->dbf->file())) return true;
  if (t->dbf->marked()) return false;
  if (t->dbf->look().counter != t->dbf->counter()) return true;
  if (!t->seen_valid) return false;
  File::Stamp now;
  if (!t->dbf->file().stamp(&now)) return false;
  return now.size != t->seen.stamp.size || now.mtime_sec != t->seen.stamp.mtime_sec ||
         now.mtime_nsec != t->seen.stamp.mtime_nsec;
}

}  // namespace

namespace {
std::atomic<bool> g_company{true};
}  // namespace

bool in_company() { return g_company.load(std::memory_order_relaxed); }
void set_company(bool on) { g_company.store(on, std::memory_order_relaxed); }

void remember_files(D4DATA* t) {
  if (!t->dbf) return;
  t->seen_valid = t->dbf->file().stamp(&t->seen.stamp).ok();
}

int lock_for_change(D4DATA* t) {
  if (t->change_depth > 0) {
    ++t->change_depth;
    return 0;
  }
  // A read-only open takes no lock: whatever it tries to write fails anyway.
  if (!t->dbf->writable() || !in_company()) {
    t->change_depth = 1;
    return 0;
  }
  const LockWait wait(t->code != nullptr ? std::max<int32_t>(0, t->code->lock_wait) : 0);
  // Each round waits for the rest of the one wait: a holder that finds the
  // files replaced under it goes round again, as often as the wait allows.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int stalled = 0;  // files busy with a writer that was gone when asked
  // Files opened again below, without the lock, may be a mixture of the old
  // and the new when another program's switch was under way meanwhile (its
  // data file renamed in, its index not yet): once the lock is held, and
  // nobody can be switching, every one of them must still be named.
  bool reopened = false;
  for (int round = 0;; ++round) {
    const LockWait this_wait = left_until(deadline);
    if (round > 0 && this_wait.count() == 0) break;
    Status s = open_lock_files(t);
    if (s)
      s = HeldLock::take(t->lock_dbf.descriptor(), t->dbf->path(), kTableLock, LockKind::Exclusive, this_wait,
                         &t->change_lock);
    if (s && t->lock_mdx.is_open())
      s = HeldLock::take(t->lock_mdx.descriptor(), t->index->path(), std::span(&kIndexLock, 1),
                         LockKind::Exclusive, this_wait, &t->index_lock);
    if (!s) {
      release(t, false);
      report(s.message());
      return s.busy() ? D4_BUSY : D4_ERROR;
    }
    if (!moved(t) && !(reopened && files_replaced(t))) {
      t->change_depth = 1;
      return 0;
    }
    // The lock held is on files another program has since replaced, or the
    // table is not as this open last saw it: stand on the files as they are.
    release(t, false);
    if (t->dbf->marked()) {
      report(t->dbf->path() + ": another program replaced the table's files while this open had changes on "
                              "their way; they are not written");
      return D4_ERROR;
    }
    if (Status st = reopen_files(t); !st) {
      // Another writer took the lock between ours and the look, and is at
      // work on the files (or was, and has just let go): its turn first.
      // One that stopped half way is for the next open to repair.
      if (st.busy() && (table_held(t->dbf->path()) || ++stalled < 3)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      report(st.message());
      return D4_ERROR;
    }
    reopened = true;
    remember_files(t);
  }
  report(t->dbf->path() + ": in use by another program");
  return D4_BUSY;
}

Status lock_staged(D4DATA* t, const std::string& staged_dbf) {
  if (t->change_depth == 0 || !t->lock_dbf.is_open()) return Status();  // no lock held: nothing to extend
  t->staged_lock.release();
  (void)t->lock_staged.close();
  if (Status s = File::open_existing(staged_dbf, &t->lock_staged); !s) return s;
  // Nobody else knows the file yet: it is free.
  return HeldLock::take(t->lock_staged.descriptor(), staged_dbf, kTableLock, LockKind::Exclusive, LockWait(0),
                        &t->staged_lock);
}

int lock_for_recovery(C4CODE* code, const std::string& dbf_path, bool recorded, File* lock_file, HeldLock* lock) {
  const LockWait wait(recorded && code != nullptr ? std::max<int32_t>(0, code->lock_wait) : 0);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (int round = 0;; ++round) {
    const LockWait left = left_until(deadline);
    if (round > 0 && left.count() == 0) break;
    if (Status s = File::open_existing(dbf_path, lock_file); !s) return 1;  // no data file: nobody holds it
    if (!lock_file->writable()) return 1;  // read-only: nothing here can be written, nor raced
    Status s = HeldLock::take(lock_file->descriptor(), dbf_path, kTableLock, LockKind::Exclusive,
                              left, lock);
    if (!s) {
      (void)lock_file->close();
      if (s.busy() && !recorded) return 0;
      report(s.message());
      // The open that waited says why it gives up: the table is busy.
      if (s.busy() && code != nullptr) code->open_result = D4_BUSY;
      return -1;
    }
    // A switch may have put another file under the name while we waited.
    if (lock_file->still_named()) return 1;
    lock->release();
    (void)lock_file->close();
  }
  report(dbf_path + ": in use by another program");
  if (code != nullptr) code->open_result = D4_BUSY;
  return -1;
}

int hold_named(C4CODE* code, const std::string& path, LockKind kind, File* file, HeldLock* lock) {
  const LockWait wait(code != nullptr ? std::max<int32_t>(0, code->lock_wait) : 0);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (int round = 0;; ++round) {
    const LockWait left = left_until(deadline);
    if (round > 0 && left.count() == 0) break;
    Status s = File::open_existing(path, file);
    if (s && kind == LockKind::Exclusive && !file->writable()) s = Status::error(path + ": file is read-only");
    if (s) s = HeldLock::take(file->descriptor(), path, kTableLock, kind, left, lock);
    if (!s) {
      (void)file->close();
      report(s.message());
      return s.busy() ? D4_BUSY : D4_ERROR;
    }
    // A switch may have put another file under the name while we waited.
    if (file->still_named()) return 0;
    lock->release();
    (void)file->close();
  }
  report(path + ": in use by another program");
  return D4_BUSY;
}

void adopt_change_lock(D4DATA* t, File file, HeldLock lock) {
  t->lock_dbf = std::move(file);
  t->change_lock = std::move(lock);
  t->change_depth = 1;
}

bool writer_at_work(const DbfFile& dbf) {
  return dbf.look().marked && lock_busy(dbf.file().descriptor(), kHeaderLock, LockKind::Shared);
}

bool table_held(const std::string& path) {
  File named;
  return File::open_existing(path, &named) && lock_busy(named.descriptor(), kHeaderLock, LockKind::Shared);
}

bool wait_for_writer(const DbfFile& dbf, std::chrono::steady_clock::time_point deadline) {
  while (writer_at_work(dbf) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return writer_at_work(dbf);
}

std::chrono::steady_clock::time_point wait_deadline(const C4CODE* code) {
  const LockWait wait(code != nullptr ? std::max<int32_t>(0, code->lock_wait) : 0);
  return std::chrono::steady_clock::now() + wait;
}

std::chrono::steady_clock::time_point wait_deadline(const D4DATA* t) { return wait_deadline(t->code); }

namespace {

// A pause between two looks at a table another program is changing: short
// at first (most changes take well under a millisecond), longer later.
void pause(int round) {
  std::this_thread::sleep_for(std::chrono::microseconds(round < 10 ? 100 : 2000));
}


}  // namespace

int catch_up(D4DATA* t, std::chrono::steady_clock::time_point deadline, bool reload) {
  for (int round = 0;; ++round) {
    if (round > 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        report(t->dbf->path() + ": in use by another program");
        return D4_BUSY;
      }
      pause(round);
    }
    const DbfFile::View now = t->dbf->look();
    if (now.marked && now.counter != t->dbf->counter()) {
      // A mark this open does not know of: a writer at work holds the lock.
      if (lock_busy(t->dbf->file().descriptor(), kHeaderLock, LockKind::Shared)) continue;
      // Nobody holds it, yet the mark is still that one: a writer stopped
      // half way (or wrote without the index it keeps). The writer takes
      // its mark away before it lets the lock go, so a look after the lock
      // was free tells the two apart.
      const DbfFile::View again = t->dbf->look();
      if (again.marked && again.counter == now.counter) {
        report(t->dbf->path() + ": another program stopped in the middle of a change to the table; open it "
                                "again to have it repaired");
        return D4_ERROR;
      }
      continue;
    }
    // A journal beside the table: a change is being written in place (its
    // writer holds the lock), or was left half done (the next open that
    // may write puts it back).
    if (journal_present(t->dbf->path())) {
      // The lock of the file the name holds now: this open's may be one a
      // switch has since replaced.
      File named;
      if (!File::open_existing(t->dbf->path(), &named) ||
          lock_busy(named.descriptor(), kHeaderLock, LockKind::Shared))
        continue;
      if (journal_present(t->dbf->path())) {
        report(t->dbf->path() + ": another program stopped in the middle of a change to the table; open it "
                                "again to have it repaired");
        return D4_ERROR;
      }
      continue;
    }
    const bool replaced = files_replaced(t);
    if (!replaced && now.counter == t->dbf->counter()) {
      if (!reload) return 0;
      if (t->recno > 0 && static_cast<uint32_t>(t->recno) <= t->dbf->record_count()) {
        if (Status s = t->dbf->read_record(static_cast<uint32_t>(t->recno), t->stored); !s) {
          t->unposition();
          report(s.message());
          return D4_ERROR;
        }
        t->record = t->stored;
      } else if (t->recno > 0) {
        t->unposition();
      }
      return 0;
    }
    // Another program's switch is under way while its record stands: the
    // names hold a mixture of old and new files until it is gone.
    if (switch_recorded(intent_path(without_extension(t->dbf->path())))) continue;
    if (Status s = reopen_files(t); !s) {
      if (s.busy()) continue;  // a writer began on the files meanwhile
      report(s.message());
      return D4_ERROR;
    }
    // Whole only when no switch began while the files were opened again.
    if (files_replaced(t) || switch_recorded(intent_path(without_extension(t->dbf->path())))) continue;
    remember_files(t);
    reload = false;  // reopen_files read the current record again
    if (t->dbf->current()) return 0;
  }
}

int begin_session(D4DATA* t) {
  if (t->session_locked) return 0;
  const int r = lock_for_change(t);
  if (r == 0) t->session_locked = true;
  return r;
}

void end_session(D4DATA* t) {
  if (!t->session_locked) return;
  t->session_locked = false;
  // The flush that ends a session has just noted the data file (its stamp).
  unlock_after_change(t, false);
}

void unlock_all(D4DATA* t) {
  if (t->change_depth == 0) return;
  t->change_depth = 0;
  t->session_locked = false;
  if (t->dbf) release(t, true);
}

void unlock_after_change(D4DATA* t, bool remember) {
  if (t->change_depth == 0 || --t->change_depth > 0) return;
  if (remember) remember_files(t);
  release(t, true);
}

}  // namespace dbase
