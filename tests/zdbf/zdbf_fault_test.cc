// tests/zdbf/zdbf_fault_test.cc: zdbf under faults and on a terminal. An
// import killed at a chosen write or rename, or stopped by a file-size limit,
// leaves after the next open either the table as it was or the whole import,
// never a part, and every tag agrees with the records. On a terminal a long
// import shows its progress line and erases it when done.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::RunResult;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

using zdbf_test::changed_since;
using zdbf_test::in_dir;
using zdbf_test::zdbf;

// The shop's tables with two customers.
void create_shop(const TempDir& dir) {
  zdbf_test::create_shop(dir);
  write_file(dir.file("first.csv"), "CUST_ID,NAME,NOTES\nA1,Ann,first memo\nB2,Bob,\n");
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER first.csv").status, 0);
}

// `rows` customers with memos, ids R0, R1, ...
std::string customers(int rows) {
  std::string csv = "CUST_ID,NAME,NOTES,BALANCE\n";
  for (int i = 0; i < rows; ++i)
    csv += "R" + std::to_string(i) + ",Name " + std::to_string(i % 37) + ",memo " +
           std::to_string(i) + "," + std::to_string(i) + ".25\n";
  return csv;
}

// After the next open the table is whole: check passes and the export holds
// either the records before (`before` rows) or those and every row added.
// True when it holds the records before.
bool expect_all_or_nothing(const TempDir& dir, size_t before, size_t added) {
  auto check = zdbf(dir, "check TMP/CUSTOMER");
  EXPECT_EQ(check.out, "OK\n") << check.err;
  auto exported = zdbf(dir, "export TMP/CUSTOMER");
  size_t rows = 0;
  for (char c : exported.out) rows += c == '\n';
  EXPECT_TRUE(rows == before + 1 || rows == before + added + 1) << rows << " rows";
  // Nothing staged is left beside the table once it has been opened.
  for (const auto& e : fs::directory_iterator(dir.path() / "TMP")) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.find('.') != std::string::npos && name.size() <= 12) << name;
  }
  return rows == before + 1;
}

TEST(ZdbfFaults, AnImportKilledAtAWriteOrARenameIsAllOrNothing) {
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  struct Point {
    const char* call;
    int when;
  };
  // An import of 600 rows makes 14 writes (the staged copies, the gathered
  // memos and the memo header, the open mark, the records, the data file's
  // header, the index's blocks and headers, the mark cleared), 10 flushes
  // and 4 renames: kills before, during and after the switch.
  const Point points[] = {{"pwrite64", 1}, {"pwrite64", 4},  {"pwrite64", 5},
                          {"pwrite64", 7}, {"pwrite64", 10}, {"pwrite64", 13}, {"fsync", 1},
                          {"fsync", 5},       {"fsync", 9},     {"rename", 1},
                          {"rename", 2},      {"rename", 4}};
  for (const Point& p : points) {
    SCOPED_TRACE(std::string(p.call) + " " + std::to_string(p.when));
    TempDir dir;
    create_shop(dir);
    write_file(dir.file("rows.csv"), customers(600));
    const auto before = table_test::snapshot(dir.path() / "TMP");
    auto killed = run_command(in_dir(
        dir, "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=" + std::string(p.call) + " -e inject=" + p.call +
                 ":signal=SIGKILL:when=" + std::to_string(p.when) + " " + shell_quote(ZDBF_BINARY) +
                 " import TMP/CUSTOMER rows.csv"));
    // Nothing imported: byte for byte as it was, once recovered.
    if (expect_all_or_nothing(dir, 2, 600))
      EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{}) << killed.err;
    else
      EXPECT_EQ(killed.out, "");
  }
}

// An import of a memo value of a few megabytes, which goes to the memo file
// a piece at a time, killed at each of its writes in turn, or with each
// write failing: the next open finds the table as it was, byte for byte,
// or with the whole import, the memo whole.
TEST(ZdbfFaults, AnImportOfALargeMemoKilledOrFailingAtAnyWriteIsAllOrNothing) {
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  const std::string memo = std::string(3u << 20, 'm') + " and its end";
  TempDir base;
  create_shop(base);
  write_file(base.file("big.csv"), "CUST_ID,NAME,NOTES\nC1,Big," + memo + "\nC2,Small,small memo\n");
  const auto before = table_test::snapshot(base.path() / "TMP");
  int writes = 0;
  {
    TempDir ref;
    fs::copy(base.path(), ref.path(), fs::copy_options::recursive);
    auto r = run_command(in_dir(ref, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o calls.log -e trace=pwrite64 " +
                                         shell_quote(ZDBF_BINARY) + " import TMP/CUSTOMER big.csv"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = read_file(ref.file("calls.log"));
    for (size_t at = 0; (at = log.find("pwrite64(", at)) != std::string::npos; ++at) ++writes;
    ASSERT_GT(writes, 5);
  }
  for (int nth = 1; nth <= writes; ++nth)
    for (const std::string fault : {"signal=SIGKILL", "error=EIO", "error=ENOSPC"}) {
      SCOPED_TRACE("pwrite64 " + std::to_string(nth) + " of " + std::to_string(writes) + ": " + fault);
      TempDir dir;
      fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
      auto r = run_command(in_dir(dir, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=pwrite64 "
                                       "-e inject=pwrite64:" + fault + ":when=" + std::to_string(nth) + " " +
                                           shell_quote(ZDBF_BINARY) + " import TMP/CUSTOMER big.csv"));
      if (expect_all_or_nothing(dir, 2, 2)) {
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{}) << r.err;
      } else {
        const std::string exported = zdbf(dir, "export TMP/CUSTOMER").out;
        EXPECT_NE(exported.find("C1,Big,,," + memo + ",\r\n"), std::string::npos);
      }
    }
}

// A table of 300 customers, every third deleted, for the commands below.
void create_customers(const TempDir& dir) {
  create_shop(dir);
  write_file(dir.file("rows.csv"), customers(300));
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER rows.csv").status, 0);
  std::string recnos;
  for (int r = 3; r <= 302; r += 3) recnos += " " + std::to_string(r);
  ASSERT_EQ(zdbf(dir, "delete TMP/CUSTOMER" + recnos).status, 0);
}

// What the table holds, the records not deleted and then all of them, after
// the next open has finished or undone whatever a run left.
std::string contents(const TempDir& dir) {
  auto check = zdbf(dir, "check TMP/CUSTOMER");
  EXPECT_EQ(check.out, "OK\n") << check.err;
  return zdbf(dir, "export TMP/CUSTOMER").out + "--\n" + zdbf(dir, "export TMP/CUSTOMER --deleted").out;
}

// A change by condition: names, memos and numbers of many records, and so
// keys of both tags.
const char* const kReplaceByCondition =
    "replace TMP/CUSTOMER NAME='UPPER(NAME)' NOTES='\"seen \" + CUST_ID' BALANCE=BALANCE+1 --for 'BALANCE > 100'";

// One call of a command fails: each rename, flush and (at a spread of
// moments) write in turn, with an I/O error, a full disk, or an I/O error
// that lasts when the call is tried again. The status tells the truth: 0
// when the change is whole; 1 with a line that says the table is as it
// was, or that the change is recorded and the next command finishes it, or
// another failure after which the next open finds the table old or new.
TEST(ZdbfFaults, AFailedCallOfAnyChangeLeavesAStatusThatTellsTheTruth) {
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  const char* commands[] = {"import TMP/CUSTOMER more.csv", "pack TMP/CUSTOMER", "reindex TMP/CUSTOMER",
                            "set TMP/CUSTOMER 5 NAME=Changed", "delete TMP/CUSTOMER 7 8",
                            kReplaceByCondition, "delete TMP/CUSTOMER --for 'BALANCE > 250'"};
  TempDir base;
  create_customers(base);
  write_file(base.file("more.csv"), "CUST_ID,NAME,NOTES\nM1,Mia,a memo\nM2,Max,\n");
  for (const char* command : commands) {
    // The table before and after the command, and how many calls of each
    // kind the command makes.
    TempDir ref;
    fs::copy(base.path(), ref.path(), fs::copy_options::recursive);
    const std::string old_contents = contents(ref);
    std::map<std::string, int> calls;
    {
      auto r = run_command(in_dir(ref, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o calls.log -e "
                                       "trace=rename,fsync,pwrite64 " +
                                           shell_quote(ZDBF_BINARY) + " " + command));
      ASSERT_EQ(r.status, 0) << command << ": " << r.err;
      std::string log = read_file(ref.file("calls.log"));
      for (const char* call : {"rename", "fsync", "pwrite64"})
        for (size_t at = 0; (at = log.find(std::string(call) + "(", at)) != std::string::npos; ++at)
          if (at == 0 || log[at - 1] == '\n' || log[at - 1] == ' ') ++calls[call];
    }
    const std::string new_contents = contents(ref);
    // A reindex changes what the index holds, not what the table holds.
    if (std::string(command).rfind("reindex", 0) != 0) {
      ASSERT_TRUE(new_contents != old_contents) << command;
    }

    for (const char* call : {"rename", "fsync", "pwrite64"})
      for (const std::string error : {"EIO", "ENOSPC", "EIO twice"})
        for (int nth = 1; nth <= calls[call]; nth += std::string(call) == "pwrite64" ? 1 + nth / 3 : 1) {
          SCOPED_TRACE(std::string(command) + ": " + call + " failing with " + error + " at call " +
                       std::to_string(nth) + " of " + std::to_string(calls[call]));
          const bool twice = error == "EIO twice";
          TempDir dir;
          fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
          auto r = run_command(in_dir(
              dir, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=" + std::string(call) +
                       " -e inject=" + call + ":error=" + error.substr(0, error.find(' ')) + ":when=" +
                       std::to_string(nth) + (twice ? ".." + std::to_string(nth + 1) : "") + " " +
                       shell_quote(ZDBF_BINARY) + " " + command));
          const std::string now = contents(dir);
          if (r.status == 0) {
            EXPECT_TRUE(now == new_contents) << r.err;
            continue;
          }
          EXPECT_EQ(r.status, 1) << r.err;
          EXPECT_NE(r.err.find("zdbf: "), std::string::npos) << r.err;
          if (r.err.find("is as it was") != std::string::npos)
            EXPECT_TRUE(now == old_contents) << r.err;
          else if (zdbf_test::says_change_stands(r.err))
            EXPECT_TRUE(now == new_contents) << r.err;
          else
            EXPECT_TRUE(now == old_contents || now == new_contents) << r.err;
        }
  }
}

// A replace by condition, or a pack (which holds the table from its count
// to its switch), killed at any of its writes, flushes or renames ends,
// once the next command has opened the table, in the table as it was or
// wholly changed, and a run that got to say so said which.
TEST(ZdbfFaults, AReplaceByConditionOrAPackKilledAnywhereIsAllOrNothing) {
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    std::string command;
    const char* done;  // what the command says when nothing fails
  };
  const Case cases[] = {
      {kReplaceByCondition, "134 records replaced\n"},  // 200 above 100, 66 of them deleted
      {"pack TMP/CUSTOMER", "100 deleted records removed, 202 remain\n"},
  };
  TempDir base;
  create_customers(base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir ref;
    fs::copy(base.path(), ref.path(), fs::copy_options::recursive);
    const std::string old_contents = contents(ref);
    std::map<std::string, int> calls;
    {
      auto r = run_command(in_dir(ref, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o calls.log -e "
                                       "trace=rename,fsync,pwrite64 " +
                                           shell_quote(ZDBF_BINARY) + " " + c.command));
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(r.out, c.done);
      std::string log = read_file(ref.file("calls.log"));
      for (const char* call : {"rename", "fsync", "pwrite64"})
        for (size_t at = 0; (at = log.find(std::string(call) + "(", at)) != std::string::npos; ++at)
          if (at == 0 || log[at - 1] == '\n' || log[at - 1] == ' ') ++calls[call];
    }
    const std::string new_contents = contents(ref);
    ASSERT_NE(new_contents, old_contents);
    for (const char* call : {"rename", "fsync", "pwrite64"})
      for (int nth = 1; nth <= calls[call]; ++nth) {
        SCOPED_TRACE(std::string(call) + " " + std::to_string(nth) + " of " + std::to_string(calls[call]));
        TempDir dir;
        fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
        auto killed = run_command(in_dir(dir, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=" +
                                                  std::string(call) + " -e inject=" + call +
                                                  ":signal=SIGKILL:when=" + std::to_string(nth) + " " +
                                                  shell_quote(ZDBF_BINARY) + " " + c.command));
        const std::string now = contents(dir);
        EXPECT_TRUE(now == old_contents || now == new_contents);
        if (!killed.out.empty()) {
          EXPECT_TRUE(now == new_contents) << killed.out;
        }
        EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
      }
  }
}

// A recount killed at any write, flush or rename, or failing one of them
// (once, or again when tried once more), ends at the next open in the table
// as it was (the records past the count still past it) or with them taken
// in; its status says which.
TEST(ZdbfFaults, ARecountKilledOrFailingAnywhereEndsWhole) {
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir base;
  create_shop(base);
  auto append = run_command(
      "perl -MXBase -e '$t = XBase->new(shift) or die XBase->errstr; for my $id (\"L1\", \"L2\") { "
      "$t->set_record($t->last_record + 1, $id, \"Late\", undef, undef, undef, 1) or die $t->errstr } $t->close' " +
      shell_quote((base.path() / "TMP" / "CUSTOMER.DBF").string()));
  ASSERT_EQ(append.status, 0) << append.err;
  {
    std::string bytes = read_file((base.path() / "TMP" / "CUSTOMER.DBF").string());
    bytes[4] = 2;  // the header counts the two records it had
    write_file((base.path() / "TMP" / "CUSTOMER.DBF").string(), bytes);
  }
  auto rows_of = [](const TempDir& dir) {
    auto exported = zdbf(dir, "export TMP/CUSTOMER --tag BY_NAME");
    size_t rows = 0;
    for (char c : exported.out) rows += c == '\n';
    return rows - 1;
  };
  for (const char* call : {"pwrite64", "fsync", "rename"})
    for (const std::string how : {"signal=SIGKILL", "error=EIO", "error=ENOSPC", "error=EIO twice"})
      for (int nth = 1; nth <= 12; ++nth) {
        SCOPED_TRACE(std::string(call) + " " + how + " at " + std::to_string(nth));
        TempDir dir;
        fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
        const bool twice = how == "error=EIO twice";
        auto r = run_command(in_dir(dir, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=" +
                                             std::string(call) + " -e inject=" + call + ":" +
                                             how.substr(0, how.find(' ')) + ":when=" + std::to_string(nth) +
                                             (twice ? ".." + std::to_string(nth + 1) : "") + " " +
                                             shell_quote(ZDBF_BINARY) + " recount TMP/CUSTOMER"));
        const size_t rows = rows_of(dir);  // the next open finishes or undoes what the run left
        EXPECT_TRUE(rows == 2 || rows == 4) << rows << " rows\n" << r.err;
        // A killed run says nothing; one that ended says which way it went.
        if (r.status == 0 || zdbf_test::says_change_stands(r.err)) {
          EXPECT_EQ(rows, 4u) << r.err;
        } else if (r.status == 1) {
          EXPECT_EQ(rows, 2u) << r.err;  // refused before it changed anything
        }
        auto check = zdbf(dir, "check TMP/CUSTOMER");
        if (rows == 4) {
          EXPECT_EQ(check.out, "OK\n") << check.err;
        } else {
          EXPECT_NE(check.out.find("the header counts 2 records, but the file holds 2 more whole records"),
                    std::string::npos)
              << check.out;
        }
      }
}

// The strace prefix that makes the `nth` call of `call` fail as `how` says
// ("signal=SIGKILL", "error=EIO", "error=ENOSPC", "error=EIO twice": the
// call fails again when it is tried once more).
std::string inject(const std::string& call, const std::string& how, int nth) {
  const bool twice = how.find(" twice") != std::string::npos;
  return "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=" + call + " -e inject=" + call + ":" +
         how.substr(0, how.find(' ')) + ":when=" + std::to_string(nth) +
         (twice ? ".." + std::to_string(nth + 1) : "") + " ";
}

void expect_nothing_staged(const TempDir& dir) {
  for (const auto& e : fs::directory_iterator(dir.path() / "TMP")) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.find('.') != std::string::npos && name.size() <= 12) << name;
  }
}

// A reindex that writes a lost index again from the catalogue, killed at or
// failing any write, flush or rename of it: its status tells the truth (the
// index still missing after "nothing changed", in place after a recorded
// switch), and the next run ends with the index -create would have written.
TEST(ZdbfFaults, AnIndexRebuiltFromTheCatalogueKilledOrFailingAnywhereEndsWhole) {
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir base;
  create_shop(base);
  const fs::path mdx = base.path() / "TMP" / "CUSTOMER.MDX";
  fs::remove(mdx);
  TempDir ref;
  fs::copy(base.path(), ref.path(), fs::copy_options::recursive);
  const std::string rebuilt_line = "TMP/CUSTOMER: index rebuilt from the catalogue (2 tags)\n";
  ASSERT_EQ(zdbf(ref, "reindex TMP/CUSTOMER").out, rebuilt_line);
  const std::string rebuilt = table_test::without_data_stamp(read_file((ref.path() / "TMP" / "CUSTOMER.MDX").string()));
  for (const char* call : {"pwrite64", "fsync", "rename"})
    for (const std::string how : {"signal=SIGKILL", "error=EIO", "error=ENOSPC", "error=EIO twice"})
      for (int nth = 1; nth <= 8; ++nth) {
        SCOPED_TRACE(std::string(call) + " " + how + " at " + std::to_string(nth));
        TempDir dir;
        fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
        const fs::path index = dir.path() / "TMP" / "CUSTOMER.MDX";
        auto r = run_command(in_dir(dir, inject(call, how, nth) + shell_quote(ZDBF_BINARY) + " reindex TMP/CUSTOMER"));
        if (r.status == 0) {
          EXPECT_EQ(r.out, rebuilt_line);
          EXPECT_TRUE(fs::exists(index));
        } else if (how != "signal=SIGKILL") {
          EXPECT_EQ(r.status, 1);
          EXPECT_EQ(r.out, "");
          if (zdbf_test::says_change_stands(r.err)) {
            EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");  // the open finishes the switch
          } else {
            EXPECT_TRUE(r.err.ends_with("; nothing changed: TMP/CUSTOMER is as it was\n")) << r.err;
            EXPECT_FALSE(fs::exists(index));
          }
        }
        auto next = zdbf(dir, "reindex TMP/CUSTOMER");
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_TRUE(next.out == rebuilt_line || next.out == "CUST_ID: unchanged\nBY_NAME: unchanged\n") << next.out;
        EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
        EXPECT_TRUE(table_test::without_data_stamp(read_file(index.string())) == rebuilt);
        expect_nothing_staged(dir);
      }
}

// A rebuild whose switch is whole, when the table cannot then be opened on
// its new index (the open of the file refused): the index is in place all
// the same, and the answer says the change stands for the next command,
// not that nothing changed. Both an index rebuilt from the catalogue and a
// pack (which has an index to rebuild too) are failed so.
TEST(ZdbfFaults, ARebuildWhoseTableCannotBeReopenedSaysTheChangeStands) {
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* command;
    bool drop_index;  // rebuilt from the catalogue
    const char* done;  // what the command says when nothing fails
  };
  const Case cases[] = {
      {"reindex TMP/CUSTOMER", true, "TMP/CUSTOMER: index rebuilt from the catalogue (2 tags)\n"},
      {"pack TMP/CUSTOMER", false, "100 deleted records removed, 202 remain\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir base;
    create_customers(base);
    if (c.drop_index) fs::remove(base.path() / "TMP" / "CUSTOMER.MDX");
    TempDir ref;
    fs::copy(base.path(), ref.path(), fs::copy_options::recursive);
    // The open of the index once it is in place: the first of CUSTOMER.MDX
    // after the rename that put it there. strace counts each thread's calls
    // apart, so only the main thread's (the first to appear) are counted.
    int nth = 0;
    {
      auto r = run_command(in_dir(ref, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o calls.log -e trace=openat,rename " +
                                           shell_quote(ZDBF_BINARY) + " " + c.command));
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(r.out, c.done);
      std::istringstream log(read_file(ref.file("calls.log")));
      int opens = 0;
      bool renamed = false;
      std::string main_pid;
      for (std::string line; std::getline(log, line) && nth == 0;) {
        const std::string pid = line.substr(0, line.find(' '));
        if (main_pid.empty()) main_pid = pid;
        if (pid != main_pid) continue;
        if (line.find("rename(\"TMP/CUSTOMER.MDX.new~\"") != std::string::npos) renamed = true;
        if (line.find("openat(") == std::string::npos) continue;
        ++opens;
        if (renamed && line.find("\"TMP/CUSTOMER.MDX\"") != std::string::npos) nth = opens;
      }
      ASSERT_GT(nth, 0) << "no open of the index after its switch";
    }
    const std::string after = contents(ref);
    const std::string index = table_test::without_data_stamp(read_file(ref.file("TMP/CUSTOMER.MDX")));
    TempDir dir;
    fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
    auto r = run_command(in_dir(dir, inject("openat", "error=EIO", nth) + shell_quote(ZDBF_BINARY) + " " + c.command));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("zdbf: the change of TMP/CUSTOMER is made, but TMP/CUSTOMER could not be opened again on "
                         "its new files; the next command on TMP/CUSTOMER opens them\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("as it was"), std::string::npos) << r.err;
    EXPECT_EQ(contents(dir), after);
    EXPECT_TRUE(table_test::without_data_stamp(read_file(dir.file("TMP/CUSTOMER.MDX"))) == index);
    expect_nothing_staged(dir);
  }
}

// The repair an open makes (of a table another program appended to, or one
// its last writer left with the open mark) failing at a write, a flush or a
// rename: every command says so, not that the index is damaged, and leaves
// the table for the next run, which repairs it.
TEST(ZdbfFaults, ARepairAtOpenThatCannotBeWrittenSaysSoAndTheNextRunMakesIt) {
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "left with the open mark" : "changed by another program");
    TempDir base;
    create_shop(base);
    const std::string dbf = (base.path() / "TMP" / "CUSTOMER.DBF").string();
    auto append = run_command(
        "perl -MXBase -e '$t = XBase->new(shift) or die XBase->errstr; $t->set_record($t->last_record + 1, "
        "\"L1\", \"Late\", undef, undef, undef, 1) or die $t->errstr; $t->close' " + shell_quote(dbf));
    ASSERT_EQ(append.status, 0) << append.err;
    if (marked) {
      std::string bytes = read_file(dbf);
      bytes[12] = 1;
      write_file(dbf, bytes);
    }
    int failed = 0;
    for (const char* call : {"pwrite64", "fsync", "rename"})
      for (const std::string how : {"error=EIO", "error=ENOSPC", "error=EIO twice"})
        for (int nth = 1; nth <= 10; ++nth) {
          SCOPED_TRACE(std::string(call) + " " + how + " at " + std::to_string(nth));
          TempDir dir;
          fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
          const std::string command = nth % 2 ? "info TMP/CUSTOMER" : "export TMP/CUSTOMER --tag BY_NAME";
          auto r = run_command(in_dir(dir, inject(call, how, nth) + shell_quote(ZDBF_BINARY) + " " + command));
          if (r.status != 0) {
            ++failed;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // One line: what failed, and what it means.
            EXPECT_TRUE(r.err.starts_with("zdbf: ")) << r.err;
            EXPECT_TRUE(r.err.ends_with("; the open had to repair the table, and writing the repair failed; "
                                        "nothing changed: TMP/CUSTOMER is as it was, and the next command on "
                                        "it tries the repair again\n"))
                << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
          }
          auto next = zdbf(dir, "info TMP/CUSTOMER");
          EXPECT_EQ(next.status, 0) << next.err;
          EXPECT_NE(next.out.find("records:  3 (0 deleted)\n"), std::string::npos) << next.out;
          EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
          auto by_name = zdbf(dir, "export TMP/CUSTOMER --tag BY_NAME");
          EXPECT_NE(by_name.out.find("L1,Late"), std::string::npos) << by_name.out;
          expect_nothing_staged(dir);
        }
    EXPECT_GT(failed, 0) << "no injected fault reached the repair";
  }
}

// A program on the engine that dies before it closes leaves the open mark and
// an index short of its last records. Whichever zdbf command opens the table
// next, the tags are repaired before any answer comes from them.
TEST(ZdbfFaults, ATableAWriterLeftUnfinishedIsRepairedByEveryCommand) {
  TempDir base;
  create_shop(base);
  {
    // The files as a kill in the middle of the appends leaves them.
    table_test::Engine e;
    D4DATA* t = d4open(&e.code, (base.path() / "TMP" / "CUSTOMER").c_str());
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 3000; ++i) {
      f4assign(d4field(t, "CUST_ID"), ("W" + std::to_string(i)).c_str());
      f4assign(d4field(t, "NAME"), ("Writer " + std::to_string(i)).c_str());
      ASSERT_EQ(d4append(t), 0);
    }
    fs::create_directory(base.path() / "CRASH");
    for (const char* ext : {".DBF", ".DBT", ".MDX"})
      fs::copy_file(base.path() / "TMP" / (std::string("CUSTOMER") + ext),
                    base.path() / "CRASH" / (std::string("CUSTOMER") + ext));
    ASSERT_EQ(d4close(t), 0);
  }
  for (const char* ext : {".DBF", ".DBT", ".MDX"})
    fs::copy_file(base.path() / "CRASH" / (std::string("CUSTOMER") + ext),
                  base.path() / "TMP" / (std::string("CUSTOMER") + ext), fs::copy_options::overwrite_existing);
  ASSERT_EQ(read_file((base.path() / "TMP" / "CUSTOMER.DBF").string())[12], 1);
  for (const char* first : {"info", "export", "check", "export --tag BY_NAME"}) {
    SCOPED_TRACE(std::string("first: zdbf ") + first);
    TempDir dir;
    fs::copy(base.path() / "TMP", dir.path() / "TMP", fs::copy_options::recursive);
    auto r = zdbf(dir, std::string(first == std::string("export --tag BY_NAME") ? "export TMP/CUSTOMER --tag BY_NAME"
                                   : std::string(first) + " TMP/CUSTOMER"));
    EXPECT_EQ(r.status, 0) << r.err;
    auto by_tag = zdbf(dir, "export TMP/CUSTOMER --tag BY_NAME");
    size_t rows = 0;
    for (char c : by_tag.out) rows += c == '\n';
    size_t held = rows - 1;
    EXPECT_GE(held, 2u);
    auto all = zdbf(dir, "export TMP/CUSTOMER");
    size_t all_rows = 0;
    for (char c : all.out) all_rows += c == '\n';
    EXPECT_EQ(held, all_rows - 1) << "the tag lacks records the table holds";
    EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
  }
}

// The limit's signal is ignored by zdbf itself, so a user's shell need not
// trap it: the write fails with EFBIG and zdbf says so, as on a full disk.
TEST(ZdbfFaults, AFileSizeLimitStopsTheImportAndChangesNothing) {
  for (const char* trap : {"", "trap '' XFSZ; "}) {
    SCOPED_TRACE(*trap ? "signal ignored by the shell" : "signal at its default");
    TempDir dir;
    create_shop(dir);
    write_file(dir.file("rows.csv"), customers(3000));
    const auto before = table_test::snapshot(dir.path() / "TMP");
    // The limit is in 512-byte blocks: the copies of the table may grow to
    // 64 KB, far less than 3000 records and their memos need.
    auto r = run_command(in_dir(dir, std::string(trap) + "ulimit -f 128; " + shell_quote(ZDBF_BINARY) +
                                         " import TMP/CUSTOMER rows.csv"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("zdbf: nothing imported: TMP/CUSTOMER is as it was\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{});
    EXPECT_TRUE(expect_all_or_nothing(dir, 2, 3000));
  }
}

// A break during a pack or a reindex stops it and leaves the table as it
// was. The run is slowed down (every write waits a tenth of a second under
// strace), and the signal goes once the trace shows its first write: zdbf
// catches breaks before it writes anything, and has many writes still to do.
TEST(ZdbfFaults, ABreakDuringPackOrReindexLeavesTheTableAsItWas) {
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* command;
    int signal;
  };
  for (const Case& c : {Case{"pack", SIGINT}, Case{"reindex", SIGTERM}}) {
    SCOPED_TRACE(c.command);
    TempDir dir, traced;
    testing_support::copy_fixture("types", dir.path());
    const auto before = table_test::snapshot(dir.path());
    const std::string trace = traced.file("trace");
    const pid_t tracer = testing_support::spawn_in(
        "/usr/bin/env", dir,
        {"ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", trace.c_str(), "-e", "trace=pwrite64",
         "-e", "inject=pwrite64:delay_enter=100000", ZDBF_BINARY, c.command, "C_TYPES"});
    // Each line of the trace starts with the pid of the process that wrote:
    // zdbf's, once it is at work.
    pid_t child = 0;
    for (int i = 0; i < 6000 && child == 0; ++i) {
      std::string lines = fs::exists(trace) ? read_file(trace) : "";
      long pid = 0;
      if (lines.find("pwrite64(") != std::string::npos && std::sscanf(lines.c_str(), "%ld", &pid) == 1)
        child = static_cast<pid_t>(pid);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(child, 0) << "no write in a minute";
    ::kill(child, c.signal);
    int raw = 0;
    ASSERT_EQ(::waitpid(tracer, &raw, 0), tracer);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 128 + c.signal);
    EXPECT_EQ(read_file(dir.file("out")), "");
    EXPECT_EQ(read_file(dir.file("err")), "zdbf: interrupted: C_TYPES is as it was\n");
    fs::remove(dir.path() / "out");
    fs::remove(dir.path() / "err");
    EXPECT_EQ(zdbf_test::changed(before, table_test::snapshot(dir.path())), std::vector<std::string>{});
  }
}

// A terminal gets the progress line once the import has run about a second,
// and sees it erased before the summary. The rows come through a pipe that
// the test feeds in two parts, a second and a half apart.
TEST(ZdbfProgress, ALongImportOnATerminalShowsItsProgress) {
  if (run_command("command -v script").status != 0) GTEST_SKIP() << "script is not installed";
  TempDir dir;
  create_shop(dir);
  const std::string fifo = dir.file("rows.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string command = shell_quote(ZDBF_BINARY) + " import TMP/CUSTOMER rows.csv";
  pid_t pid = testing_support::spawn_in("/usr/bin/script", dir,
                                        {"-qefc", command, "/dev/null"});
  std::FILE* feed = std::fopen(fifo.c_str(), "w");
  ASSERT_NE(feed, nullptr);
  std::fputs("CUST_ID,NAME\n", feed);
  zdbf_test::feed_rows(feed, "P", 0, 5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  zdbf_test::feed_rows(feed, "P", 5000, 10000);
  std::fclose(feed);
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << read_file(dir.file("out"));
  // The terminal turns each line end into CR LF.
  EXPECT_EQ(read_file(dir.file("out")),
            "\rimport: 8192 rows\033[K\r\033[K10000 records imported into TMP/CUSTOMER\r\n");

  // Not on a terminal: no progress at all, however long the import runs.
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  pid = testing_support::spawn_in(ZDBF_BINARY, dir, {"import", "TMP/CUSTOMER", "rows.csv"});
  feed = std::fopen(fifo.c_str(), "w");
  ASSERT_NE(feed, nullptr);
  std::fputs("CUST_ID,NAME\n", feed);
  zdbf_test::feed_rows(feed, "Q", 0, 5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  zdbf_test::feed_rows(feed, "Q", 5000, 10000);
  std::fclose(feed);
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  EXPECT_EQ(read_file(dir.file("err")), "");
  EXPECT_EQ(read_file(dir.file("out")), "10000 records imported into TMP/CUSTOMER\n");
}

}  // namespace
