// dbase/table/batch.h: what the rest of the engine calls of the batch and switch
// code (batch.cc): the recovery a table's open runs first, and the discard
// of an open batch when its table is closed without d4commit.
#pragma once

#include <string>

#include "dbase/d4.h"
#include "dbase/util/status.h"

namespace dbase {

// Finishes a switch of the table `dos_name`'s files that a killed run left
// recorded, with a report, and removes its stray staged files. Skipped while
// this root has the table open in a batch (its staged copies are live).
// False, reported, when a recorded switch cannot be finished: the table must
// not be opened then.
bool recover_table(C4CODE* code, const std::string& dos_name);

// Drops the open batch of `table`: its copies are closed without writing and
// removed, and the table stands on its own files again (closed ones when
// `reopen` is false, as at d4close). False, reported, on failure.
bool discard_batch(D4DATA* table, bool reopen);

// Puts the table on the files its names hold now (another program's switch
// replaced them, or it wrote them), keeping its buffer: a change waiting in
// it goes onto the record as it now stands. Refused when the columns or the
// tags are no longer those of this open, and when another program stopped in
// the middle of a change to them or is at work on them now (a busy Status:
// the repair at open is for the one, the other is waited for), unless
// `unfinished_too` (the caller repairs them next).
Status reopen_files(D4DATA* table, bool unfinished_too = false);

// Turns a batch that holds its changes in memory (table->staging) into one
// on copies: each file is copied aside with the changes so far, and the
// table stands on the copies from now on, as if d4begin had made them. Asked
// when the changes outgrow their budget, and before work that reads the
// files through opens of its own. On failure the batch goes on as it was.
Status spill_batch(D4DATA* table);

}  // namespace dbase
