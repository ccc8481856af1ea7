// tests/sql/vtab_test.cc: tables as SQLite virtual tables, through zdbf sql
// and through Debian's sqlite3 shell loading the extension. Queries give
// what a reference computed from zdbf export gives; = and ranges on tagged
// fields seek in their tags (EXPLAIN QUERY PLAN); INSERT, UPDATE and DELETE
// are read back by DBD::XBase and zdbf check, refused statements change no
// file, and a kill in the middle of a write leaves the table whole, either
// as it was or as the statement made it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/dbase/table_support.h"
#include "tests/sql/sql_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;
using zdbf_test::zdbf;
using Rows = std::vector<std::vector<std::string>>;

// The types fixture with every record's number as its CODE (the fixture
// repeats codes its unique tag leaves out).
void types_in(const TempDir& dir) {
  // The test works on a copy because the replace below rewrites C_TYPES, and the shared fixture
  // directory has to stay as it is for other tests.
  std::filesystem::create_directory(dir.path() / "types");
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(ZEMTA_FIXTURES_DIR) / "types"))
    std::filesystem::copy_file(e.path(), dir.path() / "types" / e.path().filename());
  // With --deleted the deleted records get their number as well, so a deleted record can later be
  // looked for by its CODE. STR pads to six places on the left: record 77 gets "    77", two
  // digits after four blanks.
  auto r = zdbf(dir, "replace types/C_TYPES 'CODE=STR(RECNO(),6)' --deleted");
  // ASSERT leaves this helper alone, not the test that called it; after a failure here the calling
  // test still runs on.
  ASSERT_EQ(r.status, 0) << r.err;
}

// Runs one statement through zdbf sql and returns its rows without the header line. The statement
// is quoted for the shell but the tables text is not, so a caller can add options to it, as
// "types/C_TYPES --deleted" does. The checks inside are not fatal: after a failed run the caller
// still gets whatever rows were parsed.
Rows sql_rows(const TempDir& dir, const std::string& tables, const std::string& statement) {
  auto r = zdbf(dir, "sql " + tables + " " + shell_quote(statement));
  EXPECT_EQ(r.status, 0) << statement << "\n" << r.err;
  EXPECT_EQ(r.err, "") << statement;
  Rows rows = sql_test::parse_csv(r.out);
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

// The live records of the types fixture as export gives them, each with
// its record number first: RECNO, CODE, NAME, AMOUNT, QTY, BORN, ACTIVE,
// NOTES.
Rows reference(const TempDir& dir) {
  Rows rows = sql_test::parse_csv(zdbf(dir, "export types/C_TYPES --recno").out);
  rows.erase(rows.begin());
  return rows;
}

// Plays the part of WHERE and SELECT on the exported rows. The predicate sees the whole row, and
// the columns are indexes into it: {0, 1, 3, 5} on a reference row gives RECNO, CODE, AMOUNT,
// BORN. Rows keep their order, so the result stays in record order.
template <typename Keep>
Rows pick(const Rows& all, const std::vector<size_t>& columns, Keep keep) {
  Rows out;
  for (const auto& r : all) {
    if (!keep(r)) continue;
    std::vector<std::string> row;
    for (size_t c : columns) row.push_back(r[c]);
    out.push_back(row);
  }
  return out;
}

TEST(VirtualTable, QueriesAgreeWithExportAndSeekInTags) {
  TempDir dir;
  types_in(dir);
  const Rows all = reference(dir);
  // The fixture holds 2000 records, 42 of them deleted, which leaves 1958 live ones.
  ASSERT_EQ(all.size(), 1958u);
  const std::string t = "types/C_TYPES";
  // strtod makes 0 of an empty text, while SQL gives a blank amount as NULL, which no comparison
  // matches. The range predicates therefore test for empty first; without that, blanks would count
  // as lying between -1000 and 1000.
  auto amount = [](const std::vector<std::string>& r) { return std::strtod(r[3].c_str(), nullptr); };

  // Every value, in record order (logicals are T and F in both).
  EXPECT_EQ(sql_rows(dir, t, "SELECT rowid, * FROM C_TYPES"), all);

  // Each case states one condition twice, as SQL and as a predicate on the exported text. Plain
  // string comparison serves for BORN because YYYY-MM-DD sorts as dates do, and for CODE because
  // the numbers are padded to one width: "  1990" up to but not including "  1995" is records 1990
  // to 1994. The two COLLATE cases ask for an equality looser than a byte comparison, so an exact
  // key lookup with the literal as written would miss their rows.
  struct Case {
    std::string where;
    std::function<bool(const std::vector<std::string>&)> keep;
  } cases[] = {
      {"CODE = '    77'", [](auto& r) { return r[1] == "    77"; }},
      {"CODE = '   999'", [](auto& r) { return r[1] == "   999"; }},
      {"CODE = 'nope'", [](auto&) { return false; }},
      {"AMOUNT BETWEEN -1000 AND 1000", [&](auto& r) { return !r[3].empty() && amount(r) >= -1000 && amount(r) <= 1000; }},
      {"AMOUNT > 99000", [&](auto& r) { return !r[3].empty() && amount(r) > 99000; }},
      {"AMOUNT < -99000", [&](auto& r) { return !r[3].empty() && amount(r) < -99000; }},
      {"AMOUNT = " + all[100][3], [&](auto& r) { return r[3] == all[100][3]; }},
      {"BORN >= '1990-01-01' AND BORN < '2000-01-01'",
       [](auto& r) { return !r[5].empty() && r[5] >= "1990-01-01" && r[5] < "2000-01-01"; }},
      {"BORN = '" + all[7][5] + "'", [&](auto& r) { return r[5] == all[7][5]; }},
      {"BORN IS NULL", [](auto& r) { return r[5].empty(); }},
      {"CODE >= '  1990' AND CODE < '  1995'", [](auto& r) { return r[1] >= "  1990" && r[1] < "  1995"; }},
      {"rowid = 12", [](auto& r) { return r[0] == "12"; }},
      {"AMOUNT = '" + all[100][3] + "'", [&](auto& r) { return r[3] == all[100][3]; }},
      {"NAME = lower('" + all[5][2] + "') COLLATE NOCASE", [&](auto& r) { return r[2] == all[5][2]; }},
      {"CODE = '     7  ' COLLATE RTRIM", [](auto& r) { return r[1] == "     7"; }},
      {"rowid = 5000", [](auto&) { return false; }},
      {"NAME LIKE 'B%' AND QTY > 0", [](auto& r) { return r[2].starts_with("B") && std::atoi(r[4].c_str()) > 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // A seek in a tag may deliver rows in key order, while pick keeps record order; ORDER BY rowid
    // makes the two lists comparable row by row.
    Rows got = sql_rows(dir, t, "SELECT rowid, CODE, AMOUNT, BORN FROM C_TYPES WHERE " + c.where + " ORDER BY rowid");
    EXPECT_EQ(got, pick(all, {0, 1, 3, 5}, c.keep));
  }
  // A deleted record is not there, whatever finds it.
  auto deleted = sql_test::parse_csv(zdbf(dir, "export types/C_TYPES --recno --deleted").out);
  // With --deleted the export has the deletion mark as its second column, "*" for a deleted
  // record. The loop ends with the number of the last such record.
  std::string gone;
  for (const auto& r : deleted)
    if (r[1] == "*") gone = r[0];
  // An empty number would mean that the export showed no deleted record, and the two queries below
  // would then prove nothing.
  ASSERT_FALSE(gone.empty());
  // The record is asked for by two routes, by its number and by its CODE. The key is rebuilt as
  // types_in wrote it: a number of four digits gets two blanks in front.
  EXPECT_TRUE(sql_rows(dir, t, "SELECT * FROM C_TYPES WHERE rowid = " + gone).empty());
  EXPECT_TRUE(sql_rows(dir, t, "SELECT * FROM C_TYPES WHERE CODE = '" + std::string(6 - gone.size(), ' ') + gone + "'")
                  .empty());

  // SQLite prints a virtual table's choice as INDEX, the plan number, a colon and the plan's text.
  // Here 1 goes with the record number, 2 with the equality on CODE, and 0 with a condition for
  // which no tag serves. The texts are matched as substrings, so the rest of the plan line may
  // vary.
  struct Plan {
    std::string where, uses;
  } plans[] = {
      {"CODE = 'x'", "INDEX 2:tag CODE_U"},
      {"AMOUNT > 5", "tag AMOUNT"},
      {"BORN BETWEEN '2000-01-01' AND '2001-01-01'", "tag BORN"},
      {"rowid = 3", "INDEX 1:record number"},
      {"NAME = 'x'", "INDEX 0:"},  // NAME_D is descending, NAMECODE keyed on two fields
  };
  // Record order is rowid order: no sort for ORDER BY rowid in a walk of
  // the records, one after a seek in a tag.
  auto r = zdbf(dir, "sql " + t + " " + shell_quote("EXPLAIN QUERY PLAN SELECT * FROM C_TYPES ORDER BY rowid"));
  // SQLite reports a sort of its own as USE TEMP B-TREE FOR ORDER BY, so a plan without the words
  // ORDER BY means that the table's own order was accepted.
  EXPECT_EQ(r.out.find("ORDER BY"), std::string::npos) << r.out;
  r = zdbf(dir, "sql " + t + " " + shell_quote("EXPLAIN QUERY PLAN SELECT * FROM C_TYPES WHERE AMOUNT BETWEEN 1 AND 2 ORDER BY rowid"));
  EXPECT_NE(r.out.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << r.out;
  for (const Plan& p : plans) {
    auto r = zdbf(dir, "sql " + t + " " + shell_quote("EXPLAIN QUERY PLAN SELECT * FROM C_TYPES WHERE " + p.where));
    EXPECT_NE(r.out.find(p.uses), std::string::npos) << p.where << ": " << r.out;
  }
}

// Insert, update and delete run as three separate zdbf commands, so each has to find on disk what
// the one before it left.
TEST(VirtualTable, WritesReadBackByOtherReadersAndCheck) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  auto r = zdbf(dir, "sql TMP/CUSTOMER " + shell_quote("INSERT INTO CUSTOMER (CUST_ID, NAME, BORN, ACTIVE, NOTES, BALANCE) "
                                                        "VALUES ('C1', 'Müller', '1970-03-01', 1, 'a memo', 12.5), "
                                                        "('C2', 'Åse', NULL, 0, NULL, -3), ('C3', 'x', NULL, NULL, NULL, NULL)"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 rows changed\n");
  r = zdbf(dir, "sql TMP/CUSTOMER " + shell_quote("UPDATE CUSTOMER SET NAME = 'Ny', BALANCE = BALANCE * 2 WHERE CUST_ID = 'C2'"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 row changed\n");
  r = zdbf(dir, "sql TMP/CUSTOMER " + shell_quote("DELETE FROM CUSTOMER WHERE CUST_ID = 'C3'"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
  // The dump shows how SQL values are stored. The ü becomes the single byte 81 (hex), text is
  // padded to the field's width, 1 and 0 become T and F, and -3 doubled is written as -6.00. The
  // deleted record is still there with its values and carries a mark, since DELETE does not remove
  // it from the file.
  EXPECT_EQ(table_test::xbase_dump(dir.file("TMP/CUSTOMER.DBF")),
            "TABLE 3\n"
            "FIELD CUST_ID C 6 0\nFIELD NAME C 30 0\nFIELD BORN D 8 0\nFIELD ACTIVE L 1 0\nFIELD NOTES M 10 0\n"
            "FIELD BALANCE N 10 2\n"
            "RECORD 1\nCUST_ID=C1    \nNAME=M\\x81ller                        \nBORN=19700301\nACTIVE=T\n"
            "NOTES=a memo\nBALANCE=12.50\n"
            "RECORD 2\nCUST_ID=C2    \nNAME=Ny                            \nBORN=null\nACTIVE=F\nNOTES=null\n"
            "BALANCE=-6.00\n"
            "RECORD 3 deleted\nCUST_ID=C3    \nNAME=x                             \nBORN=null\nACTIVE=null\n"
            "NOTES=null\nBALANCE=null\n");
  // The tags follow: the new name is found through BY_NAME.
  EXPECT_EQ(zdbf(dir, "list TMP/CUSTOMER --tag BY_NAME --seek NY --fields CUST_ID").out, "CUST_ID\r\nC2\r\n");
}

TEST(VirtualTable, ARefusedStatementChangesNoFile) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  ASSERT_EQ(zdbf(dir, "sql TMP/CUSTOMER " + shell_quote("INSERT INTO CUSTOMER (CUST_ID, NAME, BALANCE) VALUES "
                                                         "('C1', 'a', 1), ('C2', 'b', 2), ('C3', 'c', 3)")).status, 0);
  // Taken once, after the three good rows are in. The cases run one after another on the same
  // table, so each relies on the earlier ones having left it untouched.
  const auto before = table_test::snapshot(dir.path() / "TMP");
  // Several statements fail only after part of their work could be done: 'C4' is acceptable before
  // 'C1' collides, and C1 and C2 can take the balance 5 before 1e12 fails to fit for C3. They show
  // that the rows already handled are undone too. An empty error means that the message is not
  // compared, as for the update that would give three records the one key 'C9'.
  struct Case {
    std::string statement, error;
  } cases[] = {
      {"INSERT INTO CUSTOMER (CUST_ID, NAME) VALUES ('C4', 'd'), ('C1', 'again')",
       "zdbf: sql: dbase: TMP/CUSTOMER.DBF: append refused: unique tag CUST_ID holds key \"C1    \" for record 1\n"},
      {"UPDATE CUSTOMER SET CUST_ID = 'C9' WHERE CUST_ID <> 'C9'", ""},
      {"UPDATE CUSTOMER SET BALANCE = CASE WHEN CUST_ID = 'C3' THEN 1e12 ELSE 5 END",
       "zdbf: sql: dbase: BALANCE: does not fit N(10,2)\n"},
      {"UPDATE CUSTOMER SET NAME = 'Łódź'",
       "zdbf: sql: dbase: NAME: character \"Ł\" is not in the table's code page\n"},
      {"INSERT INTO CUSTOMER (CUST_ID, BORN) VALUES ('C5', '2023-02-30')",
       "zdbf: sql: dbase: BORN: not a date (YYYY-MM-DD)\n"},
      {"INSERT INTO CUSTOMER (CUST_ID) VALUES ('TOOLONG')", "zdbf: sql: dbase: CUST_ID: longer than 6 bytes\n"},
      {"UPDATE CUSTOMER SET rowid = 9 WHERE rowid = 1",
       "zdbf: sql: dbase: rowid is the record number, which does not change\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    auto r = zdbf(dir, "sql TMP/CUSTOMER " + shell_quote(c.statement));
    EXPECT_EQ(r.status, 1);
    if (!c.error.empty()) {
      EXPECT_EQ(r.err, c.error);
    }
    EXPECT_TRUE(zdbf_test::changed_since(before, dir).empty());
  }
}

// The shell, with the sanitizers' runtimes first when the extension was
// built with them.
std::string sqlite_shell() {
#if defined(__SANITIZE_ADDRESS__)
  // The sqlite3 program is not itself built with the sanitizer, whose runtime must be loaded
  // before other libraries, hence the preload. The options are in double quotes so that the shell
  // expands them: an existing value "a=1" becomes "a=1:detect_leaks=0", and an unset one gives
  // just "detect_leaks=0". Leak detection is off because the process is the shell's, not ours.
  return "env LD_PRELOAD=" + shell_quote(SANITIZER_RUNTIMES) +
         " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" sqlite3";
#else
  return "sqlite3";
#endif
}

TEST(VirtualTable, SqliteShellLoadsTheExtension) {
  TempDir dir;
  types_in(dir);
  // The database is in memory, so each run of the shell has to load the extension and create the
  // virtual table again; what lasts between runs is the table's own files. The path in dbase(...)
  // is relative, which is why the commands run inside the temporary directory.
  const std::string shell = sqlite_shell() + " -batch -csv :memory: " + shell_quote(".load " + std::string(ZDBF_SQLITE_EXTENSION)) +
                            " " + shell_quote("CREATE VIRTUAL TABLE t USING dbase('types/C_TYPES')");
  auto r = run_command(zdbf_test::in_dir(dir, shell + " " + shell_quote("SELECT count(*), sum(QTY) FROM t") + " " +
                                                  shell_quote("SELECT NAME FROM t WHERE CODE = '    42'")));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto want = sql_rows(dir, "types/C_TYPES", "SELECT count(*), sum(QTY) FROM C_TYPES").at(0);
  // The shell looked the name up by CODE; here it is looked up by rowid. Both mean record 42,
  // because types_in made the codes equal to the record numbers.
  const std::string name = sql_rows(dir, "types/C_TYPES", "SELECT NAME FROM C_TYPES WHERE rowid = 42").at(0).at(0);
  EXPECT_EQ(r.out, want.at(0) + "," + want.at(1) + "\n" + name + "\n");
  // A change through the shell, in its transaction, kept by the engine.
  r = run_command(zdbf_test::in_dir(dir, shell + " " + shell_quote("BEGIN") + " " +
                                                  shell_quote("UPDATE t SET NAME = 'SHELL' WHERE CODE = '    42'") + " " +
                                                  shell_quote("DELETE FROM t WHERE AMOUNT > 99000") + " " +
                                                  shell_quote("COMMIT")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(zdbf(dir, "check types/C_TYPES").out, "OK\n");
  EXPECT_EQ(sql_rows(dir, "types/C_TYPES", "SELECT NAME FROM C_TYPES WHERE rowid = 42").at(0).at(0), "SHELL");
  EXPECT_EQ(zdbf(dir, "count types/C_TYPES --for 'AMOUNT > 99000'").out, "0\n");
  // A path that names no table is told.
  r = run_command(zdbf_test::in_dir(dir, sqlite_shell() + " -batch :memory: " + shell_quote(".load " + std::string(ZDBF_SQLITE_EXTENSION)) +
                                                  " " + shell_quote("CREATE VIRTUAL TABLE u USING dbase('nowhere/T')")));
  EXPECT_NE(r.err.find("dbase: nowhere/T: "), std::string::npos) << r.err;
}

TEST(VirtualTable, DeletedRecordsWhenAsked) {
  TempDir dir;
  types_in(dir);
  auto r = zdbf(dir, "sql types/C_TYPES " + shell_quote("SELECT count(*), sum(_DELETED) FROM C_TYPES"));
  // Without --deleted the column does not exist at all, so a query that names it fails instead of
  // counting zero.
  EXPECT_EQ(r.err, "zdbf: sql: no such column: _DELETED\n");
  r = zdbf(dir, "sql types/C_TYPES --deleted " + shell_quote("SELECT count(*), sum(_DELETED) FROM C_TYPES"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "count(*),sum(_DELETED)\r\n2000,42\r\n");
  // The fixture's tags leave deleted records out: shown, they are found
  // and ordered without the tags, and the tags' keys are NULL for them.
  const Rows shown = sql_rows(dir, "types/C_TYPES --deleted", "SELECT rowid, AMOUNT, CODE_U FROM C_TYPES WHERE AMOUNT > 0 ORDER BY AMOUNT");
  // The expected rows come from the export with the mark, where the columns sit one place further
  // on than in reference: 1 is the mark, 2 CODE, 4 AMOUNT. The header line is skipped by its first
  // name, and a deleted record gets an empty tag key.
  Rows want;
  for (const auto& f : sql_test::parse_csv(zdbf(dir, "export types/C_TYPES --deleted --recno").out))
    if (f[0] != "_RECNO" && !f[4].empty() && std::strtod(f[4].c_str(), nullptr) > 0)
      want.push_back({f[0], f[4], f[1] == "*" ? "" : f[2]});
  // A stable sort keeps records of equal amount in record order. The tag keys are compared by
  // position below, so the query has to give such ties in that order too.
  std::stable_sort(want.begin(), want.end(),
                   [](const auto& a, const auto& b) { return std::strtod(a[1].c_str(), nullptr) < std::strtod(b[1].c_str(), nullptr); });
  ASSERT_EQ(shown.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // Amounts are compared as numbers, so a different spelling of the same value, such as 5 and
    // 5.00, does not count as a difference.
    EXPECT_EQ(std::strtod(shown[i][1].c_str(), nullptr), std::strtod(want[i][1].c_str(), nullptr)) << i;
    EXPECT_EQ(shown[i][2], want[i][2]) << shown[i][0];
  }
  EXPECT_NE(zdbf(dir, "sql types/C_TYPES --deleted " +
                          shell_quote("EXPLAIN QUERY PLAN SELECT * FROM C_TYPES WHERE AMOUNT > 0 ORDER BY AMOUNT")).out.find("TEMP B-TREE"),
            std::string::npos);
  auto flagged = sql_test::parse_csv(zdbf(dir, "export types/C_TYPES --deleted --recno").out);
  std::string gone, kept;
  // The conditional picks which string is assigned, so the loop ends with the last deleted record
  // in gone and the last live one in kept. The header line also lands in kept, but later live
  // records overwrite it.
  for (const auto& f : flagged) (f[1] == "*" ? gone : kept) = f[0];
  // One minus the mark flips it, so a single statement covers both directions: 1 becomes 0 and
  // recalls the first record, 0 becomes 1 and deletes the second.
  r = zdbf(dir, "sql types/C_TYPES --deleted " +
                    shell_quote("UPDATE C_TYPES SET _DELETED = 1 - _DELETED WHERE rowid IN (" + gone + ", " + kept + ")"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2 rows changed\n");
  flagged = sql_test::parse_csv(zdbf(dir, "export types/C_TYPES --deleted --recno").out);
  for (const auto& f : flagged) {
    if (f[0] == gone) {
      EXPECT_EQ(f[1], "");
    }
    if (f[0] == kept) {
      EXPECT_EQ(f[1], "*");
    }
  }
  // A recalled record has to enter the tags and a newly deleted one has to leave them, so the tags
  // are checked against the records after the flip.
  EXPECT_EQ(zdbf(dir, "check types/C_TYPES").out, "OK\n");
}

// Inside the shell's BEGIN ... COMMIT a failed statement cannot be undone
// alone (the engine's batch does not nest): the transaction's changes to
// the table are undone, and its further changes refused, said so.
TEST(VirtualTable, AFailedStatementInATransactionUndoesItWhole) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  write_file(dir.file("script.sql"),
             ".load " + std::string(ZDBF_SQLITE_EXTENSION) +
                 "\nCREATE VIRTUAL TABLE c USING dbase('TMP/CUSTOMER');\nBEGIN;\n"
                 "INSERT INTO c (CUST_ID) VALUES ('A1');\nINSERT INTO c (CUST_ID) VALUES ('A2'), ('A1');\n"
                 "INSERT INTO c (CUST_ID) VALUES ('A3');\nCOMMIT;\nINSERT INTO c (CUST_ID) VALUES ('A4');\n");
  auto r = run_command(zdbf_test::in_dir(dir, sqlite_shell() + " :memory: < script.sql"));
  EXPECT_NE(r.err.find("near line 5: dbase: TMP/CUSTOMER.DBF: append refused: unique tag CUST_ID holds key"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("near line 6: dbase: a failed statement's changes were undone with the whole transaction's"),
            std::string::npos) << r.err;
  // A4 is record 1 even with deleted records shown: A1 and A2 were taken out of the file, not just
  // marked. It also shows that the table accepts changes again once the transaction has ended.
  EXPECT_EQ(zdbf(dir, "export TMP/CUSTOMER --deleted --recno").out,
            "_RECNO,_DELETED,CUST_ID,NAME,BORN,ACTIVE,NOTES,BALANCE\r\n1,,A4,,,,,\r\n");
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
}

// A kill at the Nth write, flush or rename of an UPDATE of every record
// leaves a table that checks, with all its records as they were or all as
// the statement made them.
TEST(VirtualTable, AKillDuringAWriteEndsWhole) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  std::string csv = "CUST_ID,NAME,BALANCE\n";
  for (int i = 0; i < 40; ++i) csv += "C" + std::to_string(i) + ",Name " + std::to_string(i) + "," + std::to_string(i) + "\n";
  write_file(dir.file("c.csv"), csv);
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER c.csv").status, 0);
  const std::string before = zdbf(dir, "export TMP/CUSTOMER").out;
  // The files are saved before the statement runs, since the uninterrupted run below changes this
  // directory to get the text for "after".
  const auto files = table_test::snapshot(dir.path() / "TMP");
  // Adding 1 to BALANCE changes each of the 40 records, so a half-done update would match neither
  // the text before nor the text after.
  const std::string statement = "UPDATE CUSTOMER SET NAME = upper(NAME), BALANCE = BALANCE + 1";
  ASSERT_EQ(zdbf(dir, "sql TMP/CUSTOMER " + shell_quote(statement)).status, 0);
  const std::string after = zdbf(dir, "export TMP/CUSTOMER").out;
  ASSERT_NE(before, after);
  int killed = 0;
  // Four system calls at three positions give twelve runs, each on a fresh copy of the saved
  // files. strace sends the kill at the given occurrence of the call; if the program makes fewer
  // such calls, the statement simply completes and the export must equal "after".
  for (const char* call : {"write", "pwrite64", "fsync", "rename"}) {
    for (int when : {1, 3, 12}) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(when));
      TempDir run;
      std::filesystem::create_directory(run.path() / "TMP");
      for (const auto& [name, bytes] : files) write_file(run.file("TMP/" + name), bytes);
      auto r = run_command(zdbf_test::in_dir(run, testing_support::under_strace(
                                                      std::string("-e trace=") + call + " -e inject=" + call +
                                                      ":signal=SIGKILL:when=" + std::to_string(when)) +
                                                      shell_quote(ZDBF_BINARY) + " sql TMP/CUSTOMER " +
                                                      shell_quote(statement)));
      if (r.status != 0) ++killed;
      EXPECT_EQ(zdbf(run, "check TMP/CUSTOMER").out, "OK\n");
      const std::string now = zdbf(run, "export TMP/CUSTOMER").out;
      EXPECT_TRUE(now == before || now == after);
    }
  }
  // At least one run must really have been cut short; if no kill was delivered, the checks in the
  // loop would pass without testing anything.
  EXPECT_GT(killed, 0);
}

}  // namespace
