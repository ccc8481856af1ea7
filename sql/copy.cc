// sql/copy.cc: what every copy shares: the table's start and the walk over
// the records.
#include "sql/copy.h"

namespace sql {

// Plans a target table and readies it, then feeds a copy its records. start_table makes the schema
// first, because the name it looks up, drops and creates comes from there. With replace and append
// both set, replace wins: the old table is dropped and *create is true.
bool start_table(Session& session, const Source& source, const CopyOptions& options, Dialect dialect, Schema* schema,
                 bool* create, CopyReport* report, std::string* error) {
  *schema = schema_of(source.data, source.name, dialect, options.deleted);
  report->skipped = schema->skipped;
  bool exists = false;
  if (!session.table_exists(schema->table, &exists, error)) return false;
  if (exists && !options.replace && !options.append) {
    *error = "table " + schema->table + " is there already (--replace or --append says what to do with it)";
    return false;
  }
  if (exists && options.replace && !session.execute("DROP TABLE " + quoted(schema->table), error)) return false;
  *create = !exists || options.replace;
  report->appended = !*create;
  return !*create || session.execute(schema->create, error);
}

bool each_record(D4DATA* data, bool deleted, const std::function<bool()>& each, std::string* error) {
  // With no tag selected, d4top and d4skip go by record number instead of an index's order.
  d4tag_select(data, nullptr);
  int rc = d4top(data);
  for (; rc == 0; rc = d4skip(data, 1)) {
    if (!deleted && d4deleted(data)) continue;
    // A stop by the callback also answers true, so the caller keeps its own flag to tell it from a
    // finished walk.
    if (!each()) return true;
  }
  if (rc == D4_EOF) return true;
  *error = "the table could not be read";
  return false;
}

}  // namespace sql
