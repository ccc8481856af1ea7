// tests/sql/copy_sqlite_test.cc: zdbf copy into a real SQLite file. Every
// value of the example database, the catalogue fixture and the types
// fixture read back from SQLite and compared with zdbf export; the unique
// tags enforced there and the expression indexes used by SQLite's planner;
// the refusals (a table there already, a value no SQL type holds, a
// duplicate under a unique tag) and failures on the way (a write error, a
// kill) leave the target file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "tests/sql/sql_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

using sql_test::exec;
using sql_test::query;
using sql_test::Row;
using sql_test::scalar;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;
using zdbf_test::zdbf;

std::vector<char> types_of(const std::string& table) {
  C4CODE code;
  d4init(&code);
  code.auto_open = 0;
  std::vector<char> types;
  D4DATA* d = d4open(&code, table.c_str());
  EXPECT_NE(d, nullptr) << table;
  if (d == nullptr) return types;
  for (int j = 1; j <= d4num_fields(d); ++j) types.push_back(f4type(d4field_j(d, j)));
  d4close_all(&code);
  return types;
}

// The table (a path in `dir` without .DBF) and its copy named `name` in
// `db` hold the same values in the same order.
void expect_same_values(const TempDir& dir, const std::string& table, const std::string& db, const std::string& name) {
  auto exported = zdbf(dir, "export " + table);
  ASSERT_EQ(exported.status, 0) << exported.err;
  const auto want = sql_test::export_rows(exported.out, types_of(dir.file(table)));
  const auto got = query(db, sql_test::export_form_select(db, name));
  ASSERT_EQ(got.size(), want.size()) << table;
  for (size_t r = 0; r < want.size(); ++r) ASSERT_EQ(got[r], want[r]) << table << " row " << r + 1;
  // Empty values are NULL, never empty text.
  for (const Row& c : query(db, "SELECT name FROM pragma_table_info('" + name + "')"))
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM \"" + name + "\" WHERE \"" + *c[0] + "\" = ''"), "0") << *c[0];
}

// The example database with customers whose values take every form:
// accents in the table's code page, memos with line breaks and quotes,
// blank dates, numbers and logicals, negative balances.
void create_filled_shop(const TempDir& dir) {
  zdbf_test::create_shop(dir);
  write_file(dir.file("c.csv"),
             "CUST_ID,NAME,BORN,ACTIVE,NOTES,BALANCE\n"
             "C1,Müller,1970-03-01,T,\"two\nlines, \"\"quoted\"\"\",1234.50\n"
             "C2,Åse Ñandú,,F,,-0.75\n"
             "C3,,2000-02-29,,plain,\n"
             "C4,müller,1999-12-31,Y,,0.00\n");
  auto r = zdbf(dir, "import TMP/CUSTOMER c.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(dir.file("r.csv"), "CUST_ID,RATE\nC1,1.250\nC2,\nC1,-3.125\n");
  r = zdbf(dir, "import TMP/RATES r.csv");
  ASSERT_EQ(r.status, 0) << r.err;
}

// The types fixture in DIR/types.
void copy_types(const TempDir& dir) {
  std::filesystem::create_directory(dir.path() / "types");
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(ZEMTA_FIXTURES_DIR) / "types"))
    std::filesystem::copy_file(e.path(), dir.path() / "types" / e.path().filename());
}

// Mends the types fixture's duplicates under its unique tag (records that
// repeat an earlier live record's CODE, which the tag leaves out): every
// record gets its number as its CODE, so that the table copies.
void mend_types(const TempDir& dir) {
  auto r = zdbf(dir, "replace types/C_TYPES 'CODE=STR(RECNO(),6)' --deleted");
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST(SqliteCopy, EveryValueOfTheExampleDatabaseAndTheCatalogue) {
  TempDir dir;
  create_filled_shop(dir);
  auto r = zdbf(dir, "copy TMP --sqlite shop.db");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "CUSTOMER: 4 records copied, 2 indexes\nRATES: 3 records copied, 0 indexes\n");
  EXPECT_EQ(r.err, "");
  const std::string db = dir.file("shop.db");
  expect_same_values(dir, "TMP/CUSTOMER", db, "CUSTOMER");
  expect_same_values(dir, "TMP/RATES", db, "RATES");
  // Text is UTF-8 in the copy, read by SQLite as characters.
  EXPECT_EQ(scalar(db, "SELECT length(NAME) FROM CUSTOMER WHERE CUST_ID = 'C2'"), "9");
  EXPECT_EQ(scalar(db, "SELECT typeof(BALANCE) || typeof(BORN) || typeof(ACTIVE) FROM CUSTOMER WHERE CUST_ID = 'C1'"),
            "realtextinteger");

  std::filesystem::create_directory(dir.path() / "cat");
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(ZEMTA_FIXTURES_DIR) / "catalogue-filled"))
    std::filesystem::copy_file(e.path(), dir.path() / "cat" / e.path().filename());
  r = zdbf(dir, "copy cat/__FDEF cat/__DFILE cat/__IFILE cat/__DF --sqlite cat.db");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* t : {"__FDEF", "__DFILE", "__IFILE", "__DF"})
    expect_same_values(dir, std::string("cat/") + t, dir.file("cat.db"), t);
}

TEST(SqliteCopy, TypesFixtureDuplicateThenMendedWithAndWithoutDeleted) {
  TempDir dir;
  copy_types(dir);
  const std::string db = dir.file("t.db");
  ASSERT_EQ(exec(db, "CREATE TABLE KEEP (A); INSERT INTO KEEP VALUES (1)"), "");
  const std::string before = read_file(db);
  // The fixture's writer let a second record of key C1011 into the table
  // of a unique tag: no unique index holds both, so the copy fails.
  auto r = zdbf(dir, "copy types/C_TYPES --sqlite t.db");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zdbf: types/C_TYPES: duplicate key \"C1011\" under unique tag CODE_U; C_TYPES not copied\n");
  EXPECT_TRUE(read_file(db) == before);

  mend_types(dir);
  r = zdbf(dir, "copy types/C_TYPES --sqlite t.db");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "C_TYPES: 1958 records copied, 5 indexes\n");
  expect_same_values(dir, "types/C_TYPES", db, "C_TYPES");
  // The tags' forms: a unique index on CODE, a descending one on NAME,
  // NAME+CODE on both columns.
  EXPECT_EQ(scalar(db, "SELECT sql FROM sqlite_schema WHERE name = 'C_TYPES_NAMECODE'"),
            "CREATE INDEX \"C_TYPES_NAMECODE\" ON \"C_TYPES\" (\"NAME\", \"CODE\")");
  EXPECT_NE(exec(db, "INSERT INTO C_TYPES (CODE) VALUES ('     7')"), "");

  // With the deleted records, told by _DELETED, and the unique tag (which
  // leaves them out) a partial index.
  r = zdbf(dir, "copy types/C_TYPES --sqlite d.db --deleted");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string d = dir.file("d.db");
  EXPECT_EQ(scalar(d, "SELECT count(*) || ' ' || sum(_DELETED) FROM C_TYPES"), "2000 42");
  auto all = sql_test::parse_csv(zdbf(dir, "export types/C_TYPES --deleted --recno").out);
  auto flags = query(d, "SELECT rowid, _DELETED FROM C_TYPES ORDER BY rowid");
  ASSERT_EQ(flags.size() + 1, all.size());
  for (size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(*flags[i][1] == "1", all[i + 1][1] == "*") << i;
  EXPECT_EQ(scalar(d, "SELECT sql FROM sqlite_schema WHERE name = 'C_TYPES_CODE_U'"),
            "CREATE UNIQUE INDEX \"C_TYPES_CODE_U\" ON \"C_TYPES\" (\"CODE\") WHERE NOT \"_DELETED\"");
}

TEST(SqliteCopy, UniqueTagsHoldAndTheExpressionIndexIsUsed) {
  TempDir dir;
  create_filled_shop(dir);
  ASSERT_EQ(zdbf(dir, "copy TMP --sqlite shop.db").status, 0);
  const std::string db = dir.file("shop.db");
  EXPECT_NE(exec(db, "INSERT INTO CUSTOMER (CUST_ID, NAME) VALUES ('C3', 'Again')").find("UNIQUE constraint failed"),
            std::string::npos);
  EXPECT_EQ(exec(db, "INSERT INTO CUSTOMER (CUST_ID, NAME) VALUES ('C5', 'New')"), "");
  // BY_NAME is UPPER(NAME): a query on upper("NAME") finds its index.
  auto plan = query(db, "EXPLAIN QUERY PLAN SELECT CUST_ID FROM CUSTOMER WHERE upper(NAME) = 'MÜLLER'");
  ASSERT_FALSE(plan.empty());
  EXPECT_NE(plan.back().back()->find("USING INDEX CUSTOMER_BY_NAME (<expr>=?)"), std::string::npos)
      << *plan.back().back();
  plan = query(db, "EXPLAIN QUERY PLAN SELECT NAME FROM CUSTOMER WHERE CUST_ID = 'C2'");
  EXPECT_NE(plan.back().back()->find("CUSTOMER_CUST_ID"), std::string::npos) << *plan.back().back();
}

TEST(SqliteCopy, ATableThereIsRefusedReplacedOrAppendedTo) {
  TempDir dir;
  create_filled_shop(dir);
  const std::string db = dir.file("shop.db");
  ASSERT_EQ(zdbf(dir, "copy TMP/RATES --sqlite shop.db").status, 0);
  const std::string before = read_file(db);
  auto r = zdbf(dir, "copy TMP/RATES --sqlite shop.db");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "zdbf: TMP/RATES: table RATES is there already (--replace or --append says what to do with it); "
            "RATES not copied\n");
  EXPECT_TRUE(read_file(db) == before);
  r = zdbf(dir, "copy TMP/RATES --sqlite shop.db --append");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "RATES: 3 records appended\n");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM RATES"), "6");
  r = zdbf(dir, "copy TMP/RATES --sqlite shop.db --replace");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM RATES"), "3");
  expect_same_values(dir, "TMP/RATES", db, "RATES");
  // An append that a unique index refuses names the record and changes
  // nothing.
  ASSERT_EQ(zdbf(dir, "copy TMP/CUSTOMER --sqlite shop.db").status, 0);
  const std::string copied = read_file(db);
  r = zdbf(dir, "copy TMP/CUSTOMER --sqlite shop.db --append");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zdbf: TMP/CUSTOMER: record 1: UNIQUE constraint failed: CUSTOMER.CUST_ID; CUSTOMER not copied\n");
  EXPECT_TRUE(read_file(db) == copied);
}

// The offset of record `recno`'s column at byte `at` of its record.
long record_offset(const std::string& dbf, long recno, long at) {
  const std::string bytes = read_file(dbf);
  const long header = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
  const long length = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
  return header + (recno - 1) * length + at;
}

TEST(SqliteCopy, AValueNoSqlTypeHoldsFailsTheCopyWholly) {
  struct Case {
    long at;  // in the record: deletion flag, CUST_ID(6), NAME(30), BORN(8), ACTIVE(1), NOTES(10), BALANCE(10)
    std::string bytes, message;
  } cases[] = {
      {37, "20231340", "record 2, field BORN: not a date: \"20231340\""},
      {45, "X", "record 2, field ACTIVE: not a logical: \"X\""},
      {56, "    12a.00", "record 2, field BALANCE: not a number of 2 decimals: \"12a.00\""},
      {56, "   12.3456", "record 2, field BALANCE: not a number of 2 decimals: \"12.3456\""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    create_filled_shop(dir);
    const std::string db = dir.file("shop.db");
    ASSERT_EQ(zdbf(dir, "copy TMP/RATES --sqlite shop.db").status, 0);
    const std::string before = read_file(db);
    std::string bytes = read_file(dir.file("TMP/CUSTOMER.DBF"));
    bytes.replace(record_offset(dir.file("TMP/CUSTOMER.DBF"), 2, c.at), c.bytes.size(), c.bytes);
    write_file(dir.file("TMP/CUSTOMER.DBF"), bytes);
    auto r = zdbf(dir, "copy TMP/CUSTOMER --sqlite shop.db");
    EXPECT_EQ(r.status, 1) << c.message;
    // (After the engine's notice of a data file changed behind its back.)
    const std::string line = "zdbf: TMP/CUSTOMER: " + c.message + "; CUSTOMER not copied\n";
    EXPECT_TRUE(r.err.ends_with(line)) << r.err;
    EXPECT_TRUE(read_file(db) == before) << c.message;
  }
}

// A copy that a write error or a kill stops at its Nth write leaves a
// database SQLite opens with the table it had before and without the new
// one (a kill's hot journal rolled back at that open).
TEST(SqliteCopy, AWriteErrorOrAKillLeavesTheTargetAsItWas) {
  TempDir dir;
  create_filled_shop(dir);
  const std::string db = dir.file("shop.db");
  ASSERT_EQ(zdbf(dir, "copy TMP/RATES --sqlite shop.db").status, 0);
  int failed = 0;
  for (const std::string& fault : {std::string("error=EIO"), std::string("error=ENOSPC"),
                                   std::string("signal=SIGKILL")}) {
    for (int when = 1; when <= 9; when += 2) {
      SCOPED_TRACE(fault + " at " + std::to_string(when));
      std::filesystem::copy_file(db, dir.file("t.db"), std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(dir.file("t.db-journal"));
      auto r = run_command(zdbf_test::in_dir(dir, testing_support::under_strace(
                                                      "-e trace=pwrite64,fsync,fdatasync -e inject=pwrite64,fsync,fdatasync:" +
                                                      fault + ":when=" + std::to_string(when)) +
                                                      shell_quote(ZDBF_BINARY) + " copy TMP/CUSTOMER --sqlite t.db"));
      if (r.status == 0) continue;  // the copy's writes were fewer
      ++failed;
      const std::string t = dir.file("t.db");
      EXPECT_EQ(exec(t, "SELECT count(*) FROM sqlite_schema"), "");  // rolls a hot journal back
      EXPECT_EQ(scalar(t, "PRAGMA integrity_check"), "ok");
      EXPECT_EQ(scalar(t, "SELECT count(*) FROM sqlite_schema WHERE name = 'CUSTOMER'"), "0");
      EXPECT_EQ(scalar(t, "SELECT count(*) FROM RATES"), "3");
    }
  }
  EXPECT_GT(failed, 10);
}

TEST(SqliteCopy, ATagWithoutAnSqlFormIsNamedAndLeftOut) {
  TempDir dir;
  auto r = zdbf(dir, "create T A:C:5 B:N:5 --tag 'T1=TRIM(A)+STR(B)' --unique-tag 'T2=A+STR(B,5)'");
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(dir.file("t.csv"), "A,B\nab,1\nab,2\n");
  ASSERT_EQ(zdbf(dir, "import T t.csv").status, 0);
  r = zdbf(dir, "copy T --sqlite t.db");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "T: 2 records copied, 1 index\nT: tag T1 has no index: TRIM() has no SQL form\n");
  EXPECT_EQ(scalar(dir.file("t.db"), "SELECT group_concat(name) FROM sqlite_schema WHERE type = 'index'"), "T_T2");
  r = zdbf(dir, "copy T --schema-only");
  EXPECT_EQ(r.out,
            "CREATE TABLE \"T\" (\"A\" TEXT, \"B\" INTEGER);\n"
            "CREATE UNIQUE INDEX \"T_T2\" ON \"T\" (\"A\", \"B\");\n"
            "-- tag T1 has no index: TRIM() has no SQL form\n");
}

// A table without its production index: one whose header names an index
// that is not there copies its records and says so; one whose header names
// none (as other programs write them) copies as a table without tags; a
// damaged index is refused and the target left as it was.
TEST(SqliteCopy, ATableWithoutItsIndexCopiesItsRecords) {
  struct Case {
    const char* what;
    bool header_names_it;  // the index flag of the .DBF's header
    const char* index;     // the .MDX's bytes, nullptr for none
    int status;
    std::string out, err;
  } cases[] = {
      {"missing", true, nullptr, 0,
       "CUSTOMER: 4 records copied, 0 indexes\n"
       "CUSTOMER: production index CUSTOMER.MDX is missing: no index to carry\n",
       "zdbf: TMP/CUSTOMER.MDX: production index missing (TMP/CUSTOMER.DBF says it has one)\n"},
      {"none", false, nullptr, 0, "CUSTOMER: 4 records copied, 0 indexes\n", ""},
      {"damaged", true, "not an index", 1, "",
       "zdbf: TMP/CUSTOMER.MDX: size 12 is not a whole number of 512-byte pages of at least 2048 bytes\n"
       "zdbf: TMP/CUSTOMER: production index CUSTOMER.MDX is damaged; zdbf reindex rebuilds it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    create_filled_shop(dir);
    const std::string index = read_file(dir.file("TMP/CUSTOMER.MDX")), header = read_file(dir.file("TMP/CUSTOMER.DBF"));
    std::filesystem::remove(dir.file("TMP/CUSTOMER.MDX"));
    if (c.index) write_file(dir.file("TMP/CUSTOMER.MDX"), c.index);
    if (!c.header_names_it) {
      std::string bytes = header;
      bytes[28] = 0;
      write_file(dir.file("TMP/CUSTOMER.DBF"), bytes);
    }
    const std::string db = dir.file("shop.db");
    ASSERT_EQ(zdbf(dir, "copy TMP/RATES --sqlite shop.db").status, 0);
    const std::string before = read_file(db);
    auto r = zdbf(dir, "copy TMP/CUSTOMER --sqlite shop.db");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.status != 0) {
      EXPECT_TRUE(read_file(db) == before);
      continue;
    }
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'index'"), "0");
    // The DDL alone says it too.
    r = zdbf(dir, "copy TMP/CUSTOMER --schema-only");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.ends_with("NUMERIC(9,2));\n" +
                                std::string(c.header_names_it
                                                ? "-- production index CUSTOMER.MDX is missing: no index to carry\n"
                                                : "")))
        << r.out;
    // The table as it was, for export to give the values it holds.
    write_file(dir.file("TMP/CUSTOMER.DBF"), header);
    write_file(dir.file("TMP/CUSTOMER.MDX"), index);
    expect_same_values(dir, "TMP/CUSTOMER", db, "CUSTOMER");
  }
}

TEST(SqliteCopy, RefusedCommandLines) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  std::filesystem::create_directory(dir.path() / "EMPTY");
  struct Case {
    std::string args, err;
    int status;
  } cases[] = {
      {"copy TMP/RATES", "zdbf: copy: --sqlite FILE or --postgresql CONNINFO names the target\nTry 'zdbf --help'.\n", 2},
      {"copy TMP/RATES --sqlite", "zdbf: copy: --sqlite needs a file\nTry 'zdbf --help'.\n", 2},
      {"copy TMP/RATES --sqlite a.db --postgresql x", "zdbf: copy: one target at a time\nTry 'zdbf --help'.\n", 2},
      {"copy TMP/RATES --sqlite a.db --replace --append",
       "zdbf: copy: --replace or --append, not both\nTry 'zdbf --help'.\n", 2},
      {"copy TMP/RATES --sqlite a.db --fast", "zdbf: copy: unexpected argument '--fast'\nTry 'zdbf --help'.\n", 2},
      {"copy EMPTY --sqlite a.db", "zdbf: EMPTY: no zemta catalogue (__DFILE) to name its tables\n", 1},
      {"sql TMP/RATES", "zdbf: sql: no statement after the tables\nTry 'zdbf --help'.\n", 2},
      {"sql TMP/RATES 'SELECT 1; SELECT 2'", "zdbf: sql: one statement at a time\nTry 'zdbf --help'.\n", 2},
      {"sql TMP/RATES TMP/rates.dbf 'SELECT 1'", "zdbf: sql: two tables named RATES\nTry 'zdbf --help'.\n", 2},
      {"sql TMP/RATES 'SELECT * FROM NOPE'", "zdbf: sql: no such table: NOPE\n", 1},
  };
  for (const Case& c : cases) {
    auto r = zdbf(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.db")));
}

TEST(SqliteCopy, SchemaOnlyPrintsTheSqlAndTouchesNothing) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  auto r = zdbf(dir, "copy TMP --schema-only");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "CREATE TABLE \"CUSTOMER\" (\"CUST_ID\" TEXT, \"NAME\" TEXT, \"BORN\" DATE, \"ACTIVE\" BOOLEAN, "
            "\"NOTES\" TEXT, \"BALANCE\" NUMERIC(9,2));\n"
            "CREATE UNIQUE INDEX \"CUSTOMER_CUST_ID\" ON \"CUSTOMER\" (\"CUST_ID\");\n"
            "CREATE INDEX \"CUSTOMER_BY_NAME\" ON \"CUSTOMER\" (upper(\"NAME\"));\n"
            "CREATE TABLE \"RATES\" (\"CUST_ID\" TEXT, \"RATE\" NUMERIC(7,3));\n");
  r = zdbf(dir, "copy TMP/CUSTOMER --schema-only --postgresql 'dbname=nowhere' --deleted");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "CREATE TABLE \"CUSTOMER\" (\"CUST_ID\" varchar(6), \"NAME\" varchar(30), \"BORN\" date, "
            "\"ACTIVE\" boolean, \"NOTES\" TEXT, \"BALANCE\" numeric(9,2), \"_DELETED\" boolean NOT NULL);\n"
            "CREATE UNIQUE INDEX \"CUSTOMER_CUST_ID\" ON \"CUSTOMER\" (\"CUST_ID\");\n"
            "CREATE INDEX \"CUSTOMER_BY_NAME\" ON \"CUSTOMER\" ((upper(\"NAME\")));\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
}

}  // namespace
