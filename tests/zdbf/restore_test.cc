// tests/zdbf/restore_test.cc: the backups zemta -update leaves. A backup
// (NAME.DBK with its memo file NAME.TBK) is read by zdbf as a table of its
// own and never changed; zdbf restore puts it back as the table: the records
// and memos byte for byte as they were before the update, an index of the
// tags the backup's columns hold, check passing. A restore that fails at any
// write, flush or rename says truly what it left, and the next run ends whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;
using zdbf_test::in_dir;
using zdbf_test::zdbf;

// The shop with three customers (one deleted, memos of one and of several
// blocks), then updated: NAME widened, PHONE added with a tag on it. The
// table's files as they were before the update go to *before, and
// DBD::XBase's dump of it to (*before)["xbase"].
void update_shop(const TempDir& dir, std::map<std::string, std::string>* before) {
  zdbf_test::create_shop(dir);
  write_file(dir.file("rows.csv"), "CUST_ID,NAME,NOTES,BALANCE\n"
                                   "A1,Ann,first memo,1.50\n"
                                   "B2,Bob,,-2\n"
                                   "C3,Cy,\"" + std::string(1500, 'c') + "\",3\n");
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER rows.csv").status, 0);
  ASSERT_EQ(zdbf(dir, "delete TMP/CUSTOMER 2").status, 0);
  for (const char* f : {"CUSTOMER.DBF", "CUSTOMER.DBT"}) (*before)[f] = read_file(dir.file(std::string("TMP/") + f));
  (*before)["xbase"] = table_test::xbase_dump(dir.file("TMP/CUSTOMER.DBF"));
  std::string schema = read_file(dir.file("SHOP.SCH"));
  for (auto [from, to] : {std::pair<std::string, std::string>{"NAME      C 30", "NAME      C 40"},
                          {"  RATE      F 8 3\n", "  RATE      F 8 3\n  PHONE     C 12\n"},
                          {"CUST_ID NAME BORN", "CUST_ID NAME PHONE BORN"},
                          {"  BY_NAME N UPPER(NAME)\n", "  BY_NAME N UPPER(NAME)\n  BY_PHONE N PHONE\n"}}) {
    const size_t at = schema.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    schema.replace(at, from.size(), to);
  }
  write_file(dir.file("SHOP.SCH"), schema);
  auto r = testing_support::run_command(in_dir(dir, shell_quote(ZEMTA_BINARY) + " -update SHOP"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_NE(r.out.find("CUSTOMER: the old table is kept as CUSTOMER.DBK and CUSTOMER.TBK; "
                       "zdbf restore TMP/CUSTOMER puts it back\n"),
            std::string::npos)
      << r.out;
}

// What the table holds, after the next open has finished or undone what a
// run left: check's verdict, then every record with its memos.
std::string contents(const TempDir& dir) {
  auto check = zdbf(dir, "check TMP/CUSTOMER");
  EXPECT_EQ(check.out, "OK\n") << check.err;
  return zdbf(dir, "export TMP/CUSTOMER --deleted").out;
}

TEST(Restore, ABackupIsReadAsATableAndNeverChanged) {
  TempDir dir;
  std::map<std::string, std::string> before;
  update_shop(dir, &before);
  auto info = zdbf(dir, "info TMP/CUSTOMER.DBK");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("records:  3 (1 deleted)"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  NAME    C       30   0"), std::string::npos) << info.out;
  EXPECT_EQ(zdbf(dir, "check TMP/customer.dbk").out, "OK\n");
  auto exported = zdbf(dir, "export TMP/CUSTOMER.DBK --deleted");
  EXPECT_EQ(exported.status, 0);
  EXPECT_NE(exported.out.find("C3,Cy,,," + std::string(1500, 'c') + ",3.00"), std::string::npos);

  const auto files = table_test::snapshot(dir.path() / "TMP");
  write_file(dir.file("more.csv"), "CUST_ID,NAME\nD4,Dee\n");
  for (const char* change : {"set TMP/CUSTOMER.DBK 1 NAME=Other", "set TMP/CUSTOMER.DBK 1 NOTES=new",
                             "delete TMP/CUSTOMER.DBK 1", "import TMP/CUSTOMER.DBK more.csv",
                             "pack TMP/CUSTOMER.DBK", "reindex TMP/CUSTOMER.DBK"}) {
    auto r = zdbf(dir, change);
    EXPECT_EQ(r.status, 1) << change << "\n" << r.out << r.err;
  }
  EXPECT_EQ(zdbf_test::changed_since(files, dir), std::vector<std::string>{});
}

TEST(Restore, TheBackupComesBackAsTheTableWasBeforeTheUpdate) {
  TempDir dir;
  std::map<std::string, std::string> before;
  update_shop(dir, &before);
  const std::string dbk = read_file(dir.file("TMP/CUSTOMER.DBK"));
  const std::string tbk = read_file(dir.file("TMP/CUSTOMER.TBK"));

  auto r = zdbf(dir, "restore TMP/CUSTOMER");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "TMP/CUSTOMER restored from CUSTOMER.DBK: 3 records; tags rebuilt: CUST_ID, BY_NAME\n");
  EXPECT_NE(r.out.find("\n  left out: tag BY_PHONE: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.err, "");

  // The records and memos as they were before the update, byte for byte
  // (but for the change counter, which moves on with every change); the
  // backup stays as it was.
  EXPECT_EQ(table_test::comparable("CUSTOMER.DBF", read_file(dir.file("TMP/CUSTOMER.DBF"))),
            table_test::comparable("CUSTOMER.DBF", before["CUSTOMER.DBF"]));
  EXPECT_EQ(read_file(dir.file("TMP/CUSTOMER.DBT")), before["CUSTOMER.DBT"]);
  EXPECT_EQ(read_file(dir.file("TMP/CUSTOMER.DBK")), dbk);
  EXPECT_EQ(read_file(dir.file("TMP/CUSTOMER.TBK")), tbk);
  auto check = zdbf(dir, "check TMP/CUSTOMER");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, "OK\n");
  EXPECT_TRUE(table_test::xbase_dump(dir.file("TMP/CUSTOMER.DBF")) == before["xbase"]);
  // The tags answer for the restored records.
  auto by_name = zdbf(dir, "export TMP/CUSTOMER --tag BY_NAME");
  EXPECT_EQ(by_name.status, 0) << by_name.err;
  EXPECT_EQ(by_name.out.substr(by_name.out.find('\n') + 1),
            "A1,Ann,,,first memo,1.50\r\nC3,Cy,,," + std::string(1500, 'c') + ",3.00\r\n");
  // Nothing staged is left, and the restored table takes changes again.
  for (const auto& e : fs::directory_iterator(dir.path() / "TMP"))
    EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
  EXPECT_EQ(zdbf(dir, "set TMP/CUSTOMER 1 NAME=Anne").status, 0);
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
}

TEST(Restore, WithoutABackupNothingChanges) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  const auto files = table_test::snapshot(dir.path() / "TMP");
  auto r = zdbf(dir, "restore TMP/CUSTOMER");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zdbf: TMP/CUSTOMER: no backup CUSTOMER.DBK to restore\n");
  EXPECT_EQ(zdbf_test::changed_since(files, dir), std::vector<std::string>{});
}

// One call of the restore fails with an I/O error: each rename, flush and
// write in turn. The status tells the truth (0: restored; "is as it was":
// the table as the update left it; "recorded": restored once opened), and a
// second restore then ends whole.
TEST(Restore, AFailedCallSaysWhatItLeftAndTheNextRunEndsWhole) {
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir base;
  std::map<std::string, std::string> before;
  update_shop(base, &before);
  TempDir ref;
  fs::copy(base.path(), ref.path(), fs::copy_options::recursive);
  const std::string updated = contents(ref);
  std::map<std::string, int> calls;
  {
    auto r = run_command(in_dir(ref, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o calls.log -e "
                                     "trace=rename,fsync,pwrite64 " +
                                         shell_quote(ZDBF_BINARY) + " restore TMP/CUSTOMER"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = read_file(ref.file("calls.log"));
    for (const char* call : {"rename", "fsync", "pwrite64"})
      for (size_t at = 0; (at = log.find(std::string(call) + "(", at)) != std::string::npos; ++at)
        if (at == 0 || log[at - 1] == '\n' || log[at - 1] == ' ') ++calls[call];
  }
  const std::string restored = contents(ref);
  ASSERT_NE(restored, updated);
  ASSERT_GT(calls["rename"], 0);
  for (const char* call : {"rename", "fsync", "pwrite64"})
    for (int nth = 1; nth <= calls[call]; ++nth) {
      SCOPED_TRACE(std::string(call) + " failing at call " + std::to_string(nth) + " of " +
                   std::to_string(calls[call]));
      TempDir dir;
      fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
      auto r = run_command(in_dir(dir, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=" +
                                           std::string(call) + " -e inject=" + call + ":error=EIO:when=" +
                                           std::to_string(nth) + " " + shell_quote(ZDBF_BINARY) +
                                           " restore TMP/CUSTOMER"));
      const std::string now = contents(dir);
      if (r.status == 0) {
        EXPECT_EQ(now, restored) << r.err;
      } else {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("zdbf: "), std::string::npos) << r.err;
        if (r.err.find("is as it was") != std::string::npos)
          EXPECT_EQ(now, updated) << r.err;
        else if (zdbf_test::says_change_stands(r.err))
          EXPECT_EQ(now, restored) << r.err;
        else
          EXPECT_TRUE(now == updated || now == restored) << r.err;
      }
      auto again = zdbf(dir, "restore TMP/CUSTOMER");
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(contents(dir), restored);
      EXPECT_EQ(table_test::comparable("CUSTOMER.DBF", read_file(dir.file("TMP/CUSTOMER.DBF"))),
                table_test::comparable("CUSTOMER.DBF", before["CUSTOMER.DBF"]));
      EXPECT_EQ(read_file(dir.file("TMP/CUSTOMER.DBT")), before["CUSTOMER.DBT"]);
    }
}

}  // namespace
