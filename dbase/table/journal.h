// dbase/table/journal.h: the rollback journal of a small all-or-nothing
// change (FORMAT.md section 6). A journalled batch holds its changes in
// memory, on overlays of the table's three files (dbase/util/overlay.h);
// its commit saves the bytes it will overwrite in `NAME.jnl~`, flushed,
// writes the changes in place, flushes them, and removes the journal: the
// change is whole the moment the journal is gone. An open that finds a whole
// journal whose writer no longer holds the table puts the saved bytes back;
// a torn one means the table was never touched, and goes.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "dbase/d4.h"
#include "dbase/util/file.h"
#include "dbase/util/overlay.h"
#include "dbase/util/status.h"

namespace dbase {

// The journal of the table whose files start with `base` (a host path
// without extension, as "TMP/CUSTOMER"): base + ".jnl~".
std::string journal_path(const std::string& base);

// Whether a journal lies beside the data file at `dbf_path`: a change of the
// table is under way, or was left half done.
bool journal_present(const std::string& dbf_path);

// One file of the change: the table's open of it and the changes taken off
// its overlay. Slot 0 is the data file, 1 the memo file, 2 the index; a
// table without one leaves its slot empty.
struct InPlace {
  File* file = nullptr;
  std::unique_ptr<Overlay> changes;
};

// What write_in_place did.
enum class Applied {
  kDone,    // the change is in place and flushed, the journal gone
  kUndone,  // a step failed; the files are as they were, the journal gone
  kLeft,    // a step failed, and so did putting the files back: the journal
            // stays, and the table's next open puts them back
};

// Writes the changes of `files` in place through the journal at `journal`,
// in the order of FORMAT.md 6.2, under the table's change lock (the caller
// holds it). *why says what failed (kUndone, kLeft; also a failure before
// the journal was in place, which is kUndone with nothing written).
Applied write_in_place(const std::string& journal, std::array<InPlace, 3>& files, Status* why);

// At open, before the files are read: a journal beside the table
// `dos_name` is dealt with under the table's change lock (a live writer's
// is waited for, up to the root's lock_wait): a whole one puts the table
// back (one report), a torn one is removed. False, reported, when the table
// must not be opened (busy, read-only files that need the roll-back, a
// failed write).
bool recover_journal(C4CODE* code, const std::string& dos_name);

}  // namespace dbase
