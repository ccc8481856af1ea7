// sql/schema.h: what a table becomes in SQL: its CREATE TABLE and an index
// for each tag that has an SQL form (sql/index_form.h), unique for a unique
// tag, named TABLE_TAG since SQL index names share one space per database.
#pragma once

#include <string>
#include <vector>

#include "sql/columns.h"
#include "sql/index_form.h"

namespace sql {

struct IndexPlan {
  std::string tag;   // the tag's name
  std::string name;  // the index's name
  bool unique = false;
  IndexForm form;
  std::string create;  // its CREATE INDEX statement
};

struct SkippedTag {
  std::string tag, why;
};

struct Schema {
  std::string table;  // the SQL table's name
  std::vector<Column> columns;
  bool deleted_column = false;  // a last column _DELETED tells deleted records
  std::string create;           // CREATE TABLE
  std::vector<IndexPlan> indexes;
  std::vector<SkippedTag> skipped;
};

// The schema of open table `data` named `table` in SQL. `deleted_column`:
// the copy holds deleted records too.
Schema schema_of(D4DATA* data, const std::string& table, Dialect dialect, bool deleted_column);

// The column list of an INSERT or COPY: ("A", "B", ...).
std::string column_list(const Schema& schema);

}  // namespace sql
