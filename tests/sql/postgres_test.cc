// tests/sql/postgres_test.cc: zdbf copy into a real PostgreSQL server, a
// throwaway cluster this binary starts once (initdb in a temporary
// directory, its Unix socket there, run as the postgres user when the tests
// run as root) and stops at its end. Every value of the example database
// and the fixtures against zdbf export; unique tags enforced and expression
// indexes used by the server's planner; a failed copy (a bad value, a
// duplicate key, a connection lost on the way, a kill) leaves the database
// as it was; the connection string is never shown.
#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/sql/sql_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

using sql_test::Row;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;
using zdbf_test::zdbf;

std::string pg_bin() {
  for (const char* v : {"17", "16", "15", "14", "13"}) {
    const std::string dir = std::string("/usr/lib/postgresql/") + v + "/bin";
    if (std::filesystem::exists(dir + "/initdb")) return dir;
  }
  return "";
}

// The cluster: started by SetUp, stopped by TearDown.
class Cluster : public testing::Environment {
 public:
  void SetUp() override {
    const std::string bin = pg_bin();
    if (bin.empty()) return;
    dir_ = std::make_unique<TempDir>();
    const std::string d = dir_->path().string();
    std::string as = "";
    if (::geteuid() == 0) {
      // The server refuses to run as root: the postgres user owns it.
      if (::getpwnam("postgres") == nullptr) return;
      as = "runuser -u postgres -- ";
      std::filesystem::permissions(dir_->path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_exec);
      run_command("chown postgres " + shell_quote(d));
    }
    auto r = run_command(as + bin + "/initdb -D " + shell_quote(d + "/data") +
                         " -A trust -U postgres --no-sync -E UTF8 --locale=C.UTF-8");
    if (r.status != 0) {
      failure_ = "initdb: " + r.err;
      return;
    }
    r = run_command(as + bin + "/pg_ctl -D " + shell_quote(d + "/data") + " -l " + shell_quote(d + "/log") +
                    " -o " + shell_quote("-k " + d + " -c listen_addresses= -F") + " -w start");
    if (r.status != 0) {
      failure_ = "pg_ctl start: " + r.err + r.out;
      return;
    }
    stop_ = as + bin + "/pg_ctl -D " + shell_quote(d + "/data") + " -m immediate -w stop";
    start_ = as + bin + "/pg_ctl -D " + shell_quote(d + "/data") + " -l " + shell_quote(d + "/log") + " -o " +
             shell_quote("-k " + d + " -c listen_addresses= -F") + " -w start";
    conninfo_ = "host=" + d + " user=postgres dbname=postgres";
  }
  void TearDown() override {
    if (!stop_.empty()) run_command(stop_);
    dir_.reset();
  }
  static const std::string& conninfo() { return conninfo_; }
  // Shell commands that stop the server at once (as a crash would) and
  // start it again.
  static const std::string& stop() { return stop_; }
  static const std::string& start() { return start_; }
  static const std::string& failure() { return failure_; }

 private:
  std::unique_ptr<TempDir> dir_;
  static inline std::string conninfo_, failure_, stop_, start_;
};

testing::Environment* const cluster = testing::AddGlobalTestEnvironment(new Cluster);

#define NEED_CLUSTER()                                                                  \
  do {                                                                                  \
    ASSERT_EQ(Cluster::failure(), "");                                                  \
    if (Cluster::conninfo().empty()) GTEST_SKIP() << "PostgreSQL's server binaries are not installed"; \
  } while (0)

// A fresh database for one test, dropped at its end.
class Database {
 public:
  explicit Database(const std::string& name) : name_(name) {
    EXPECT_EQ(exec_on("postgres", "CREATE DATABASE " + name_), "");
  }
  ~Database() { exec_on("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }
  std::string conninfo() const { return Cluster::conninfo() + " dbname=" + name_; }

  std::vector<Row> query(const std::string& sql) const {
    std::vector<Row> rows;
    PGconn* c = PQconnectdb(conninfo().c_str());
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK)
      ADD_FAILURE() << sql << ": " << PQerrorMessage(c);
    for (int i = 0; i < PQntuples(r); ++i) {
      Row row;
      for (int j = 0; j < PQnfields(r); ++j)
        row.push_back(PQgetisnull(r, i, j) ? std::nullopt : std::optional<std::string>(PQgetvalue(r, i, j)));
      rows.push_back(row);
    }
    PQclear(r);
    PQfinish(c);
    return rows;
  }
  std::string scalar(const std::string& sql) const {
    auto rows = query(sql);
    return rows.empty() || !rows[0][0] ? "<none>" : *rows[0][0];
  }
  // "" when it worked, else the server's message.
  std::string exec(const std::string& sql) const { return exec_on(name_, sql); }

 private:
  static std::string exec_on(const std::string& db, const std::string& sql) {
    PGconn* c = PQconnectdb((Cluster::conninfo() + " dbname=" + db).c_str());
    PGresult* r = PQexec(c, sql.c_str());
    std::string error = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK
                            ? ""
                            : std::string(PQerrorMessage(c));
    PQclear(r);
    PQfinish(c);
    return error;
  }
  std::string name_;
};

std::string pq(const Database& db) { return shell_quote(db.conninfo()); }

// The rows of export, against the table's rows in the server (logicals as
// T and F, NULL empty), each sorted: a heap table keeps no record order.
void expect_same_values(const TempDir& dir, const std::string& table, const Database& db, const std::string& name) {
  auto exported = zdbf(dir, "export " + table);
  ASSERT_EQ(exported.status, 0) << exported.err;
  auto header = sql_test::parse_csv(exported.out).at(0);
  auto cols = db.query("SELECT column_name, data_type FROM information_schema.columns WHERE table_name = '" + name +
                       "' ORDER BY ordinal_position");
  std::string select;
  std::vector<char> types;
  for (const Row& c : cols) {
    const std::string q = "\"" + *c[0] + "\"";
    select += (select.empty() ? "" : ", ") +
              (*c[1] == "boolean" ? "CASE WHEN " + q + " THEN 'T' WHEN NOT " + q + " THEN 'F' END" : q + "::text");
    types.push_back(*c[1] == "boolean" ? 'L' : 'C');
  }
  auto want = sql_test::export_rows(exported.out, types);
  auto got = db.query("SELECT " + select + " FROM \"" + name + "\"");
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  ASSERT_EQ(got.size(), want.size()) << table;
  for (size_t r = 0; r < want.size(); ++r) ASSERT_EQ(got[r], want[r]) << table << " row " << r;
}

void copy_dir(const TempDir& dir, const char* fixture, const char* to) {
  std::filesystem::create_directory(dir.path() / to);
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(ZEMTA_FIXTURES_DIR) / fixture))
    std::filesystem::copy_file(e.path(), dir.path() / to / e.path().filename());
}

void filled_shop(const TempDir& dir) {
  zdbf_test::create_shop(dir);
  write_file(dir.file("c.csv"),
             "CUST_ID,NAME,BORN,ACTIVE,NOTES,BALANCE\n"
             "C1,Müller,1970-03-01,T,\"two\nlines\twith a tab, a \\\\ and \"\"quotes\"\"\",1234.50\n"
             "C2,Åse Ñandú,,F,,-0.75\n"
             "C3,,2000-02-29,,plain,\n");
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER c.csv").status, 0);
  write_file(dir.file("r.csv"), "CUST_ID,RATE\nC1,1.250\nC2,\nC1,-3.125\n");
  ASSERT_EQ(zdbf(dir, "import TMP/RATES r.csv").status, 0);
}

TEST(PostgresCopy, EveryValueOfTheExampleDatabaseAndTheFixtures) {
  NEED_CLUSTER();
  Database db("every_value");
  TempDir dir;
  filled_shop(dir);
  auto r = zdbf(dir, "copy TMP --postgresql " + pq(db));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "CUSTOMER: 3 records copied, 2 indexes\nRATES: 3 records copied, 0 indexes\n");
  expect_same_values(dir, "TMP/CUSTOMER", db, "CUSTOMER");
  expect_same_values(dir, "TMP/RATES", db, "RATES");
  EXPECT_EQ(db.scalar("SELECT pg_typeof(\"BALANCE\")::text || ' ' || pg_typeof(\"BORN\")::text FROM \"CUSTOMER\" LIMIT 1"),
            "numeric date");

  copy_dir(dir, "catalogue-filled", "cat");
  copy_dir(dir, "types", "types");
  ASSERT_EQ(zdbf(dir, "replace types/C_TYPES 'CODE=STR(RECNO(),6)' --deleted").status, 0);
  r = zdbf(dir, "copy cat/__FDEF cat/__DFILE cat/__IFILE cat/__DF types/C_TYPES --postgresql " + pq(db));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* t : {"cat/__FDEF", "cat/__DFILE", "cat/__IFILE", "cat/__DF", "types/C_TYPES"})
    expect_same_values(dir, t, db, std::filesystem::path(t).filename().string());
}

// The rows go in COPY's binary format: numbers of each width and sign
// (smallint, integer, bigint, numeric of up to 19 digits, with and without
// decimals, zero written as -0.0000, digits on both sides of a group of
// four) and NULLs come back as export gives them.
TEST(PostgresCopy, NumbersOfEveryWidthComeBackExactly) {
  NEED_CLUSTER();
  Database db("numbers");
  TempDir dir;
  auto r = zdbf(dir, "create N A:N:4 B:N:9 C:N:18 D:N:20:4 E:F:12:5 F:N:19");
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(dir.file("n.csv"),
             "A,B,C,D,E,F\n"
             "-999,999999999,-99999999999999999,-123456789012.4567,-1.34567,9999999999999999999\n"
             "0,-1,10000,0.0001,0.5,-999999999999999999\n"
             "9999,100000000,1,10000,-0.00001,0\n"
             ",,,-0.0000,100000.1,\n"
             "1,2,3,12345678.9,0,100000000\n");
  r = zdbf(dir, "import N n.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  r = zdbf(dir, "copy N --postgresql " + pq(db));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_same_values(dir, "N", db, "N");
  EXPECT_EQ(db.scalar("SELECT string_agg(data_type, ' ' ORDER BY ordinal_position) FROM information_schema.columns "
                      "WHERE table_name = 'N'"),
            "smallint integer bigint numeric numeric numeric");
  EXPECT_EQ(db.scalar("SELECT sum(\"D\")::text FROM \"N\""), "-123444433333.5566");
}

TEST(PostgresCopy, UniqueTagsHoldAndThePlannerUsesTheExpressionIndex) {
  NEED_CLUSTER();
  Database db("indexes");
  TempDir dir;
  filled_shop(dir);
  ASSERT_EQ(zdbf(dir, "copy TMP --postgresql " + pq(db)).status, 0);
  EXPECT_NE(db.exec("INSERT INTO \"CUSTOMER\" (\"CUST_ID\") VALUES ('C2')").find("duplicate key"), std::string::npos);
  EXPECT_EQ(db.exec("INSERT INTO \"CUSTOMER\" (\"CUST_ID\") VALUES ('C9')"), "");
  auto plan = db.query("SET enable_seqscan = off; EXPLAIN SELECT * FROM \"CUSTOMER\" WHERE upper(\"NAME\") = 'MÜLLER'");
  std::string text;
  for (const Row& row : plan) text += *row[0] + "\n";
  EXPECT_NE(text.find("CUSTOMER_BY_NAME"), std::string::npos) << text;
}

TEST(PostgresCopy, AFailedCopyLeavesTheDatabaseAsItWas) {
  NEED_CLUSTER();
  Database db("failures");
  TempDir dir;
  filled_shop(dir);
  copy_dir(dir, "types", "types");
  ASSERT_EQ(zdbf(dir, "copy TMP/RATES --postgresql " + pq(db)).status, 0);
  auto untouched = [&] {
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "1");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM \"RATES\""), "3");
  };
  // A duplicate under the fixture's unique tag, named by the server.
  auto r = zdbf(dir, "copy types/C_TYPES --postgresql " + pq(db));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zdbf: types/C_TYPES: duplicate key under unique tag CODE_U: Key (\"CODE\")=("),
            std::string::npos) << r.err;
  untouched();
  // A table there already; then appended to, and replaced.
  r = zdbf(dir, "copy TMP/RATES --postgresql " + pq(db));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zdbf: TMP/RATES: table RATES is there already (--replace or --append says what to do with it); "
                   "RATES not copied\n");
  untouched();
  r = zdbf(dir, "copy TMP/RATES --postgresql " + pq(db) + " --append");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "RATES: 3 records appended\n");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM \"RATES\""), "6");
  r = zdbf(dir, "copy TMP/RATES --postgresql " + pq(db) + " --replace");
  ASSERT_EQ(r.status, 0) << r.err;
  untouched();
  // A value no SQL type holds: a date that is no day.
  std::string bytes = testing_support::read_file(dir.file("TMP/CUSTOMER.DBF"));
  const long header = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
  const long length = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
  bytes.replace(header + 2 * length + 37, 8, "20231340");
  write_file(dir.file("TMP/CUSTOMER.DBF"), bytes);
  r = zdbf(dir, "copy TMP/CUSTOMER --postgresql " + pq(db));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("zdbf: TMP/CUSTOMER: record 3, field BORN: not a date: \"20231340\"; CUSTOMER not copied\n"))
      << r.err;
  untouched();
  // A kill of the copy on the way: the server drops what it had.
  const std::string copy = shell_quote(ZDBF_BINARY) + " copy types/C_TYPES --postgresql " + pq(db);
  for (int when : {2, 4, 6}) {
    SCOPED_TRACE("kill at send " + std::to_string(when));
    r = run_command(zdbf_test::in_dir(dir, "timeout 60 " + testing_support::under_strace(
                                                "-e trace=sendto -e inject=sendto:signal=SIGKILL:when=" +
                                                std::to_string(when)) + copy));
    EXPECT_NE(r.status, 0);
    untouched();
  }
  // The server stopped in the middle of the copy (a send of its rows held up
  // until the server is gone) and started again. The stop waits until the
  // copy's transaction is open: a stop before that is a failed connect, which
  // a slow machine would otherwise make of this case.
  const std::string in_transaction =
      shell_quote(pg_bin() + "/psql") + " -Atc " +
      shell_quote("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                  "AND pid <> pg_backend_pid() AND xact_start IS NOT NULL") +
      " " + shell_quote(db.conninfo());
  r = run_command(zdbf_test::in_dir(
      dir, "(timeout 60 " +
               testing_support::under_strace("-o /dev/null -e trace=sendto -e inject=sendto:delay_enter=4000000:when=8") +
               copy + " 2>copy.err; echo status $? >copy.status) & for i in $(seq 600); do [ \"$(" + in_transaction +
               ")\" = 1 ] && break; sleep 0.05; done; " + Cluster::stop() + " >/dev/null; " + Cluster::start() +
               " >/dev/null; wait"));
  EXPECT_EQ(testing_support::read_file(dir.file("copy.status")), "status 1\n");
  const std::string said = testing_support::read_file(dir.file("copy.err"));
  EXPECT_TRUE(said.starts_with("zdbf: types/C_TYPES: ") && said.ends_with("; C_TYPES not copied\n")) << said;
  untouched();
}

TEST(PostgresCopy, ATableWithoutItsIndexCopiesItsRecords) {
  NEED_CLUSTER();
  Database db("without_index");
  TempDir dir;
  filled_shop(dir);
  const std::string index = testing_support::read_file(dir.file("TMP/CUSTOMER.MDX"));
  std::filesystem::remove(dir.file("TMP/CUSTOMER.MDX"));
  auto r = zdbf(dir, "copy TMP/CUSTOMER --postgresql " + pq(db));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "CUSTOMER: 3 records copied, 0 indexes\n"
            "CUSTOMER: production index CUSTOMER.MDX is missing: no index to carry\n");
  EXPECT_EQ(r.err, "zdbf: TMP/CUSTOMER.MDX: production index missing (TMP/CUSTOMER.DBF says it has one)\n");
  write_file(dir.file("TMP/CUSTOMER.MDX"), index);  // for export to read the table
  expect_same_values(dir, "TMP/CUSTOMER", db, "CUSTOMER");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_indexes WHERE tablename = 'CUSTOMER'"), "0");
}

TEST(PostgresCopy, TheConnectionStringIsNeverShown) {
  NEED_CLUSTER();
  TempDir dir;
  zdbf_test::create_shop(dir);
  auto r = zdbf(dir, "copy TMP --postgresql 'host=" + dir.path().string() + " password=Sesame99 dbname=none'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("zdbf: PostgreSQL: cannot connect: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Sesame99"), std::string::npos) << r.err;
}

}  // namespace
