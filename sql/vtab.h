// sql/vtab.h: SQLite's virtual tables over the engine: module "dbase", so
// that `CREATE VIRTUAL TABLE t USING dbase('dir/TABLE')` shows a table to
// SQL while it stays a dBASE table. Columns are typed as a copy types them
// (sql/columns.h), rowid is the record number, deleted records are not
// shown; `dbase('dir/TABLE', deleted)` shows them, with a last column
// _DELETED that an UPDATE may change (d4delete, d4recall). A lookup by =
// or a range on a column a tag is keyed on alone (an ascending tag without
// a filter, or with .NOT.DELETED() while deleted records are hidden) seeks
// in the tag, as does rowid =; ORDER BY such a column walks the tag,
// forwards or backwards, where its order is SQL's (sql/vtab_tags.h). Every
// other ascending tag is a HIDDEN column named after it, the record's key
// in it, which seeks and walks the same way. INSERT, UPDATE and DELETE go
// through the engine, every tag following, inside one engine batch per SQL
// transaction (d4begin at its first change, d4commit at its commit,
// d4rollback at its rollback), so that a statement changes the table
// wholly or not at all.
#pragma once

#include <map>
#include <string>

#include <sqlite3.h>

#include "dbase/d4.h"
#include "dbase/format/code_page.h"

namespace sql {

// A table its owner opened and lends to the module under the argument a
// CREATE VIRTUAL TABLE names it by; the owner closes it after the database.
struct LentTable {
  D4DATA* data;
  C4CODE* code;
  const dbase::TextCodec* codec;
};

// Registers module "dbase" on `db`. An argument that `lent` holds is that
// open table; any other is a path the module opens itself (without .DBF,
// in quotes), reading text in the code page its language driver names.
int register_dbase_module(sqlite3* db, std::map<std::string, LentTable> lent = {});

}  // namespace sql
