// sql/schema.cc: CREATE TABLE and CREATE INDEX for a table.
#include "sql/schema.h"

namespace sql {

// Builds statements as text and runs none of them. The columns come first, since each tag's
// expression and filter are turned into SQL against them.
Schema schema_of(D4DATA* data, const std::string& table, Dialect dialect, bool deleted_column) {
  Schema s;
  s.table = table;
  s.columns = table_columns(data);
  s.deleted_column = deleted_column;
  s.create = "CREATE TABLE " + quoted(table) + " (";
  for (size_t i = 0; i < s.columns.size(); ++i) {
    if (i > 0) s.create += ", ";
    s.create += quoted(s.columns[i].name) + " " + sql_type(s.columns[i], dialect);
  }
  // A table without columns gets no leading comma here.
  if (deleted_column)
    s.create += std::string(s.columns.empty() ? "" : ", ") + quoted(kDeletedColumn) +
                (dialect == Dialect::PostgreSQL ? " boolean NOT NULL" : " BOOLEAN NOT NULL");
  s.create += ")";
  // Tags are numbered from 1, with the last one included.
  for (int j = 1; j <= d4num_tags(data); ++j) {
    TAG4* tag = d4tag_j(data, j);
    IndexPlan plan;
    plan.tag = t4name(tag);
    std::string why;
    // A tag without an SQL form is no failure: it is listed in `skipped` with the reason, and the
    // other tags go on.
    if (!index_form(t4expr(tag), t4filter(tag), s.columns, dialect, deleted_column, &plan.form, &why)) {
      s.skipped.push_back({plan.tag, why});
      continue;
    }
    // Table ORDERS with tag CUST gives the index ORDERS_CUST.
    plan.name = table + "_" + plan.tag;
    plan.unique = t4unique(tag) != 0;
    plan.create = std::string(plan.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + quoted(plan.name) + " ON " +
                  quoted(table) + " (";
    for (size_t i = 0; i < plan.form.parts.size(); ++i) {
      if (i > 0) plan.create += ", ";
      // PostgreSQL wants an expression in parentheses; a column may stand alone.
      const std::string& part = plan.form.parts[i];
      const bool bare = !part.empty() && part.front() == '"';
      plan.create += dialect == Dialect::PostgreSQL && !bare ? "(" + part + ")" : part;
      // DESC goes on each part, outside any parentheses: a descending key of two parts reverses
      // the whole order only when both are reversed.
      if (t4descending(tag)) plan.create += " DESC";
    }
    plan.create += ")";
    // A form with a condition becomes a partial index, holding only the rows that meet it.
    if (!plan.form.where.empty()) plan.create += " WHERE " + plan.form.where;
    s.indexes.push_back(std::move(plan));
  }
  return s;
}

// Names the columns in the order of CREATE TABLE, the deleted mark last, so an INSERT can bind its
// values by position: fields A and B with the mark give three names.
std::string column_list(const Schema& s) {
  std::string list = "(";
  for (size_t i = 0; i < s.columns.size(); ++i) list += (i ? ", " : "") + quoted(s.columns[i].name);
  if (s.deleted_column) list += std::string(s.columns.empty() ? "" : ", ") + quoted(kDeletedColumn);
  return list + ")";
}

}  // namespace sql
