// dbase/table/write_order.h: the order in which a table's changes reach its files, and
// what an open does with a table whose last writer did not finish. The rule
// (FORMAT.md 1.6): the data file's records first, then its header, then the
// index's blocks and headers, then the data file's open mark is taken away.
// So the index never names a record the data file lacks, the record count
// never exceeds the records, and a table still marked at its next open is
// known to need its index checked.
#pragma once

#include "dbase/d4.h"
#include "dbase/util/status.h"

namespace dbase {

// Makes the table's index write the data file's pending records before any
// write of its own (a trim of its cache included). Called whenever the table
// gets a new index object.
void order_writes(D4DATA* t);

// Writes everything pending in the order above. The first failure stops it
// and what would follow is left unwritten (the mark stays).
Status flush_in_order(D4DATA* t);

// At open, for a data file that still carries the open mark: its record
// count has been reconciled with the records it holds; the index is checked
// against the records and rebuilt from them when they disagree; then the
// mark goes. One report says what was found and done. False, reported, when
// the table cannot be made whole (read-only files, a failed rebuild): the
// open must fail rather than hand out a damaged table.
bool settle_unclean(D4DATA* t);

}  // namespace dbase
