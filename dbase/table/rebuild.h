// dbase/table/rebuild.h: the one piece of the rebuilds (dbase/table/rebuild.cc)
// that other whole-table work shares: a fresh index built from a data file's
// records.
#pragma once

#include <string>
#include <vector>

#include "dbase/format/dbf.h"
#include "dbase/index/mdx.h"
#include "dbase/util/status.h"

namespace dbase {

// Writes a new index at `path` (which must not exist) for the table
// `table_name` (header_table_name), every tag of `defs` built bottom-up from
// the records of `dbf`, and flushes it to the disk.
Status write_fresh_index(const DbfFile& dbf, const std::string& table_name, const std::string& path,
                         std::vector<TagDef> defs);

}  // namespace dbase
