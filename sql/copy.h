// sql/copy.h: copying an open table into an SQL database, one transaction
// per table: the table is created (or replaced, or appended to), every
// record's values are loaded, the tags' indexes built, and only then is the
// transaction committed; any failure rolls it back, so the target is left as
// it was. Deleted records are left out unless asked for.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dbase/d4.h"
#include "dbase/format/code_page.h"
#include "sql/schema.h"

namespace sql {

struct CopyOptions {
  bool deleted = false;  // deleted records too, with a column _DELETED
  bool replace = false;  // an existing table of the name is dropped first
  bool append = false;   // an existing table of the name takes the records
};

// The table to copy: open, its text read through `codec`.
struct Source {
  std::string name;  // its SQL name
  D4DATA* data;
  const dbase::TextCodec* codec;
};

struct CopyReport {
  long records = 0;
  int indexes = 0;            // indexes created
  std::vector<SkippedTag> skipped;
  bool appended = false;      // the records went into a table that was there
};

// Asked now and then with the records done of the total; false stops the
// copy, which then fails ("interrupted").
using CopyProgress = std::function<bool(long done, long total)>;

class Target {
 public:
  virtual ~Target() = default;
  // False with *error (one line, no trailing period) when the copy failed;
  // the target is then as it was before.
  virtual bool copy(const Source& source, const CopyOptions& options, const CopyProgress& progress,
                    CopyReport* report, std::string* error) = 0;
};

// An SQLite database file, created when missing. nullptr with *error.
std::unique_ptr<Target> open_sqlite(const std::string& path, std::string* error);
// A PostgreSQL database named by a libpq connection string. nullptr with
// *error, which never repeats the string (it may hold a password).
std::unique_ptr<Target> open_postgresql(const std::string& conninfo, std::string* error);

// What the start of a copy asks of a target's connection, in its dialect.
class Session {
 public:
  virtual ~Session() = default;
  // Whether a table of the name is there; false with *error.
  virtual bool table_exists(const std::string& name, bool* exists, std::string* error) = 0;
  // Runs one statement; false with *error.
  virtual bool execute(const std::string& sql, std::string* error) = 0;
};

// The start every copy shares, inside the target's open transaction: the
// table's schema in `dialect`, a table of its name refused, dropped
// (--replace) or kept to append to (--append), and the table created unless
// kept. *create says whether it was (its indexes are then to be built).
// False with *error.
bool start_table(Session& session, const Source& source, const CopyOptions& options, Dialect dialect, Schema* schema,
                 bool* create, CopyReport* report, std::string* error);

// What a walk over the records does between them: the records in record
// order, deleted ones left out unless `deleted`. Calls `each` with the
// table on the record; stops at the first false (answering false), or
// returns false with *error when the engine fails.
bool each_record(D4DATA* data, bool deleted, const std::function<bool()>& each, std::string* error);

}  // namespace sql
