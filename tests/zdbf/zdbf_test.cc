// tests/zdbf/zdbf_test.cc: the zdbf program as a user runs it, end to end.
// Each case runs the real binary on real tables in a temporary directory
// (tables zemta created from the example schema, and tables another engine
// wrote) and compares standard output, standard error and the exit status
// byte for byte. What the changing commands leave is read back by two
// independent readers, DBD::XBase and dbfread, and DBD::XBase walks every
// tag; a refused change must leave every file byte for byte as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbase/format/code_page.h"
#include "dos/ascii.h"
#include "tests/dbase/index_support.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"
#include "zdbf/csv_reader.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::RunResult;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;
using Record = std::map<std::string, std::string>;

using zdbf_test::changed;
using zdbf_test::changed_since;
using zdbf_test::create_shop;
using zdbf_test::zdbf;

const std::string kCustomersCsv =
    "cust_id,Name,BORN,ACTIVE,NOTES,BALANCE\r\n"
    "C001,Ann Lee,1961-04-02,T,\"likes tea, not coffee\",12.50\r\n"
    "C002,bob okafor,,F,,-3\r\n"
    "C003,\"Cleo \"\"Q\"\" Smith\",2000-02-29,y,\"two\r\nlines\",\r\n";

// The customers above, imported.
void import_customers(const TempDir& dir) {
  write_file(dir.file("customers.csv"), kCustomersCsv);
  auto r = zdbf(dir, "import TMP/CUSTOMER customers.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out, "3 records imported into TMP/CUSTOMER\n");
  ASSERT_EQ(r.err, "");
}

// Customers appended by another program (DBD::XBase, which keeps no .MDX):
// each id with `name` and `balance`, the other fields empty.
void append_with_xbase(const TempDir& dir, const std::vector<std::string>& ids, const std::string& name,
                       int balance) {
  std::string list;
  for (const std::string& id : ids) list += (list.empty() ? "\"" : ", \"") + id + "\"";
  auto append = run_command("perl -MXBase -e '$t = XBase->new(shift) or die XBase->errstr; for my $id (" + list +
                            ") { $t->set_record($t->last_record + 1, $id, \"" + name + "\", undef, undef, undef, " +
                            std::to_string(balance) + ") or die $t->errstr } $t->close' " +
                            shell_quote(dir.file("TMP/CUSTOMER.DBF")));
  ASSERT_EQ(append.status, 0) << append.err;
}

std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

std::string upper(const std::string& s) { return dos::ascii_upper(s); }

// DBD::XBase reads the table and walks both tags of CUSTOMER.MDX; each tag
// holds every record under its key (no filter), CUST_ID once per key.
std::vector<Record> check_customer_readers(const TempDir& dir) {
  const std::string dbf = dir.file("TMP/CUSTOMER.DBF");
  auto records = table_test::parse_dump(table_test::xbase_dump(dbf));
  std::vector<std::pair<std::string, bool>> ids, names;
  for (const Record& r : records) {
    ids.push_back({r.at("CUST_ID"), true});
    names.push_back({upper(r.at("NAME")), true});
  }
  const std::string mdx = dir.file("TMP/CUSTOMER.MDX");
  EXPECT_EQ(index_test::reader_tag(mdx, "CUST_ID", true),
            index_test::expected_tag(ids, dbase::KeyType::Character, true, false));
  EXPECT_EQ(index_test::reader_tag(mdx, "BY_NAME", true),
            index_test::expected_tag(names, dbase::KeyType::Character, false, false));
  return records;
}

// The live records' CUST_ID and NAME as dbfread reads them.
std::string dbfread_names(const TempDir& dir) {
  std::string out;
  for (const Record& r : table_test::parse_dump(table_test::dbfread_dump(dir.file("TMP/CUSTOMER.DBF"))))
    out += r.at("CUST_ID") + " " + r.at("NAME") + "\n";
  return out;
}

const std::string kUsageStart = "usage: zdbf COMMAND TABLE [ARGS]\n";

TEST(ZdbfCommandLine, UsageAndRejectedCommandLines) {
  TempDir dir;
  create_shop(dir);
  auto help = zdbf(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind(kUsageStart, 0), 0u) << help.out;
  for (const char* command : {"info", "check", "reindex", "export", "import", "set", "delete",
                              "recall", "pack"})
    EXPECT_NE(help.out.find("\n  " + std::string(command) + " TABLE"), std::string::npos) << command;
  EXPECT_EQ(help.err, "");

  auto none = zdbf(dir, "");
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, help.out);

  struct Case {
    std::string args, message;
  };
  const Case cases[] = {
      {"frob TMP/CUSTOMER", "unknown command 'frob'"},
      {"info", "info: no table named"},
      {"info TMP/CUSTOMER extra", "info: unexpected argument 'extra'"},
      {"export TMP/CUSTOMER --tag", "export: --tag needs a tag name"},
      {"export TMP/CUSTOMER --sorted", "export: unexpected argument '--sorted'"},
      {"import TMP/CUSTOMER", "import: no CSV file named"},
      {"import TMP/CUSTOMER a.csv b.csv", "import: unexpected argument 'b.csv'"},
      {"set TMP/CUSTOMER", "set: no record number"},
      {"set TMP/CUSTOMER 0 NAME=x", "set: not a record number: 0"},
      {"set TMP/CUSTOMER 1x NAME=x", "set: not a record number: 1x"},
      {"set TMP/CUSTOMER 1", "set: no FIELD=VALUE"},
      {"set TMP/CUSTOMER 1 NAME", "set: not FIELD=VALUE: NAME"},
      {"set TMP/CUSTOMER 1 =x", "set: not FIELD=VALUE: =x"},
      {"delete TMP/CUSTOMER", "delete: no record number or --for"},
      {"recall TMP/CUSTOMER 2 -1", "recall: not a record number: -1"},
  };
  const auto before = table_test::snapshot(dir.path() / "TMP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = zdbf(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zdbf: " + c.message + "\nTry 'zdbf --help'.\n");
  }
  EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{});
}

TEST(ZdbfCommandLine, TheTableIsFoundWithOrWithoutItsExtensionInAnyCase) {
  TempDir dir;
  create_shop(dir);
  for (const char* name : {"TMP/CUSTOMER", "TMP/CUSTOMER.DBF", "TMP/customer", "TMP/Customer.dbf"}) {
    SCOPED_TRACE(name);
    auto r = zdbf(dir, std::string("check ") + name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK\n");
  }
  auto missing = zdbf(dir, "info TMP/NOSUCH");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "zdbf: TMP/NOSUCH: no such table\n");
}

TEST(ZdbfInfo, ShowsVersionRecordsFieldsAndTags) {
  TempDir dir;
  create_shop(dir);
  import_customers(dir);
  ASSERT_EQ(zdbf(dir, "delete TMP/CUSTOMER 2").status, 0);
  auto r = zdbf(dir, "info TMP/CUSTOMER");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "table:    TMP/CUSTOMER\n"
            "version:  0x8B (dBASE IV, memo file)\n"
            "language: 0x1B (code page 437)\n"
            "records:  3 (1 deleted)\n"
            "fields:   6\n"
            "  NAME    TYPE WIDTH DEC\n"
            "  CUST_ID C        6   0\n"
            "  NAME    C       30   0\n"
            "  BORN    D        8   0\n"
            "  ACTIVE  L        1   0\n"
            "  NOTES   M       10   0\n"
            "  BALANCE N       10   2\n"
            "tags:     2 in CUSTOMER.MDX\n"
            "  NAME    KEY         FILTER UNIQUE ORDER\n"
            "  CUST_ID CUST_ID     -      yes    ascending\n"
            "  BY_NAME UPPER(NAME) -      no     ascending\n");

  auto rates = zdbf(dir, "info TMP/RATES");
  EXPECT_EQ(rates.status, 0) << rates.err;
  EXPECT_EQ(rates.out,
            "table:    TMP/RATES\n"
            "version:  0x03 (dBASE III PLUS/IV, no memo file)\n"
            "language: 0x1B (code page 437)\n"
            "records:  0 (0 deleted)\n"
            "fields:   2\n"
            "  NAME    TYPE WIDTH DEC\n"
            "  CUST_ID C        6   0\n"
            "  RATE    F        8   3\n"
            "tags:     none\n");
}

TEST(ZdbfImportExport, ImportedRowsExportAsWrittenAndReadInOtherReaders) {
  TempDir dir;
  create_shop(dir);
  import_customers(dir);

  auto r = zdbf(dir, "export TMP/CUSTOMER");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "CUST_ID,NAME,BORN,ACTIVE,NOTES,BALANCE\r\n"
            "C001,Ann Lee,1961-04-02,T,\"likes tea, not coffee\",12.50\r\n"
            "C002,bob okafor,,F,,-3.00\r\n"
            "C003,\"Cleo \"\"Q\"\" Smith\",2000-02-29,Y,\"two\r\nlines\",\r\n");

  // In the order of a tag, and without a record once it is deleted.
  ASSERT_EQ(zdbf(dir, "delete TMP/CUSTOMER 1").status, 0);
  auto by_name = zdbf(dir, "export TMP/customer --tag by_name");
  EXPECT_EQ(by_name.status, 0) << by_name.err;
  EXPECT_EQ(by_name.out,
            "CUST_ID,NAME,BORN,ACTIVE,NOTES,BALANCE\r\n"
            "C002,bob okafor,,F,,-3.00\r\n"
            "C003,\"Cleo \"\"Q\"\" Smith\",2000-02-29,Y,\"two\r\nlines\",\r\n");
  auto with_deleted = zdbf(dir, "export TMP/CUSTOMER --deleted --tag BY_NAME");
  EXPECT_EQ(with_deleted.out,
            "_DELETED,CUST_ID,NAME,BORN,ACTIVE,NOTES,BALANCE\r\n"
            "*,C001,Ann Lee,1961-04-02,T,\"likes tea, not coffee\",12.50\r\n"
            ",C002,bob okafor,,F,,-3.00\r\n"
            ",C003,\"Cleo \"\"Q\"\" Smith\",2000-02-29,Y,\"two\r\nlines\",\r\n");
  // A full disk under standard output is a failure, not a short export.
  auto full = zdbf(dir, "export TMP/CUSTOMER > /dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "zdbf: standard output: write failed\n");

  auto no_tag = zdbf(dir, "export TMP/CUSTOMER --tag NOPE");
  EXPECT_EQ(no_tag.status, 1);
  EXPECT_EQ(no_tag.out, "");
  EXPECT_EQ(no_tag.err, "zdbf: TMP/CUSTOMER: no tag NOPE\n");

  auto records = check_customer_readers(dir);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].at("NOTES"), "likes tea, not coffee");
  EXPECT_EQ(records[2].at("NOTES"), "two\\x0D\\x0Alines");
  EXPECT_EQ(records[2].at("BORN"), "20000229");
  EXPECT_EQ(records[1].at("BALANCE"), "-3.00");
  EXPECT_EQ(dbfread_names(dir), "C002 bob okafor\nC003 Cleo \"Q\" Smith\n");
}

// A second import appends after the first; every tag follows.
TEST(ZdbfImportExport, ASecondImportAppendsAndTheTagsFollow) {
  TempDir dir;
  create_shop(dir);
  import_customers(dir);
  std::string csv = "NAME,CUST_ID\n";
  for (int i = 0; i < 300; ++i) csv += "Name " + std::to_string(997 * i % 300) + ",K" + std::to_string(i) + "\n";
  write_file(dir.file("more.csv"), csv);
  auto r = zdbf(dir, "import TMP/CUSTOMER more.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "300 records imported into TMP/CUSTOMER\n");
  EXPECT_EQ(check_customer_readers(dir).size(), 303u);
  auto check = zdbf(dir, "check TMP/CUSTOMER");
  EXPECT_EQ(check.out, "OK\n");
  EXPECT_EQ(check.status, 0);
}

// Every refused row stops the import with the CSV line, the field and the
// value, and leaves the three files byte for byte as they were.
TEST(ZdbfImportExport, ARowThatDoesNotFitChangesNothing) {
  TempDir dir;
  create_shop(dir);
  import_customers(dir);
  struct Case {
    std::string csv, message;
  };
  const std::string head = "CUST_ID,NAME,BORN,ACTIVE,BALANCE,NOTES\n";
  const std::string good = "G1,Good,1999-01-01,T,1.5,memo one\nG2,Good too,,F,,\n";
  const Case cases[] = {
      {head + good + "G3," + std::string(31, 'x') + ",,,,\n",
       "bad.csv line 4: field NAME: value \"" + std::string(31, 'x') +
           "\": longer than 30 bytes"},
      {head + good + "G3,n,,,ten,\n", "bad.csv line 4: field BALANCE: value \"ten\": not a number"},
      {head + good + "G3,n,,,12345678.5,\n",
       "bad.csv line 4: field BALANCE: value \"12345678.5\": does not fit width 10 with 2 decimals"},
      {head + good + "G3,n,,,1.234,\n",
       "bad.csv line 4: field BALANCE: value \"1.234\": does not fit width 10 with 2 decimals"},
      {head + good + "G3,n,2001-02-29,,,\n",
       "bad.csv line 4: field BORN: value \"2001-02-29\": not a date (YYYY-MM-DD)"},
      {head + good + "G3,n,02/03/2001,,,\n",
       "bad.csv line 4: field BORN: value \"02/03/2001\": not a date (YYYY-MM-DD)"},
      {head + good + "G3,n,,X,,\n",
       "bad.csv line 4: field ACTIVE: value \"X\": not a logical (T, F, Y, N or ?)"},
      {head + good + std::string("G3,\"a\0b\",,,,\n", 13),
       "bad.csv line 4: field NAME: value \"a?b\": holds a NUL byte"},
      {head + good + "C002,n,,,,\n",
       "bad.csv line 4: field CUST_ID: value \"C002\": already held by unique tag CUST_ID"},
      {head + good + "G1,n,,,,\n",
       "bad.csv line 4: field CUST_ID: value \"G1\": already held by unique tag CUST_ID"},
      {head + "G1,\"a\nb\",,,,\nG2,n,,,\n", "bad.csv line 4: 5 values where the header names 6"},
      {head + good + "G3,n\"q,,,,\n", "bad.csv line 4: quote inside a value that does not begin with one"},
      {"CUST_ID,PHONE\nG1,1\n", "bad.csv line 1: column \"PHONE\" is no field of TMP/CUSTOMER"},
      {"CUST_ID,NAME,cust_id\n", "bad.csv line 1: field CUST_ID named twice"},
      {"", "bad.csv: no header row"},
  };
  const auto before = table_test::snapshot(dir.path() / "TMP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    write_file(dir.file("bad.csv"), c.csv);
    auto r = zdbf(dir, "import TMP/CUSTOMER bad.csv");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // A unique refusal is the engine's to report first.
    std::string err = r.err;
    if (c.message.find("unique") != std::string::npos && err.rfind("dBASE engine: ", 0) == 0)
      err = err.substr(err.find('\n') + 1);
    const bool header_problem = c.message.find("line 1:") != std::string::npos ||
                                c.message.find("no header") != std::string::npos;
    EXPECT_EQ(err, "zdbf: " + c.message + "\n" +
                       (header_problem ? "" : "zdbf: nothing imported: TMP/CUSTOMER is as it was\n"));
    EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{});
  }
  auto missing = zdbf(dir, "import TMP/CUSTOMER nosuch.csv");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zdbf: nosuch.csv: No such file or directory\n");
}

// A bad row after many good ones, past the points where the import looks
// for interrupts and shows progress: still nothing changes.
TEST(ZdbfImportExport, ABadRowAfterThousandsOfGoodOnesChangesNothing) {
  TempDir dir;
  create_shop(dir);
  import_customers(dir);
  std::string csv = "CUST_ID,NAME,NOTES\n";
  for (int i = 0; i < 20000; ++i)
    csv += "N" + std::to_string(i) + ",Name " + std::to_string(i % 97) + ",note " + std::to_string(i) + "\n";
  csv += "X1,Bad,note\nX1,Twice,note\n";
  write_file(dir.file("big.csv"), csv);
  const auto before = table_test::snapshot(dir.path() / "TMP");
  auto r = zdbf(dir, "import TMP/CUSTOMER big.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zdbf: big.csv line 20003: field CUST_ID: value \"X1\": already held by "
                       "unique tag CUST_ID\nzdbf: nothing imported: TMP/CUSTOMER is as it was\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{});
}

TEST(ZdbfChange, SetDeleteRecallAndPackReadRightInOtherReaders) {
  TempDir dir;
  create_shop(dir);
  import_customers(dir);
  auto set = zdbf(dir, "set TMP/CUSTOMER 2 NAME=Aaron BORN=1970-01-31 notes=new\\ memo active=t");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "TMP/CUSTOMER record 2 changed: NAME, BORN, NOTES, ACTIVE\n");
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(zdbf(dir, "delete TMP/CUSTOMER 1 3").status, 0);
  EXPECT_EQ(zdbf(dir, "recall TMP/CUSTOMER 3").status, 0);
  auto records = check_customer_readers(dir);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].at("NAME"), pad("Aaron", 30));
  EXPECT_EQ(records[1].at("BORN"), "19700131");
  EXPECT_EQ(records[1].at("NOTES"), "new memo");
  EXPECT_EQ(records[1].at("ACTIVE"), "T");
  EXPECT_EQ(dbfread_names(dir), "C002 Aaron\nC003 Cleo \"Q\" Smith\n");
  EXPECT_EQ(zdbf(dir, "export TMP/CUSTOMER --tag BY_NAME").out,
            "CUST_ID,NAME,BORN,ACTIVE,NOTES,BALANCE\r\n"
            "C002,Aaron,1970-01-31,T,new memo,-3.00\r\n"
            "C003,\"Cleo \"\"Q\"\" Smith\",2000-02-29,Y,\"two\r\nlines\",\r\n");

  auto pack = zdbf(dir, "pack TMP/CUSTOMER");
  EXPECT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(pack.out, "1 deleted record removed, 2 remain\n");
  EXPECT_EQ(pack.err, "");
  records = check_customer_readers(dir);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("CUST_ID"), "C002  ");
  EXPECT_EQ(records[1].at("NOTES"), "two\\x0D\\x0Alines");
  EXPECT_EQ(dbfread_names(dir), "C002 Aaron\nC003 Cleo \"Q\" Smith\n");
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
}

TEST(ZdbfChange, ARefusedChangeChangesNothing) {
  TempDir dir;
  create_shop(dir);
  import_customers(dir);
  struct Case {
    std::string args, message;
  };
  const Case cases[] = {
      {"set TMP/CUSTOMER 2 NAME=ok BALANCE=abc",
       "TMP/CUSTOMER record 2: field BALANCE: value \"abc\": not a number"},
      {"set TMP/CUSTOMER 2 BORN=2026-13-01",
       "TMP/CUSTOMER record 2: field BORN: value \"2026-13-01\": not a date (YYYY-MM-DD)"},
      {"set TMP/CUSTOMER 2 CUST_ID=C001",
       "TMP/CUSTOMER record 2: field CUST_ID: value \"C001\": already held by unique tag CUST_ID"},
      {"set TMP/CUSTOMER 2 PHONE=1", "TMP/CUSTOMER: no field PHONE"},
      {"set TMP/CUSTOMER 4 NAME=x", "TMP/CUSTOMER record 4: no such record (the table holds 3)"},
      {"delete TMP/CUSTOMER 1 9", "TMP/CUSTOMER record 9: no such record (the table holds 3)"},
      {"recall TMP/CUSTOMER 4", "TMP/CUSTOMER record 4: no such record (the table holds 3)"},
  };
  const auto before = table_test::snapshot(dir.path() / "TMP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = zdbf(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string err = r.err;
    if (err.rfind("dBASE engine: ", 0) == 0) err = err.substr(err.find('\n') + 1);
    EXPECT_EQ(err, "zdbf: " + c.message + "\n");
    EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{});
  }
}

// A record DBD::XBase appended is in the data file but in no tag: check
// names the fault, reindex puts the keys in, and check passes again.
// A record another program appended (DBD::XBase keeps no .MDX) is seen by
// whichever command opens the table next: the index is rebuilt at once, in
// one line, so that tag order, seeks and unique tags are right from then on.
TEST(ZdbfCheckReindex, ARecordAnotherProgramAppendedIsSeenAndTheIndexRebuilt) {
  const std::string kRebuilt =
      "zdbf: TMP/CUSTOMER.DBF was changed by another program; its index was rebuilt\n";
  for (const char* first : {"check", "export --tag BY_NAME", "info", "import"}) {
    SCOPED_TRACE(first);
    TempDir dir;
    create_shop(dir);
    import_customers(dir);
    ASSERT_NO_FATAL_FAILURE(append_with_xbase(dir, {"C004"}, "Dana", 7));
    write_file(dir.file("clash.csv"), "CUST_ID,NAME\nC004,Another\n");
    const std::string command = std::string(first) == "import" ? "import TMP/CUSTOMER clash.csv"
                                : std::string(first).find(' ') != std::string::npos
                                    ? "export TMP/CUSTOMER --tag BY_NAME"
                                    : std::string(first) + " TMP/CUSTOMER";
    auto r = zdbf(dir, command);
    EXPECT_EQ(r.err.rfind(kRebuilt, 0), 0u) << r.err;
    if (std::string(first) == "import") {
      // The unique tag knows the appended key: the row is refused.
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("C004"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, kRebuilt);
    }
    if (std::string(first) == "check") {
      EXPECT_EQ(r.out, "OK\n");
    }
    if (std::string(first).rfind("export", 0) == 0) {
      EXPECT_NE(r.out.find("C004,Dana"), std::string::npos) << r.out;
    }
    auto again = zdbf(dir, "check TMP/CUSTOMER");
    EXPECT_EQ(again.out, "OK\n");
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(check_customer_readers(dir).size(), 4u);
    EXPECT_EQ(zdbf(dir, "reindex TMP/CUSTOMER").out, "CUST_ID: unchanged\nBY_NAME: unchanged\n");
  }
}

// Records past the header's count, as another program that appended and
// died before it rewrote the header leaves them: check names them, pack and
// reindex refuse rather than drop them, and recount takes them in.
TEST(ZdbfCheckReindex, RecordsPastTheCountAreTakenInByRecountNotDroppedByPack) {
  TempDir dir;
  create_shop(dir);
  import_customers(dir);
  const std::string dbf = dir.file("TMP/CUSTOMER.DBF");
  ASSERT_NO_FATAL_FAILURE(append_with_xbase(dir, {"C004", "C005"}, "Late", 1));
  std::string bytes = read_file(dbf);
  bytes[4] = 3;  // the header counts the three records it had
  write_file(dbf, bytes);

  auto check = zdbf(dir, "check TMP/CUSTOMER");
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("the header counts 3 records, but the file holds 2 more whole records after them"),
            std::string::npos)
      << check.out;
  const auto before = table_test::snapshot(dir.path() / "TMP");
  for (const char* command : {"pack", "reindex"}) {
    SCOPED_TRACE(command);
    auto r = zdbf(dir, std::string(command) + " TMP/CUSTOMER");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("zdbf: TMP/CUSTOMER holds records past its header's count, which this would drop; "
                         "'zdbf recount TMP/CUSTOMER' takes them in; nothing changed\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{});
  }

  auto recount = zdbf(dir, "recount TMP/CUSTOMER");
  EXPECT_EQ(recount.status, 0) << recount.err;
  EXPECT_EQ(recount.out, "2 records taken in, 5 in all\n");
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
  EXPECT_NE(zdbf(dir, "export TMP/CUSTOMER --tag CUST_ID").out.find("C005,Late"), std::string::npos);
  EXPECT_EQ(zdbf(dir, "recount TMP/CUSTOMER").out, "0 records taken in, 5 in all\n");
  EXPECT_EQ(zdbf(dir, "pack TMP/CUSTOMER").status, 0);
  EXPECT_EQ(check_customer_readers(dir).size(), 5u);
}

// An index file beside a table whose header says it has none (an older
// table of the name, or another program's) is kept by nobody: info and check
// name it, and check fails on it until it is removed.
TEST(ZdbfCheckReindex, AnIndexTheTableDoesNotOwnIsNamed) {
  TempDir dir;
  create_shop(dir);
  std::filesystem::copy_file(dir.file("TMP/CUSTOMER.MDX"), dir.file("TMP/RATES.MDX"));
  auto info = zdbf(dir, "info TMP/RATES");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("tags:     none (RATES.MDX beside it is no index of this table: its header says it "
                          "has none)\n"),
            std::string::npos)
      << info.out;
  auto check = zdbf(dir, "check TMP/RATES");
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "TMP/RATES.MDX: an index beside TMP/RATES.DBF, whose header says it has none: its tags "
                       "follow no change (remove it)\n");
  std::filesystem::remove(dir.file("TMP/RATES.MDX"));
  EXPECT_EQ(zdbf(dir, "check TMP/RATES").out, "OK\n");
  EXPECT_NE(zdbf(dir, "info TMP/RATES").out.find("tags:     none\n"), std::string::npos);
}

// Without its production index, or with a damaged one, a table is refused
// by every command but check (which says so) and reindex, which rebuilds a
// damaged one from the tag definitions it can still read and a missing one
// from the tags the catalogue beside the table gives it. A table no
// catalogue describes cannot have a lost index made again, and the advice
// says so.
TEST(ZdbfCheckReindex, AMissingOrDamagedIndexIsRefusedOrRebuilt) {
  TempDir dir;
  create_shop(dir);
  import_customers(dir);
  const std::string mdx = dir.file("TMP/CUSTOMER.MDX");
  const std::string good = read_file(mdx);

  // Damaged: a tag's root page points past the end of the file.
  std::string damaged = good;
  damaged.resize(good.size() - 1024);
  write_file(mdx, damaged);
  for (const char* command : {"info", "export", "pack", "delete TMP/CUSTOMER 1"}) {
    SCOPED_TRACE(command);
    const std::string args = std::string(command).find(' ') == std::string::npos
                                 ? std::string(command) + " TMP/CUSTOMER"
                                 : std::string(command);
    auto r = zdbf(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("zdbf: TMP/CUSTOMER: production index CUSTOMER.MDX is damaged; zdbf "
                         "reindex rebuilds it\n"),
              std::string::npos)
        << r.err;
  }
  auto check = zdbf(dir, "check TMP/CUSTOMER");
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out.rfind("CUSTOMER.MDX: production index damaged\n", 0), 0u) << check.out;
  auto reindex = zdbf(dir, "reindex TMP/CUSTOMER");
  EXPECT_EQ(reindex.status, 0) << reindex.err;
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
  check_customer_readers(dir);
  const std::string rebuilt = read_file(mdx);
  const std::string dbf_before = read_file(dir.file("TMP/CUSTOMER.DBF"));

  // Missing, with the catalogue in TMP beside it.
  fs::remove(mdx);
  for (const char* command : {"info", "export", "pack"}) {
    SCOPED_TRACE(command);
    auto r = zdbf(dir, std::string(command) + " TMP/CUSTOMER");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zdbf: TMP/CUSTOMER: production index CUSTOMER.MDX is missing; zdbf reindex rebuilds "
                         "it from the catalogue beside the table\n"),
              std::string::npos)
        << r.err;
  }
  auto missing = zdbf(dir, "check TMP/CUSTOMER");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "CUSTOMER.MDX: production index missing\n");
  auto from_catalogue = zdbf(dir, "reindex TMP/CUSTOMER");
  EXPECT_EQ(from_catalogue.status, 0) << from_catalogue.err;
  EXPECT_EQ(from_catalogue.out, "TMP/CUSTOMER: index rebuilt from the catalogue (2 tags)\n");
  // The same index a reindex of the whole one writes, and the data file
  // untouched.
  EXPECT_TRUE(read_file(mdx) == rebuilt);
  EXPECT_TRUE(read_file(dir.file("TMP/CUSTOMER.DBF")) == dbf_before);
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
  EXPECT_EQ(check_customer_readers(dir).size(), 3u);

  // Missing, and no catalogue beside the table: nothing can rebuild it.
  TempDir alone;
  fs::create_directory(alone.path() / "TMP");
  for (const char* ext : {".DBF", ".DBT"})
    fs::copy_file(dir.path() / "TMP" / (std::string("CUSTOMER") + ext),
                  alone.path() / "TMP" / (std::string("CUSTOMER") + ext));
  const std::string advice =
      "zdbf: TMP/CUSTOMER: production index CUSTOMER.MDX is missing, and no catalogue beside the table gives its "
      "tags: put back a copy of CUSTOMER.MDX";
  auto info = zdbf(alone, "info TMP/CUSTOMER");
  EXPECT_EQ(info.status, 1);
  EXPECT_NE(info.err.find(advice + "\n"), std::string::npos) << info.err;
  const auto before = table_test::snapshot(alone.path() / "TMP");
  auto rebuild = zdbf(alone, "reindex TMP/CUSTOMER");
  EXPECT_EQ(rebuild.status, 1);
  EXPECT_EQ(rebuild.out, "");
  EXPECT_NE(rebuild.err.find(advice + "; nothing changed\n"), std::string::npos) << rebuild.err;
  EXPECT_EQ(changed_since(before, alone), std::vector<std::string>{});
  // A copy put back is taken as it is.
  fs::copy_file(mdx, alone.path() / "TMP" / "CUSTOMER.MDX");
  EXPECT_EQ(zdbf(alone, "check TMP/CUSTOMER").out, "OK\n");
}

// The index a reindex writes from the catalogue is the one -create wrote,
// byte for byte: the same tags in the same order with the same keys and
// unique flags, whatever order and flags the schema gives them, and also
// when the catalogue's own index files are gone. The data file is not
// touched.
TEST(ZdbfCheckReindex, AnIndexRebuiltFromTheCatalogueIsTheOneCreateWrote) {
  struct Case {
    const char* what;
    std::string tags;                  // the #INDEXES lines of CUSTOMER
    std::vector<std::string> gone;     // catalogue files removed as well
  };
  const std::vector<Case> cases = {
      {"the example's tags", "  CUST_ID Y CUST_ID\n  BY_NAME N UPPER(NAME)\n", {}},
      {"the unique tag last, a key of two fields, a date key",
       "  BY_BORN N DTOS(BORN)+CUST_ID\n  BY_NAME N UPPER(NAME)\n  BY_BAL N BALANCE\n  CUST_ID Y CUST_ID\n",
       {}},
      {"one tag, with the catalogue's indexes gone", "  BY_NAME Y NAME\n", {"__IFILE.MDX", "__DFILE.MDX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string schema = read_file(std::string(ZEMTA_EXAMPLES_DIR) + "/SHOP.SCH");
    const std::string example = "  CUST_ID Y CUST_ID\n  BY_NAME N UPPER(NAME)\n";
    ASSERT_NE(schema.find(example), std::string::npos);
    schema.replace(schema.find(example), example.size(), c.tags);
    write_file(dir.file("SHOP.SCH"), schema);
    auto made = run_command(zdbf_test::in_dir(dir, shell_quote(ZEMTA_BINARY) + " -parse -create SHOP"));
    ASSERT_EQ(made.status, 0) << made.err;
    const auto created = table_test::snapshot(dir.path() / "TMP");
    fs::remove(dir.path() / "TMP" / "CUSTOMER.MDX");
    for (const std::string& file : c.gone) fs::remove(dir.path() / "TMP" / file);
    size_t tags = 0;
    for (char ch : c.tags) tags += ch == '\n';

    auto r = zdbf(dir, "reindex TMP/customer");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "TMP/customer: index rebuilt from the catalogue (" + std::to_string(tags) +
                         (tags == 1 ? " tag)\n" : " tags)\n"));
    auto now = table_test::snapshot(dir.path() / "TMP");
    for (const std::string& file : c.gone) now[file] = created.at(file);
    EXPECT_EQ(zdbf_test::changed(created, now), std::vector<std::string>{});
    EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
  }
}

// The rows of an export, read back with the CSV reader.
std::vector<std::vector<std::string>> csv_rows(const std::string& csv) {
  std::FILE* f = fmemopen(const_cast<char*>(csv.data()), csv.size(), "rb");
  zdbf::CsvReader reader(f);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> fields;
  while (reader.next(fields) == zdbf::CsvReader::Result::Record) rows.push_back(fields);
  EXPECT_EQ(reader.message(), "");
  std::fclose(f);
  return rows;
}

// The records of a canonical dump that are not marked deleted, with their
// character values' trailing blanks cut, as export writes them.
std::vector<Record> live_records(const std::string& dump) {
  std::vector<Record> records;
  std::map<std::string, char> types;
  std::istringstream lines(dump);
  bool live = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("FIELD ", 0) == 0) {
      const size_t blank = line.find(' ', 6);
      types[line.substr(6, blank - 6)] = line[blank + 1];
    } else if (line.rfind("RECORD ", 0) == 0) {
      live = line.find("deleted") == std::string::npos;
      if (live) records.emplace_back();
    } else if (live) {
      const size_t eq = line.find('=');
      std::string name = line.substr(0, eq), value = line.substr(eq + 1);
      if (types[name] == 'C') value = index_test::right_trimmed(value);
      if (value.empty()) value = "null";
      records.back()[name] = value;
    }
  }
  return records;
}

// The rows of an export as the dumps show values: text back in code page
// 437 (the tables' own, which the export turned into UTF-8), bytes outside
// printable ASCII escaped, dates without dashes, "null" for blank columns.
std::vector<Record> exported_records(const std::string& csv) {
  const auto rows = csv_rows(csv);
  std::string error;
  const auto cp437 = dbase::TextCodec::for_code_page(437, &error);
  std::vector<Record> records;
  for (size_t r = 1; r < rows.size(); ++r) {
    Record rec;
    for (size_t c = 0; c < rows[0].size(); ++c) {
      std::string v;
      dbase::TextRefusal why;
      EXPECT_TRUE(cp437->from_utf8(rows[r][c], &v, &why)) << rows[r][c];
      if (v.size() == 10 && v[4] == '-' && v[7] == '-') v = v.substr(0, 4) + v.substr(5, 2) + v.substr(8, 2);
      rec[rows[0][c]] = v.empty() ? "null" : table_test::escaped(v);
    }
    records.push_back(rec);
  }
  return records;
}

// Tables another engine wrote: check passes, every live record exports with
// the values DBD::XBase reads, and a pack leaves the same live records, read
// by the reader, with every tag whole.
TEST(ZdbfFixtures, TablesAnotherEngineWrote) {
  TempDir dir;
  testing_support::copy_fixture("types", dir.path());
  auto info = zdbf(dir, "info c_types.dbf");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("records:  2000 (42 deleted)\n"), std::string::npos) << info.out;

  auto exported = zdbf(dir, "export C_TYPES");
  ASSERT_EQ(exported.status, 0) << exported.err;
  const auto live = live_records(table_test::xbase_dump(dir.file("C_TYPES.DBF")));
  ASSERT_EQ(live.size(), 2000u - 42u);
  EXPECT_EQ(exported_records(exported.out), live);
  // Byte 0x8E of code page 437, the tables' own, is "Ä".
  EXPECT_NE(exported.out.find("\r\nC17,\xc3\x84SUHUTEBO,"), std::string::npos);

  // A deleted record is in no tag filtered on .NOT.DELETED(), so it may
  // take a code a live record holds; taking its mark off may not.
  auto set = zdbf(dir, "set C_TYPES 86 CODE=C1");
  EXPECT_EQ(set.status, 0) << set.err;
  const auto before_recall = table_test::snapshot(dir.path());
  auto recall = zdbf(dir, "recall C_TYPES 43 86");
  EXPECT_EQ(recall.status, 1);
  EXPECT_EQ(recall.err,
            "zdbf: C_TYPES record 86: field CODE: value \"C1\": already held by unique tag CODE_U\n");
  EXPECT_EQ(changed(before_recall, table_test::snapshot(dir.path())), std::vector<std::string>{});

  auto pack = zdbf(dir, "pack C_TYPES");
  EXPECT_EQ(pack.out, "42 deleted records removed, 1958 remain\n");
  EXPECT_EQ(live_records(table_test::xbase_dump(dir.file("C_TYPES.DBF"))), live);
  EXPECT_EQ(zdbf(dir, "export C_TYPES").out, exported.out);
  EXPECT_EQ(zdbf(dir, "check C_TYPES").out, "OK\n");
  std::set<std::string> codes;
  for (const Record& r : live) codes.insert(r.at("CODE"));
  const std::map<std::string, size_t> entries = {{"CODE_U", codes.size()}, {"AMOUNT", 1958},
                                                 {"BORN", 1958}, {"NAME_D", 1958}, {"NAMECODE", 1958}};
  for (const auto& [tag, count] : entries)
    EXPECT_EQ(index_test::reader_tag(dir.file("C_TYPES.MDX"), tag, false).size(), count) << tag;

  testing_support::copy_fixture("catalogue-filled", dir.path());
  for (const char* table : {"__FDEF", "__DFILE", "__IFILE", "__DF"}) {
    SCOPED_TRACE(table);
    auto r = zdbf(dir, std::string("check ") + table);
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// One bit of a tag's name flipped in the tag table (CODE_U is now SODE_U):
// the tag is no longer found by its name, by us or by dBASE through the
// table's search-tree links, so check names the fault; a reindex rebuilds
// the index as it now stands, links and all.
TEST(ZdbfFixtures, ATagNameDamagedInTheTagTableIsNamedByCheck) {
  TempDir dir;
  testing_support::copy_fixture("types", dir.path());
  std::string mdx = read_file(dir.file("C_TYPES.MDX"));
  ASSERT_EQ(mdx.substr(544 + 4, 6), "CODE_U");
  mdx[544 + 4] ^= 0x10;
  write_file(dir.file("C_TYPES.MDX"), mdx);
  EXPECT_EQ(zdbf(dir, "export C_TYPES --tag CODE_U").status, 1);
  auto check = zdbf(dir, "check C_TYPES");
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out,
            "C_TYPES.MDX: tag table: its links (bytes 16-18) do not make a search tree of the tag names: "
            "tag NAME_D stands on the greater side of tag SODE_U, but its name is smaller\n");
  EXPECT_EQ(zdbf(dir, "reindex C_TYPES").status, 0);
  EXPECT_EQ(zdbf(dir, "check C_TYPES").out, "OK\n");
}

// SIGINT or SIGTERM while an import runs: the table is left as it was. The
// CSV comes through a pipe that the test holds open, so that the signal
// arrives while the import is surely under way, whenever zdbf gets to it.
TEST(ZdbfInterrupt, AnInterruptedImportLeavesTheTableAsItWas) {
  // zdbf may be gone before the last rows are fed: the feed then meets a
  // pipe without a reader, which must fail the write, not kill the test.
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  struct Restore {
    struct sigaction* saved;
    ~Restore() { ::sigaction(SIGPIPE, saved, nullptr); }
  } restore{&saved};
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    create_shop(dir);
    import_customers(dir);
    const auto before = table_test::snapshot(dir.path() / "TMP");
    const std::string fifo = dir.file("rows.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = testing_support::spawn_in(ZDBF_BINARY, dir, {"import", "TMP/CUSTOMER", "rows.csv"});
    std::FILE* feed = std::fopen(fifo.c_str(), "w");
    ASSERT_NE(feed, nullptr);
    std::fputs("CUST_ID,NAME\n", feed);
    zdbf_test::feed_rows(feed, "P", 0, 5000);
    // zdbf reads rows only once it catches breaks and the table is open:
    // when it has taken everything fed so far, it is surely at work, and it
    // cannot finish before the pipe is closed.
    int queued = 1;
    for (int i = 0; i < 6000 && queued > 0; ++i) {
      ASSERT_EQ(::ioctl(::fileno(feed), FIONREAD, &queued), 0);
      if (queued > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(queued, 0) << "the rows were not read in a minute";
    ::kill(pid, sig);
    zdbf_test::feed_rows(feed, "P", 5000, 10000);
    std::fclose(feed);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 128 + sig);
    EXPECT_EQ(read_file(dir.file("out")), "");
    EXPECT_EQ(read_file(dir.file("err")), "zdbf: interrupted: TMP/CUSTOMER is as it was\n");
    fs::remove(fifo);
    EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{});
  }
}

}  // namespace
