// dbase/table/company.cc: the table's change lock (see company.h).
#include "dbase/table/company.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "dbase/table/batch.h"
#include "dbase/table/table.h"
#include "dbase/util/lock.h"
#include "dbase/util/report.h"

namespace dbase {
namespace {

// What is left of a wait that ends at `deadline` (none once it has passed):
// a waiter that goes round waits only for the rest of its one wait.
LockWait left_until(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<LockWait>(deadline - std::chrono::steady_clock::now()), LockWait(0));
}

void release(D4DATA* t) {
  t->staged_lock.release();
  t->index_lock.release();
  t->change_lock.release();
  (void)t->lock_staged.close();
  (void)t->lock_mdx.close();
  (void)t->lock_dbf.close();
}

// Opens the files the locks are taken on, by the names the table has now.
Status open_lock_files(D4DATA* t) {
  if (Status s = File::open_existing(t->dbf->path(), &t->lock_dbf); !s) return s;
  if (t->index && t->index->writable())
    if (Status s = File::open_existing(t->index->path(), &t->lock_mdx); !s) return s;
  return Status();
}

// Whether another program changed the table since this open looked: a
// switch put new files under its names, or the data file itself moved. An
// open with writes of its own on their way is the data file's last writer.
bool moved(D4DATA* t) {
  if (!t->lock_dbf.still_named() || !t->dbf->file().still_named() ||
      (t->dbt && !t->dbt->file().still_named()) || (t->index && !t->index->file().still_named()))
    return true;
  if (!t->seen_valid || t->dbf->marked()) return false;
  DbfFile::Identity now;
  if (!t->dbf->identity(&now)) return false;
  return !(now == t->seen);
}

}  // namespace

void remember_files(D4DATA* t) {
  if (!t->dbf) return;
  t->seen_valid = t->dbf->identity(&t->seen).ok();
}

int lock_for_change(D4DATA* t) {
  if (t->change_depth > 0) {
    ++t->change_depth;
    return 0;
  }
  // A read-only open takes no lock: whatever it tries to write fails anyway.
  if (!t->dbf->writable()) {
    t->change_depth = 1;
    return 0;
  }
  const LockWait wait(t->code != nullptr ? std::max<int32_t>(0, t->code->lock_wait) : 0);
  // Each round waits for the rest of the one wait: a holder that finds the
  // files replaced under it goes round again, as often as the wait allows.
  const auto deadline = std::chrono::steady_clock::now() + wait;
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
      release(t);
      report(s.message());
      return s.busy() ? D4_BUSY : D4_ERROR;
    }
    if (!moved(t)) {
      t->change_depth = 1;
      return 0;
    }
    // The lock held is on files another program has since replaced, or the
    // table is not as this open last saw it: stand on the files as they are.
    release(t);
    if (t->dbf->marked()) {
      report(t->dbf->path() + ": another program replaced the table's files while this open had changes on "
                              "their way; they are not written");
      return D4_ERROR;
    }
    if (Status st = reopen_files(t); !st) {
      report(st.message());
      return D4_ERROR;
    }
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
      return -1;
    }
    // A switch may have put another file under the name while we waited.
    if (lock_file->still_named()) return 1;
    lock->release();
    (void)lock_file->close();
  }
  report(dbf_path + ": in use by another program");
  return -1;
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
  unlock_after_change(t);
}

void unlock_after_change(D4DATA* t) {
  if (t->change_depth == 0 || --t->change_depth > 0) return;
  remember_files(t);
  release(t);
}

}  // namespace dbase
