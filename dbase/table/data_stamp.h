// dbase/table/data_stamp.h: what the production index remembers of the data
// file it was last in step with, and what an open does when the data file
// has moved since: another program (DBD::XBase, GDAL, Python's dbf, none of
// which keeps an .MDX) appended, changed or rewrote records, and every tag
// may be wrong. The stamp's bytes are laid out in FORMAT.md 3.1.
#pragma once

#include "dbase/d4.h"
#include "dbase/util/file.h"
#include "dbase/util/status.h"

namespace dbase {

// Writes the data file's stamp into the table's index (nothing without an
// index): after a flush that wrote, a create, a rebuild. It also notes the
// data file as what this open last saw of it (company.h's remember_files).
Status stamp_index(D4DATA* t);

// At open, for a table with its index: when the data file differs from the
// stamp the index keeps, the tags are rebuilt from the records (one report),
// or, when only the time of its last change differs (a copy, a restore), they
// are checked first and rebuilt only when they disagree. An index that keeps
// no stamp is taken as it is. False, reported, when the table cannot be
// made right (read-only files, a failed rebuild): the open must fail.
bool settle_foreign(D4DATA* t);

// Writes into the index file `mdx` the stamp of the data file `dbf` as it
// is now, when the index keeps a stamp of ours (one without is left so):
// after a roll-back (dbase/table/journal.h), which puts the data file's
// bytes back but not the time of its last change.
Status restamp_index_file(const File& dbf, File& mdx);

}  // namespace dbase
