// tests/sql/sql_support.h: what the SQL tests share: queries on a real
// SQLite file, the records of a table as zdbf export gives them, and the
// two set side by side in one form (a copy's numbers printed with the
// column's decimals, its logicals as T and F, NULL as empty).
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "zdbf/csv_reader.h"

namespace sql_test {

using Row = std::vector<std::optional<std::string>>;

// The rows `query` gives on the SQLite file `path` (opened read-only),
// NULL as nullopt; a failed query fails the test.
inline std::vector<Row> query(const std::string& path, const std::string& sql) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << path << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (sqlite3_column_type(st, i) == SQLITE_NULL) row.push_back(std::nullopt);
      else row.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                     static_cast<size_t>(sqlite3_column_bytes(st, i))));
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// One value from a query.
inline std::string scalar(const std::string& path, const std::string& sql) {
  auto rows = query(path, sql);
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return "<none>";
  return *rows[0][0];
}

// Statements run on a writable connection: "" when they worked, else
// SQLite's message.
inline std::string exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  char* msg = nullptr;
  std::string error;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) error = msg ? msg : "failed";
  sqlite3_free(msg);
  sqlite3_close(db);
  return error;
}

// CSV text parsed into rows (the header first).
inline std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::FILE* f = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (text.empty() || f == nullptr) return rows;
  zdbf::CsvReader reader(f);
  std::vector<std::string> fields;
  while (reader.next(fields) == zdbf::CsvReader::Result::Record) rows.push_back(fields);
  std::fclose(f);
  return rows;
}

// The SELECT that gives a copied table's rows in export's form, in record
// order: each column of `declared` types (PRAGMA table_info's) printed as
// export prints it.
inline std::string export_form_select(const std::string& db, const std::string& table) {
  auto cols = query(db, "SELECT name, type FROM pragma_table_info('" + table + "') ORDER BY cid");
  std::string select;
  for (const Row& c : cols) {
    const std::string name = "\"" + *c[0] + "\"", type = *c[1];
    std::string e = name;
    if (type.starts_with("NUMERIC(")) {
      const std::string dec = type.substr(type.find(',') + 1, type.find(')') - type.find(',') - 1);
      e = "printf('%." + dec + "f', " + name + ")";
    } else if (type == "BOOLEAN") {
      e = "CASE " + name + " WHEN 1 THEN 'T' WHEN 0 THEN 'F' END";
    }
    select += (select.empty() ? "" : ", ") + ("CASE WHEN " + name + " IS NULL THEN NULL ELSE " + e + " END");
  }
  return "SELECT " + select + " FROM \"" + table + "\" ORDER BY rowid";
}

// Export's rows (header dropped), logicals as true or false, "?" empty,
// the way a copy keeps them.
inline std::vector<Row> export_rows(const std::string& csv, const std::vector<char>& types) {
  std::vector<Row> rows;
  auto parsed = parse_csv(csv);
  for (size_t r = 1; r < parsed.size(); ++r) {
    Row row;
    for (size_t i = 0; i < parsed[r].size(); ++i) {
      std::string v = parsed[r][i];
      if (i < types.size() && types[i] == 'L') v = v == "Y" ? "T" : v == "N" ? "F" : v == "?" ? "" : v;
      if (v.empty()) row.push_back(std::nullopt);
      else row.push_back(v);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace sql_test
