// dbase/table/company.h: a table among other programs that change it. A
// batch and a rebuild each hold the table's change lock from their first
// step to their switch: exclusive, at the byte ranges other xBase programs
// lock (dbase/util/lock.h), so that two of our writers, or ours and
// another library's, take turns instead of writing between each other's
// steps. Before it changes anything, the holder puts the table on its files
// as they are now, when another program changed them since this open last
// looked. The protocol is in FORMAT.md ("Tables in company").
#pragma once

#include <chrono>
#include <string>

#include "dbase/d4.h"
#include "dbase/format/dbf.h"
#include "dbase/util/file.h"
#include "dbase/util/lock.h"
#include "dbase/util/status.h"

namespace dbase {

// Whether the engine keeps company: locks, the look at other programs'
// changes before and after each read, the data file's stamp in the index.
// On unless turned off; only a benchmark turns it off, to measure what it
// costs. A program without it must be alone with its tables.
bool in_company();
void set_company(bool on);

// Takes the table's change lock (nested calls count), waiting up to the
// root's lock_wait. 0; D4_BUSY, reported, when another program holds the
// table past the wait; D4_ERROR, reported, when the files cannot be locked or
// opened again. Nothing of the table is changed by a refusal.
int lock_for_change(D4DATA* t);

// Takes the change lock on a new data file staged to replace the table's as
// well (its copy in a batch, the packed file): once it is switched in, an
// open that comes upon the switch finds it held too, and waits.
Status lock_staged(D4DATA* t, const std::string& staged_dbf);

// Before an open finishes a switch that a run recorded, or removes staged
// files no record names, it takes the table's change lock: another live
// program may be staging or switching those very files. Staged files of a
// holder are left alone; a recorded switch is waited for up to the root's
// lock_wait. 1: go on and recover; 0: leave them (a live holder); -1,
// reported: the table cannot be opened now (busy, or cannot be locked).
int lock_for_recovery(C4CODE* code, const std::string& dbf_path, bool recorded, File* lock_file,
                      HeldLock* lock);

// Gives the lock back when the outermost holder is done, noting the data
// file as it is then (unless `remember` is false: the caller just did).
void unlock_after_change(D4DATA* t, bool remember = true);

// At close: gives back whatever lock the table still holds (a d4lock never
// undone), as the last holder's unlock does.
void unlock_all(D4DATA* t);

// A change outside a batch (an append, the write-back of a record, a memo
// stored) holds the lock from its session's first write until the flush
// that writes everything (d4flush, d4close): begin_session takes it once
// per session, end_session gives it back.
int begin_session(D4DATA* t);
void end_session(D4DATA* t);

// What this open saw of the data file when it last looked (at open and when
// it gave the lock back), for lock_for_change to tell another program's
// change from none.
void remember_files(D4DATA* t);

// Takes `kind` of the table's lock on the data file `path` names now (after
// a switch, the new one: it goes round while the name moves), opening it as
// *file, waiting up to the root's lock_wait. 0; D4_BUSY or D4_ERROR,
// reported; nothing is held after a refusal.
int hold_named(C4CODE* code, const std::string& path, LockKind kind, File* file, HeldLock* lock);

// An exclusive hold that an open took before it read the files (hold_named)
// becomes the table's change lock, as if lock_for_change had taken it.
void adopt_change_lock(D4DATA* t, File file, HeldLock lock);

// Whether a writer of ours is between its first write and its last on the
// data file: its mark is on and somebody holds the table's lock.
bool writer_at_work(const DbfFile& dbf);

// Whether somebody holds the table's lock on the data file the name `path`
// holds now (which may be another file than an open's, after a switch).
bool table_held(const std::string& path);

// Waits while a writer of ours is at work on `dbf` (writer_at_work), up to
// `deadline`. Whether it still is.
bool wait_for_writer(const DbfFile& dbf, std::chrono::steady_clock::time_point deadline);

// When a wait that starts now for a table ends: the root's lock_wait on.
std::chrono::steady_clock::time_point wait_deadline(const C4CODE* code);
std::chrono::steady_clock::time_point wait_deadline(const D4DATA* t);

// Puts the table on its files as they are now when another program changed
// them since this open looked (new files under its names, or its data
// file's counter moved), waiting while a writer is at work or a switch is
// under way, up to `deadline`. With `reload`, the current record is read
// again also when nothing moved (a move that began before is being done
// again). Takes no lock. 0; D4_BUSY, reported, past the deadline; D4_ERROR,
// reported, when another program left the table in the middle of a change
// (the next open repairs it) or the files cannot be opened again.
int catch_up(D4DATA* t, std::chrono::steady_clock::time_point deadline, bool reload);

// The change lock for the length of a scope (a rebuild).
class ChangeLock {
 public:
  explicit ChangeLock(D4DATA* t) : t_(t), result_(lock_for_change(t)) {}
  ~ChangeLock() {
    if (result_ == 0) unlock_after_change(t_);
  }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;
  int result() const { return result_; }

 private:
  D4DATA* t_;
  int result_;
};

}  // namespace dbase
