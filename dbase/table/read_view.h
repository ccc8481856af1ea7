// dbase/table/read_view.h: what a read of a table sees while other programs
// change it: the table before a change or after it, never in between, and
// never a cached block or record count that another program's change has
// made stale. A read takes no lock: it looks at the data file's mark and
// change counter (a few loads from a mapped page) before and after its
// work. When a writer of ours was at work in between, or the counter moved,
// the work is thrown away, the table is put on its files as they are now
// (waiting while a writer is at work or a switch is under way), and the
// work is done again (FORMAT.md 5.1). A batch or a rebuild of another
// program, which works on files of its own until its switch, does not hold
// readers up.
#pragma once

#include <chrono>

#include "dbase/table/company.h"
#include "dbase/table/current_record.h"
#include "dbase/table/table.h"
#include "dbase/util/report.h"

namespace dbase {

// Whether reads of `t` must watch for other programs' changes: not while
// this open holds the table's change lock (nobody else changes it then),
// nor in a batch (it reads copies of its own, or its changes held in
// memory while it holds the lock).
inline bool watching(const D4DATA* t) {
  return t != nullptr && t->dbf && t->change_depth == 0 && !t->session_locked && t->batch.empty() &&
         !t->staging && in_company();
}

// Before a read that is one look at the files (the record count, a memo of
// the current record): the table as it is now. 0, or the failure of
// catch_up (reported).
inline int see_current(D4DATA* t) {
  if (!watching(t) || t->dbf->current()) return 0;
  return catch_up(t, wait_deadline(t), false);
}

// Runs `body` (a move, a check: it may read many blocks and records) so
// that all it reads is one state of the table; its reports go out only for
// the run that is kept. `undo` puts back what a run that is thrown away
// changed of the open (its position), before the next run.
template <class Body, class Undo>
int read_whole(D4DATA* t, Body&& body, Undo&& undo) {
  if (!watching(t)) return body();
  // A change of the current record is written first, under its own lock;
  // the body's own write-back then has nothing to do.
  if (int r = write_back(t); r != 0) return r;
  if (!watching(t)) return body();
  // The wait's end is known only once there is something to wait for.
  std::chrono::steady_clock::time_point deadline{};
  for (int round = 0;; ++round) {
    if (round > 0 || !t->dbf->current()) {
      if (deadline == std::chrono::steady_clock::time_point{}) deadline = wait_deadline(t);
      if (int r = catch_up(t, deadline, round > 0); r != 0) return r;
    }
    HeldReports held;
    const int r = body();
    if (!watching(t) || t->dbf->current()) {
      held.pass();
      return r;
    }
    undo();
    // Changed under every run until the wait is over: busy.
    if (deadline == std::chrono::steady_clock::time_point{}) deadline = wait_deadline(t);
    if (std::chrono::steady_clock::now() >= deadline) {
      report(t->dbf->path() + ": in use by another program");
      return D4_BUSY;
    }
  }
}

// The same for a move: a run thrown away leaves the open where it was.
// What the run left in the record buffer (another record's bytes, or a
// blank one at the end) is no change of that record: read_whole wrote any
// change before the run, so the buffer is marked unchanged, and the next
// run reads the record again.
template <class Body>
int read_move(D4DATA* t, Body&& body) {
  const long recno = t != nullptr ? t->recno : 0;
  const bool eof = t != nullptr && t->at_eof, bof = t != nullptr && t->at_bof;
  return read_whole(t, body, [&] {
    t->recno = recno;
    t->at_eof = eof;
    t->at_bof = bof;
    t->cursor_valid = false;
    t->stored = t->record;
  });
}

}  // namespace dbase
