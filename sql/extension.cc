// sql/extension.cc: module "dbase" (sql/vtab.h) as an SQLite extension, for
// SQLite's shell and any program that loads extensions:
//   .load ./libzdbf_sqlite
//   CREATE VIRTUAL TABLE customer USING dbase('TMP/CUSTOMER');
#include "sql/sqlite_api.h"

#include "sql/vtab.h"

SQLITE_EXTENSION_INIT1

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(sqlite3* db, char**,
                                                                             const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  return sql::register_dbase_module(db);
}
