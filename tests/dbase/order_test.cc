// tests/dbase/order_test.cc: the write order and the repair of a table its
// last writer left unfinished. Whatever stops a writer (a kill at any write,
// a write the file-size limit refuses), the next open finds a table whose
// index names only records the data file holds, whose count is the records
// it holds, and that d4check passes; the open says so when it had to repair.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using table_test::Engine;
using table_test::is_one_report;
using table_test::StderrCapture;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

constexpr int kOpenMark = 12;  // data file header byte: 1 while changes may be on their way

const F4FIELD_INFO kFields[] = {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"NOTE", 'M', 10, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"NAME", "NAME", "", 1, 0}, {nullptr, nullptr, nullptr, 0, 0}};

// T with the probe's columns and OLD1..OLD3.
void make_table(const TempDir& dir) {
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("T").c_str(), kFields, kTags);
  ASSERT_NE(t, nullptr);
  for (int i = 1; i <= 3; ++i) {
    f4assign(d4field(t, "NAME"), ("OLD" + std::to_string(i)).c_str());
    ASSERT_EQ(d4append(t), 0);
  }
  ASSERT_EQ(d4close(t), 0);
}

// The probe appends `n` records to T; `prefix` runs before it in the shell.
testing_support::RunResult append(const TempDir& dir, int n, const std::string& prefix) {
  return run_command(prefix + shell_quote(ZEMTA_TABLE_PROBE) + " append " + shell_quote(dir.path().string()) + " " +
                     std::to_string(n));
}

// Opens T as the next run would and holds it to every rule: it opens, with
// one report when it was repaired; d4check passes; the records are OLD1..3
// then NEW1..NEWk in order, each found by its key; the mark is gone.
void expect_whole(const TempDir& dir, bool expect_repair_possible) {
  Engine e;
  StderrCapture err;
  D4DATA* t = d4open(&e.code, dir.file("T").c_str());
  std::string reported = err.take();
  ASSERT_NE(t, nullptr) << reported;
  if (!reported.empty()) {
    EXPECT_TRUE(expect_repair_possible) << reported;
    EXPECT_TRUE(is_one_report(reported, "not closed by its last writer"));
  }
  {
    StderrCapture quiet;
    EXPECT_EQ(d4check(t), 0) << quiet.take();
  }
  long count = d4reccount(t);
  ASSERT_GE(count, 3);
  d4tag_select(t, d4tag(t, "NAME"));
  for (long r = 1; r <= count; ++r) {
    std::string name = r <= 3 ? "OLD" + std::to_string(r) : "NEW" + std::to_string(r - 3);
    ASSERT_EQ(d4seek(t, name.c_str()), 0) << name;
    EXPECT_EQ(d4recno(t), r) << name;
  }
  EXPECT_EQ(d4close(t), 0);
  EXPECT_EQ(read_file(dir.file("T.DBF"))[kOpenMark], 0) << "the open mark stayed";
}

// The writes of one run, counted by a traced run that is not killed.
int count_writes(int records) {
  TempDir dir;
  make_table(dir);
  std::string trace = dir.file("trace");
  auto run = append(dir, records, testing_support::under_strace("-o " + shell_quote(trace) + " -e trace=pwrite64"));
  EXPECT_EQ(run.status, 0) << run.err;
  std::string text = read_file(trace);
  int n = 0;
  for (size_t at = text.find("pwrite64("); at != std::string::npos; at = text.find("pwrite64(", at + 1)) ++n;
  return n;
}

TEST(WriteOrder, AKillAtAnyWriteLeavesATableTheNextOpenFindsWhole) {
  if (run_command("strace -V").status != 0) GTEST_SKIP() << "strace is not installed";
  // Enough records for several batches of the data file and of the memos
  // gathered before them, and a split index. When the writes are few the
  // walk takes every one; otherwise the first ones, the last ones (where the
  // batches and the close write the data file, the index and the headers)
  // and a seeded sample between.
  const int records = 4000;
  const int total = count_writes(records);
  ASSERT_GT(total, 8);
  std::vector<int> points;
  if (total <= 60) {
    for (int n = 1; n <= total; ++n) points.push_back(n);
  } else {
    for (int n = 1; n <= 5; ++n) points.push_back(n);
    for (int n = total - 24; n <= total; ++n) points.push_back(n);
    std::mt19937 random(20261220);
    for (int i = 0; i < 20; ++i)
      points.push_back(6 + static_cast<int>(random() % static_cast<unsigned>(total - 30)));
  }
  points.push_back(total + 1);  // past the last write: the run ends on its own
  for (int n : points) {
    SCOPED_TRACE("pwrite64 " + std::to_string(n) + " of " + std::to_string(total));
    TempDir dir;
    make_table(dir);
    auto run = append(dir, records,
                      testing_support::under_strace(
                          "-o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=" + std::to_string(n)));
    bool killed = run.status != 0;
    EXPECT_EQ(killed, n <= total);
    expect_whole(dir, killed);
  }
}

// A program that retries a flush after a failed write: whichever write
// failed, once its retry succeeds the memo file's header names a next free
// block past every memo the disk holds, since another program appends
// where the header says the file ends and would write over them.
TEST(WriteOrder, AFlushRetriedAfterAFailedWriteLeavesTheMemoHeaderPastEveryMemo) {
  if (run_command("strace -V").status != 0) GTEST_SKIP() << "strace is not installed";
  const int records = 120;  // three memos, gathered and flushed at the end
  const int total = count_writes(records);
  for (int n = 1; n <= total; ++n) {
    SCOPED_TRACE("pwrite64 " + std::to_string(n) + " of " + std::to_string(total));
    TempDir dir;
    make_table(dir);
    auto run = run_command(testing_support::under_strace("-o /dev/null -e trace=pwrite64 -e inject=pwrite64:error=EIO:when=" +
                                                         std::to_string(n)) +
                           shell_quote(ZEMTA_TABLE_PROBE) + " retry " + shell_quote(dir.path().string()) + " " +
                           std::to_string(records));
    if (run.status == 0) {
      const std::string memo = read_file(dir.file("T.DBT"));
      ASSERT_GE(memo.size(), 22u);
      auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(memo[i])); };
      const uint64_t next_free = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
      const uint64_t block = byte(20) | byte(21) << 8;
      EXPECT_GE(next_free * block, memo.size());
    }
    expect_whole(dir, run.status != 0);
  }
}

TEST(WriteOrder, AWriteTheSizeLimitRefusesIsReportedAndTheTableStaysWhole) {
  // Limits in the shell's blocks that fall inside the appends.
  bool failed_once = false;
  for (int blocks : {40, 80, 160}) {
    SCOPED_TRACE("ulimit -f " + std::to_string(blocks));
    TempDir dir;
    make_table(dir);
    auto run = append(dir, 4000, "trap '' XFSZ && ulimit -f " + std::to_string(blocks) + " && ");
    if (run.status != 0) {
      failed_once = true;
      EXPECT_NE(run.err.find("dBASE engine: "), std::string::npos) << "a failed write must be reported";
      EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    }
    // Still readable as the failed run left it, before any repair.
    EXPECT_NE(table_test::dbfread_dump(dir.file("T.DBF")).find("NAME=OLD3"), std::string::npos);
    expect_whole(dir, true);
  }
  EXPECT_TRUE(failed_once) << "no limit was reached";
}

TEST(WriteOrder, TheOpenMarkIsThereOnlyWhileChangesAreOnTheirWayAndReadersIgnoreIt) {
  TempDir dir;
  make_table(dir);
  std::string clean = read_file(dir.file("T.DBF"));
  EXPECT_EQ(clean[kOpenMark], 0);
  Engine e;
  D4DATA* t = d4open(&e.code, dir.file("T").c_str());
  ASSERT_NE(t, nullptr);
  d4tag_select(t, d4tag(t, "NAME"));
  ASSERT_EQ(d4seek(t, "OLD2"), 0);
  EXPECT_EQ(read_file(dir.file("T.DBF")), clean) << "reading set the mark";
  f4assign(d4field(t, "QTY"), "7");
  ASSERT_EQ(d4flush(t), 0);
  EXPECT_EQ(read_file(dir.file("T.DBF"))[kOpenMark], 0) << "a flush leaves every file whole";
  for (int i = 1; i <= 3000; ++i) {  // past one batch: records reach the file
    f4assign(d4field(t, "NAME"), ("NEW" + std::to_string(i)).c_str());
    ASSERT_EQ(d4append(t), 0);
  }
  std::string marked = read_file(dir.file("T.DBF"));
  EXPECT_EQ(marked[kOpenMark], 1);
  // The independent readers take the marked file as it stands.
  std::string copy = dir.file("COPY.DBF");
  write_file(copy, marked);
  fs::copy_file(dir.file("T.DBT"), dir.file("COPY.DBT"));
  EXPECT_NE(table_test::dbfread_dump(copy).find("NAME=OLD1"), std::string::npos);
  EXPECT_NE(table_test::xbase_dump(copy).find("NAME=OLD1"), std::string::npos);
  ASSERT_EQ(d4close(t), 0);
  EXPECT_EQ(read_file(dir.file("T.DBF"))[kOpenMark], 0);
}

// An open without the index (auto_open 0) cannot keep the tags right, so it
// never takes away the mark that tells the next open to check them: not
// the mark a crashed writer left, and not its own after it changed records.
TEST(WriteOrder, AnOpenWithoutTheIndexLeavesTheMarkForTheRepair) {
  auto open_without_index = [](Engine& e, const TempDir& dir) {
    e.code.auto_open = 0;
    D4DATA* t = d4open(&e.code, dir.file("T").c_str());
    e.code.auto_open = 1;
    return t;
  };
  {
    SCOPED_TRACE("a crashed writer's mark");
    TempDir dir;
    make_table(dir);
    {
      // The files as a kill in the middle of the appends leaves them.
      Engine e;
      D4DATA* t = d4open(&e.code, dir.file("T").c_str());
      ASSERT_NE(t, nullptr);
      for (int i = 1; i <= 3000; ++i) {
        f4assign(d4field(t, "NAME"), ("NEW" + std::to_string(i)).c_str());
        ASSERT_EQ(d4append(t), 0);
      }
      for (const char* ext : {".DBF", ".DBT", ".MDX"})
        fs::copy_file(dir.file(std::string("T") + ext), dir.file(std::string("CRASH") + ext));
      ASSERT_EQ(d4close(t), 0);
    }
    for (const char* ext : {".DBF", ".DBT", ".MDX"}) {
      fs::remove(dir.file(std::string("T") + ext));
      fs::rename(dir.file(std::string("CRASH") + ext), dir.file(std::string("T") + ext));
    }
    ASSERT_EQ(read_file(dir.file("T.DBF"))[kOpenMark], 1);
    Engine e;
    D4DATA* t = open_without_index(e, dir);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(d4close(t), 0);
    EXPECT_EQ(read_file(dir.file("T.DBF"))[kOpenMark], 1) << "a close that checked nothing took the mark";
    expect_whole(dir, true);
  }
  {
    SCOPED_TRACE("its own changes");
    TempDir dir;
    make_table(dir);
    Engine e;
    D4DATA* t = open_without_index(e, dir);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(d4go(t, 3), 0);
    f4assign(d4field(t, "NAME"), "NEW1");  // the tag still holds OLD3 for record 3
    ASSERT_EQ(d4close(t), 0);
    EXPECT_EQ(read_file(dir.file("T.DBF"))[kOpenMark], 1);
    {
      Engine again;
      StderrCapture err;
      D4DATA* u = d4open(&again.code, dir.file("T").c_str());
      ASSERT_NE(u, nullptr);
      EXPECT_TRUE(is_one_report(err.take(), "its index disagreed with the records and was rebuilt"));
      d4tag_select(u, d4tag(u, "NAME"));
      EXPECT_EQ(d4seek(u, "OLD3"), D4_EOF);
      ASSERT_EQ(d4seek(u, "NEW1"), 0);
      EXPECT_EQ(d4recno(u), 3);
      EXPECT_EQ(d4check(u), 0);
      ASSERT_EQ(d4close(u), 0);
    }
    EXPECT_EQ(read_file(dir.file("T.DBF"))[kOpenMark], 0);
  }
}

// Two programs appending to one table at once, outside any batch: each holds
// the table from its first append to its close, so the other waits its turn
// and appends after it, and no record of either is written over.
TEST(WriteOrder, TwoWritersAppendingAtOnceTakeTurns) {
  TempDir dir;
  make_table(dir);
  const std::string probe = shell_quote(ZEMTA_TABLE_PROBE) + " append " + shell_quote(dir.path().string()) + " 3000 ";
  auto r = run_command("{ " + probe + "P & " + probe + "Q & wait; }");
  EXPECT_EQ(r.status, 0) << r.err;
  Engine e;
  D4DATA* t = d4open(&e.code, dir.file("T").c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(d4reccount(t), 6003);
  EXPECT_EQ(d4check(t), 0);
  d4tag_select(t, d4tag(t, "NAME"));
  for (const char* name : {"OLD3", "P1", "P3000", "Q1", "Q3000", "P1500", "Q2999"}) EXPECT_EQ(d4seek(t, name), 0) << name;
}

TEST(WriteOrder, ACountBeyondTheRecordsAndACutTailAreSetRightAtOpen) {
  // A header that claims more than the file holds, as a writer killed
  // between its records and its header could leave it (mark set).
  TempDir dir;
  make_table(dir);
  std::string bytes = read_file(dir.file("T.DBF"));
  bytes[kOpenMark] = 1;
  bytes[4] = 9;                            // nine records claimed, three held
  bytes.resize(bytes.size() - 1 - 4);       // the end mark and part of record 3 gone
  write_file(dir.file("T.DBF"), bytes);
  Engine e;
  StderrCapture err;
  D4DATA* t = d4open(&e.code, dir.file("T").c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(is_one_report(err.take(), "its header counted 9 records, it holds 2"));
  EXPECT_EQ(d4reccount(t), 2);
  EXPECT_EQ(d4check(t), 0);
  d4tag_select(t, d4tag(t, "NAME"));
  EXPECT_EQ(d4seek(t, "OLD3"), D4_EOF) << "the index named a record the file lacks";
  ASSERT_EQ(d4close(t), 0);
  std::string after = read_file(dir.file("T.DBF"));
  EXPECT_EQ(after.back(), '\x1A');
  EXPECT_EQ(after[kOpenMark], 0);
}

}  // namespace
