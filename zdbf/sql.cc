// zdbf/sql.cc: zdbf sql TABLE... "STATEMENT" [--csv] [--deleted]: one SQL statement run
// by SQLite over the tables, each a virtual table of module "dbase"
// (sql/vtab.h) under its own name, in a database of its own in memory. A
// query's rows are shown as list shows records: CSV when standard output
// is no terminal (or --csv asks), an aligned table on one; numbers with
// their column's decimals, logicals T and F. A change says how many rows
// it changed, and is the engine's all or nothing. --deleted shows deleted
// records too, with a column _DELETED.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "dos/path.h"
#include "sql/columns.h"
#include "sql/vtab.h"
#include "zdbf/commands.h"
#include "zdbf/csv_writer.h"
#include "zdbf/diag.h"
#include "zdbf/interrupt.h"
#include "zdbf/table.h"

namespace zdbf {

namespace {

struct Database {
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { sqlite3_close_v2(db); }
  sqlite3* db = nullptr;
};

struct Statement {
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt); }
  sqlite3_stmt* stmt = nullptr;
};

// A value as list shows it: numbers of a NUMERIC(p,s) column with s
// decimals, BOOLEAN as T or F, NULL empty.
std::string shown_value(sqlite3_stmt* st, int i) {
  const int type = sqlite3_column_type(st, i);
  if (type == SQLITE_NULL) return "";
  const char* declared = sqlite3_column_decltype(st, i);
  const std::string decl = declared ? declared : "";
  if (decl == "BOOLEAN" && type == SQLITE_INTEGER) return sqlite3_column_int64(st, i) ? "T" : "F";
  if (decl.starts_with("NUMERIC(") && (type == SQLITE_FLOAT || type == SQLITE_INTEGER)) {
    const int dec = std::atoi(decl.c_str() + decl.find(',') + 1);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", dec, sqlite3_column_double(st, i));
    return buf;
  }
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                     static_cast<size_t>(sqlite3_column_bytes(st, i)));
}

size_t characters(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The terminal's table: each column as wide as its widest value, numbers
// to the right, control bytes as '?'.
void print_aligned(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows,
                   const std::vector<bool>& numeric) {
  std::vector<size_t> widths;
  for (const std::string& n : names) widths.push_back(characters(n));
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], characters(row[i]));
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
      std::string text;
      for (char c : cells[i]) text += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
      if (i) out += "  ";
      const std::string pad(widths[i] - std::min(widths[i], characters(text)), ' ');
      out += numeric[i] ? pad + text : text + pad;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    std::printf("%s\n", out.c_str());
  };
  line(names);
  for (const auto& row : rows) line(row);
}

}  // namespace

int run_sql(const std::string& first, const Args& args) {
  std::vector<std::string> names{first};
  bool csv = false, deleted = false;
  for (const std::string& a : args) {
    if (a == "--csv") csv = true;
    else if (a == "--deleted") deleted = true;
    else if (a.starts_with("--")) return bad_command_line("sql: unexpected argument '" + a + "'");
    else names.push_back(a);
  }
  if (names.size() < 2) return bad_command_line("sql: no statement after the tables");
  const std::string statement = names.back();
  names.pop_back();

  std::vector<std::unique_ptr<Table>> tables;
  std::map<std::string, sql::LentTable> lent;
  std::vector<std::string> sql_names;
  for (const std::string& name : names) {
    std::unique_ptr<Table> table = Table::open(name, Table::Index::Required, true);
    if (!table) return kFailure;
    const dbase::TextCodec* text = table->text();
    if (text == nullptr) return kFailure;
    const std::string sql_name = sql::table_name_of(dos::host_path(table->base()));
    for (const std::string& n : sql_names)
      if (n == sql_name) return bad_command_line("sql: two tables named " + sql_name);
    sql_names.push_back(sql_name);
    lent[name] = {table->data(), table->code(), text};
    tables.push_back(std::move(table));
  }

  Database db;
  if (sqlite3_open_v2(":memory:", &db.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    diagnose("sql: SQLite cannot start: " + std::string(db.db ? sqlite3_errmsg(db.db) : "out of memory"));
    return kFailure;
  }
  sql::register_dbase_module(db.db, lent);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string arg = "'";
    for (char c : names[i]) arg += c == '\'' ? "''" : std::string(1, c);
    arg += "'";
    const std::string create = "CREATE VIRTUAL TABLE " + sql::quoted(sql_names[i]) + " USING dbase(" + arg +
                               (deleted ? ", deleted)" : ")");
    if (sqlite3_exec(db.db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      diagnose(names[i] + ": " + sqlite3_errmsg(db.db));
      return kFailure;
    }
  }

  Statement st;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db.db, statement.c_str(), static_cast<int>(statement.size()), &st.stmt, &tail) != SQLITE_OK) {
    diagnose("sql: " + std::string(sqlite3_errmsg(db.db)));
    return kFailure;
  }
  if (st.stmt == nullptr) return bad_command_line("sql: the statement is empty");
  for (const char* p = tail; p && *p; ++p)
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';')
      return bad_command_line("sql: one statement at a time");

  catch_interrupts();
  const int n = sqlite3_column_count(st.stmt);
  std::vector<std::string> header;
  for (int i = 0; i < n; ++i) header.push_back(sqlite3_column_name(st.stmt, i));
  const bool as_csv = csv || ::isatty(1) != 1;
  std::unique_ptr<CsvWriter> writer;
  if (as_csv && n > 0) {
    writer = std::make_unique<CsvWriter>(stdout);
    for (const std::string& h : header) writer->field(h);
    writer->end_record();
  }
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> numeric(static_cast<size_t>(n), false);
  int rc;
  while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
    if (interrupted()) {
      sqlite3_interrupt(db.db);
      continue;
    }
    std::vector<std::string> row;
    for (int i = 0; i < n; ++i) {
      row.push_back(shown_value(st.stmt, i));
      const int type = sqlite3_column_type(st.stmt, i);
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        const char* declared = sqlite3_column_decltype(st.stmt, i);
        numeric[static_cast<size_t>(i)] = !(declared && std::string(declared) == "BOOLEAN");
      }
    }
    if (writer) {
      for (const std::string& v : row) writer->field(v);
      writer->end_record();
    } else {
      rows.push_back(std::move(row));
    }
  }
  if (rc != SQLITE_DONE) {
    if (interrupted()) {
      diagnose("interrupted: nothing changed");
      return interrupted_status();
    }
    diagnose("sql: " + std::string(sqlite3_errmsg(db.db)));
    return kFailure;
  }
  if (writer && !writer->flush()) {
    diagnose("standard output: write failed");
    return kFailure;
  }
  if (!as_csv && n > 0) print_aligned(header, rows, numeric);
  if (n == 0 && !sqlite3_stmt_readonly(st.stmt)) {
    const long changed = sqlite3_changes(db.db);
    std::printf("%ld %s changed\n", changed, changed == 1 ? "row" : "rows");
  }
  // The virtual tables let go of the tables before they close.
  sqlite3_finalize(st.stmt);
  st.stmt = nullptr;
  sqlite3_close_v2(db.db);
  db.db = nullptr;
  for (auto& t : tables)
    if (!t->close()) return kFailure;
  return std::fflush(stdout) == 0 ? kSuccess : kFailure;
}

}  // namespace zdbf
