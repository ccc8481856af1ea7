// dbase/table/restore.h: a table's backup put back in place of the table. A
// restructure keeps the old data file as NAME.DBK and its memo file as
// NAME.TBK and drops the old index; a restore makes those the table's files
// again (copies: the backup stays), with an index of the table's present
// tags rebuilt from the backup's records, all or nothing through the same
// switch as every rewrite (dbase/util/switch.h) and under the table's change
// lock (dbase/table/company.h).
#pragma once

#include <string>
#include <vector>

#include "dbase/d4.h"

namespace dbase {

struct RestoreResult {
  std::string backup;                  // the host path of the data file restored from
  long records = 0;                    // the records it holds, deleted ones included
  std::vector<std::string> tags;       // the tags rebuilt, in the index's order
  std::vector<std::string> left_out;   // why, for each tag the backup's columns cannot hold ("tag T: ...")
};

// Restores the table `name` (a DOS path without extension, as d4open takes
// it) from its backup. The table is opened on `code` as its settings say
// (auto_open 0: without its index, whose tag definitions are then read from
// what can still be read of the file) and is closed again before the call
// returns. 0 when the backup is in place; D4_BUSY when another program holds
// the table past the root's lock_wait; D4_UNFINISHED when the switch stays
// recorded (the next open finishes it); D4_ERROR otherwise, nothing changed
// (no backup, a damaged one, a failed write). Every failure is reported.
int restore_backup(C4CODE* code, const std::string& name, RestoreResult* out);

}  // namespace dbase
