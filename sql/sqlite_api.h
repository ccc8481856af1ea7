// sql/sqlite_api.h: SQLite's interface for the code both linked into our
// programs and loaded into another's as an extension: built for the
// extension (ZEMTA_SQLITE_EXTENSION), every call goes through the routines
// the loading program hands over, as SQLite's loadable extensions must.
#pragma once

#ifdef ZEMTA_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif
