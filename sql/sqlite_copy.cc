// sql/sqlite_copy.cc: the copy into an SQLite file (sql/copy.h), through
// SQLite's library. Values are bound to one prepared INSERT, never written
// into SQL text; the table, its rows and its indexes are one transaction
// (BEGIN IMMEDIATE, so that no other writer comes between the check for the
// table and its creation).
#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "sql/copy.h"
#include "sql/record_feed.h"

namespace sql {

namespace {

// Progress is told once per this many records.
constexpr long kProgressEvery = 4096;

class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool prepare(sqlite3* db, const std::string& sql) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    if (db == nullptr) return false;
    return sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) == SQLITE_OK;
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteTarget final : public Target, private Session {
 public:
  SqliteTarget(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~SqliteTarget() override { sqlite3_close_v2(db_); }

  bool copy(const Source& source, const CopyOptions& options, const CopyProgress& progress, CopyReport* report,
            std::string* error) override {
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    if (run(source, options, progress, report, error) && exec("COMMIT", error)) return true;
    std::string ignored;
    if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK", &ignored);
    return false;
  }

 private:
  bool exec(const std::string& sql, std::string* error) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    *error = sqlite3_errmsg(db_);
    return false;
  }

  bool table_exists(const std::string& name, bool* exists, std::string* error) override {
    Statement q;
    if (!q.prepare(db_, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1")) {
      *error = sqlite3_errmsg(db_);
      return false;
    }
    sqlite3_bind_text(q.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(q.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      *error = sqlite3_errmsg(db_);
      return false;
    }
    *exists = rc == SQLITE_ROW;
    return true;
  }

  bool execute(const std::string& sql, std::string* error) override { return exec(sql, error); }

  bool run(const Source& source, const CopyOptions& options, const CopyProgress& progress, CopyReport* report,
           std::string* error) {
    Schema schema;
    bool create = false;
    if (!start_table(*this, source, options, Dialect::SQLite, &schema, &create, report, error)) return false;

    std::string insert = "INSERT INTO " + quoted(schema.table) + " " + column_list(schema) + " VALUES (";
    const size_t n = schema.columns.size() + (schema.deleted_column ? 1 : 0);
    for (size_t i = 0; i < n; ++i) insert += i ? ", ?" : "?";
    insert += ")";
    Statement ins;
    if (!ins.prepare(db_, insert)) {
      *error = sqlite3_errmsg(db_);
      return false;
    }
    const long total = d4reccount(source.data);
    long seen = 0;
    {
      RecordFeed feed(source.data, schema.columns, *source.codec, options.deleted);
      const size_t columns = schema.columns.size();
      sqlite3_stmt* st = ins.get();
      while (const Batch* batch = feed.next()) {
        for (size_t r = 0; r < batch->rows; ++r) {
          sqlite3_reset(st);
          for (size_t i = 0; i < columns; ++i) {
            const Column& c = schema.columns[i];
            const Value& v = batch->values[r * columns + i];
            const int at = static_cast<int>(i) + 1;
            if (v.null) sqlite3_bind_null(st, at);
            else if (c.kind == Kind::Integer || c.kind == Kind::Boolean) sqlite3_bind_int64(st, at, v.integer);
            else if (c.kind == Kind::Real) sqlite3_bind_double(st, at, v.real);
            else sqlite3_bind_text(st, at, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
          }
          if (schema.deleted_column) sqlite3_bind_int(st, static_cast<int>(n), batch->deleted[r]);
          if (sqlite3_step(st) != SQLITE_DONE) {
            *error = "record " + std::to_string(batch->recnos[r]) + ": " + sqlite3_errmsg(db_);
            return false;
          }
          ++report->records;
          if (++seen % kProgressEvery == 0 && progress && !progress(batch->recnos[r], total)) {
            *error = "interrupted";
            return false;
          }
        }
      }
      if (!feed.error().empty()) {
        *error = feed.error();
        return false;
      }
    }
    ins.prepare(nullptr, "");  // finalized: an open statement would keep the index builds waiting

    if (!create) return true;
    for (const IndexPlan& index : schema.indexes) {
      if (sqlite3_exec(db_, index.create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
        ++report->indexes;
        continue;
      }
      if (index.unique && sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE) {
        *error = "duplicate key " + duplicate_key(schema, index) + " under unique tag " + index.tag;
      } else {
        *error = "index of tag " + index.tag + ": " + sqlite3_errmsg(db_);
      }
      return false;
    }
    return true;
  }

  // The first key that two rows share under `index`, as the SQL form's
  // values: "C1" or ("AB", "C").
  std::string duplicate_key(const Schema& schema, const IndexPlan& index) {
    std::string keys, not_null;
    for (size_t i = 0; i < index.form.parts.size(); ++i) {
      keys += (i ? ", " : "") + index.form.parts[i];
      not_null += (i ? " AND " : "") + index.form.parts[i] + " IS NOT NULL";
    }
    if (!index.form.where.empty()) not_null += " AND " + index.form.where;
    Statement q;
    if (!q.prepare(db_, "SELECT " + keys + " FROM " + quoted(schema.table) + " WHERE " + not_null + " GROUP BY " +
                            keys + " HAVING count(*) > 1 LIMIT 1") ||
        sqlite3_step(q.get()) != SQLITE_ROW)
      return "(not found again)";
    std::string shown;
    const int n = sqlite3_column_count(q.get());
    for (int i = 0; i < n; ++i) {
      const unsigned char* t = sqlite3_column_text(q.get(), i);
      shown += (i ? ", \"" : "\"") + std::string(t ? reinterpret_cast<const char*>(t) : "") + "\"";
    }
    return n > 1 ? "(" + shown + ")" : shown;
  }

  sqlite3* db_;
  std::string path_;
};

}  // namespace

std::unique_ptr<Target> open_sqlite(const std::string& path, std::string* error) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return nullptr;
  }
  // A second writer waits a while rather than failing at once. An index
  // build sorts its keys in runs of about the page cache's size, each run
  // sorted by a thread of its own: SQLite's default cache (2 MB) with four
  // threads builds the indexes of a million records in well under half
  // the time one thread with a cache that holds them all takes.
  sqlite3_busy_timeout(db, 5000);
  const unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  sqlite3_exec(db, ("PRAGMA threads = " + std::to_string(threads)).c_str(), nullptr, nullptr, nullptr);
  // A file that is no database says so at the first read.
  if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    return nullptr;
  }
  return std::make_unique<SqliteTarget>(db, path);
}

}  // namespace sql
