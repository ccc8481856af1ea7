// sql/postgres_copy.cc: the copy into PostgreSQL (sql/copy.h) through
// libpq: the rows go by COPY ... FROM STDIN in the binary format, each value
// as the server keeps it, NULL as a length of -1; the table's name and the
// tag's key reach SQL only as quoted identifiers, the one look-up by name
// as a parameter. BEGIN to COMMIT holds the table, its
// rows and its indexes: a failure, or a connection lost on the way, leaves
// the database as it was.
#include <libpq-fe.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "sql/copy.h"
#include "sql/libpq_loader.h"

namespace sql {

namespace {

constexpr long kProgressEvery = 4096;
// COPY data goes to the server in pieces of about this size.
constexpr size_t kCopyChunk = 1 << 20;

struct Result {
  explicit Result(PGresult* r) : res(r) {}
  ~Result() { PQclear(res); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* res;
};

// The server's first line of a message, without its line break.
std::string first_line(const char* message) {
  std::string m = message ? message : "";
  if (m.starts_with("ERROR:  ")) m.erase(0, 8);
  const size_t nl = m.find('\n');
  if (nl != std::string::npos) m.resize(nl);
  return m.empty() ? "the server did not answer" : m;
}

// COPY's binary format (PostgreSQL's "COPY ... (FORMAT binary)"): the
// server takes each value as it keeps it, which spares it parsing the text
// of numbers and dates, the larger part of its work on a copy's rows. Every
// figure is in network byte order.
void put16(std::string* out, int v) {
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
  out->push_back(static_cast<char>(v & 0xFF));
}
void put32(std::string* out, int64_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}
void put64(std::string* out, int64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The file header: signature, no flags, no extension.
constexpr char kBinaryHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
constexpr size_t kBinaryHeaderSize = 19;

// A decimal text as read_value gives it ("-12.50", "0.75", "7") as
// PostgreSQL's numeric: base-10000 digits around the point, the weight of
// the first, the sign, and the decimals shown.
void put_numeric(std::string* out, std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  // Whole digits in groups of four from the point leftwards, the fraction's
  // from the point rightwards (its last group filled with zeros).
  std::vector<int> digits;
  int group = 0;
  size_t count = (4 - whole.size() % 4) % 4;  // as if zeros filled the first group
  for (char ch : whole) {
    group = group * 10 + (ch - '0');
    if (++count % 4 == 0) {
      digits.push_back(group);
      group = 0;
    }
  }
  int weight = static_cast<int>(digits.size()) - 1;
  for (size_t i = 0; i < fraction.size(); i += 4) {
    int g = 0;
    for (size_t k = i; k < i + 4; ++k) g = g * 10 + (k < fraction.size() ? fraction[k] - '0' : 0);
    digits.push_back(g);
  }
  size_t first = 0;
  while (first < digits.size() && digits[first] == 0) {
    ++first;
    --weight;
  }
  size_t last = digits.size();
  while (last > first && digits[last - 1] == 0) --last;
  const bool zero = first == last;
  put32(out, 8 + 2 * static_cast<int64_t>(last - first));
  put16(out, static_cast<int>(last - first));
  put16(out, zero ? 0 : weight);
  put16(out, negative && !zero ? 0x4000 : 0);
  put16(out, static_cast<int>(fraction.size()));
  for (size_t i = first; i < last; ++i) put16(out, digits[i]);
}

// The Julian day number of 2000-01-01, day 0 of PostgreSQL's dates.
constexpr long kPostgresEpoch = 2451545;

class PostgresTarget final : public Target, private Session {
 public:
  explicit PostgresTarget(PGconn* conn) : conn_(conn) {}
  ~PostgresTarget() override { PQfinish(conn_); }

  bool copy(const Source& source, const CopyOptions& options, const CopyProgress& progress, CopyReport* report,
            std::string* error) override {
    if (!exec("BEGIN", error)) return false;
    // The index builds sort in memory, and with the server's workers,
    // rather than in runs on disk: for this transaction only.
    std::string ignored;
    exec("SET LOCAL maintenance_work_mem = '256MB'", &ignored);
    if (run(source, options, progress, report, error) && exec("COMMIT", error)) return true;
    if (PQstatus(conn_) == CONNECTION_OK) exec("ROLLBACK", &ignored);
    return false;
  }

 private:
  // The server's message for a failed result, or the connection's (a
  // server gone answers with no fields of its own).
  std::string error_of(PGresult* r) const {
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return first_line(primary ? primary : PQerrorMessage(conn_));
  }

  bool exec(const std::string& sql, std::string* error, std::string* detail = nullptr) {
    Result r(PQexec(conn_, sql.c_str()));
    const ExecStatusType st = PQresultStatus(r.res);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return true;
    *error = error_of(r.res);
    if (detail && r.res && PQresultErrorField(r.res, PG_DIAG_MESSAGE_DETAIL))
      *detail = first_line(PQresultErrorField(r.res, PG_DIAG_MESSAGE_DETAIL));
    if (detail && r.res && PQresultErrorField(r.res, PG_DIAG_SQLSTATE))
      *detail = std::string(PQresultErrorField(r.res, PG_DIAG_SQLSTATE)) + " " + *detail;
    return false;
  }

  bool table_exists(const std::string& name, bool* exists, std::string* error) override {
    const char* params[] = {name.c_str()};
    Result r(PQexecParams(conn_,
                          "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                          "ON n.oid = c.relnamespace WHERE c.relname = $1 AND n.nspname = current_schema() "
                          "AND c.relkind IN ('r', 'p')",
                          1, nullptr, params, nullptr, nullptr, 0));
    if (PQresultStatus(r.res) != PGRES_TUPLES_OK) {
      *error = first_line(PQerrorMessage(conn_));
      return false;
    }
    *exists = PQntuples(r.res) > 0;
    return true;
  }

  bool send(std::string* buf, std::string* error) {
    if (buf->empty()) return true;
    if (PQputCopyData(conn_, buf->data(), static_cast<int>(buf->size())) != 1) {
      *error = first_line(PQerrorMessage(conn_));
      return false;
    }
    buf->clear();
    return true;
  }

  // Ends the COPY: `why` empty to finish it, else to abort it with that
  // reason. True when the server took the rows.
  bool end_copy(const std::string& why, std::string* error) {
    if (PQputCopyEnd(conn_, why.empty() ? nullptr : why.c_str()) != 1) {
      if (why.empty()) *error = first_line(PQerrorMessage(conn_));
      return false;
    }
    bool ok = true;
    while (PGresult* r = PQgetResult(conn_)) {
      Result held(r);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        if (ok && why.empty()) *error = error_of(r);
        ok = false;
      }
    }
    return ok && why.empty();
  }

  bool execute(const std::string& sql, std::string* error) override { return exec(sql, error); }

  bool run(const Source& source, const CopyOptions& options, const CopyProgress& progress, CopyReport* report,
           std::string* error) {
    Schema schema;
    bool create = false;
    if (!start_table(*this, source, options, Dialect::PostgreSQL, &schema, &create, report, error)) return false;

    {
      Result r(PQexec(conn_, ("COPY " + quoted(schema.table) + " " + column_list(schema) +
                              " FROM STDIN (FORMAT binary)").c_str()));
      if (PQresultStatus(r.res) != PGRES_COPY_IN) {
        *error = error_of(r.res);
        return false;
      }
    }
    std::string buf(kBinaryHeader, kBinaryHeaderSize);
    Value v;
    const int fields = static_cast<int>(schema.columns.size()) + (schema.deleted_column ? 1 : 0);
    const long total = d4reccount(source.data);
    long seen = 0;
    bool ok = true;
    const bool walked = each_record(source.data, options.deleted, [&] {
      put16(&buf, fields);
      for (size_t i = 0; i < schema.columns.size(); ++i) {
        const Column& c = schema.columns[i];
        std::string why;
        if (!read_value(c, *source.codec, &v, &why)) {
          *error = "record " + std::to_string(d4recno(source.data)) + ", field " + c.name + ": " + why;
          return ok = false;
        }
        if (v.null) {
          put32(&buf, -1);
          continue;
        }
        switch (c.kind) {
          case Kind::Text:
            if (v.text.find('\0') != std::string::npos) {
              *error = "record " + std::to_string(d4recno(source.data)) + ", field " + c.name +
                       ": holds a NUL byte, which PostgreSQL text cannot";
              return ok = false;
            }
            put32(&buf, static_cast<int64_t>(v.text.size()));
            buf += v.text;
            break;
          case Kind::Integer:  // smallint, integer or bigint by the column's width (sql_type)
            if (c.len <= 4) {
              put32(&buf, 2);
              put16(&buf, static_cast<int>(v.integer));
            } else if (c.len <= 9) {
              put32(&buf, 4);
              put32(&buf, v.integer);
            } else {
              put32(&buf, 8);
              put64(&buf, v.integer);
            }
            break;
          case Kind::Real:
          case Kind::DecimalText:
            put_numeric(&buf, v.text);
            break;
          case Kind::Date:
            put32(&buf, 4);
            put32(&buf, v.integer - kPostgresEpoch);
            break;
          case Kind::Boolean:
            put32(&buf, 1);
            buf += static_cast<char>(v.integer ? 1 : 0);
            break;
        }
      }
      if (schema.deleted_column) {
        put32(&buf, 1);
        buf += static_cast<char>(d4deleted(source.data) ? 1 : 0);
      }
      ++report->records;
      if (buf.size() >= kCopyChunk && !send(&buf, error)) return ok = false;
      if (++seen % kProgressEvery == 0 && progress && !progress(d4recno(source.data), total)) {
        *error = "interrupted";
        return ok = false;
      }
      return true;
    }, error);
    if (!walked || !ok) {
      std::string ignored;
      end_copy(walked ? *error : "the table could not be read", &ignored);
      return false;
    }
    put16(&buf, -1);  // the trailer
    if (!send(&buf, error) || !end_copy("", error)) return false;

    if (!create) return true;
    for (const IndexPlan& index : schema.indexes) {
      std::string detail;
      if (exec(index.create, error, &detail)) {
        ++report->indexes;
        continue;
      }
      // 23505: unique_violation; the detail names the key.
      if (index.unique && detail.starts_with("23505")) {
        *error = "duplicate key under unique tag " + index.tag + ": " + detail.substr(6);
      } else {
        *error = "index of tag " + index.tag + ": " + *error;
      }
      return false;
    }
    return true;
  }

  PGconn* conn_;
};

}  // namespace

std::unique_ptr<Target> open_postgresql(const std::string& conninfo, std::string* error) {
  if (const std::string& why = libpq_unavailable(); !why.empty()) {
    *error = "cannot connect: " + why;
    return nullptr;
  }
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (conn == nullptr) {
    *error = "cannot connect: out of memory";
    return nullptr;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    *error = "cannot connect: " + first_line(PQerrorMessage(conn));
    PQfinish(conn);
    return nullptr;
  }
  if (PQsetClientEncoding(conn, "UTF8") != 0) {
    *error = "PostgreSQL does not take UTF-8: " + first_line(PQerrorMessage(conn));
    PQfinish(conn);
    return nullptr;
  }
  // Notices (a table dropped, an implicit index) are not the copy's to tell.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  return std::make_unique<PostgresTarget>(conn);
}

}  // namespace sql
