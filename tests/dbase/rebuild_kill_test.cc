// tests/dbase/rebuild_kill_test.cc: pack and reindex are all or nothing. A
// process packing or reindexing a table is killed before each of its
// writes, flushes, renames and unlinks in turn (strace's fault injection);
// the next open finds the old table or the new one, byte for byte, and its
// check passes. On a table large enough for the rebuild to share its work
// among threads, kills at writes spread over the run, in any thread, end
// the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using table_test::Engine;
using table_test::snapshot;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;

const F4FIELD_INFO kFields[] = {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"NOTE", 'M', 10, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"NAME", "NAME", "", 1, 0},
                            {"LIVE", "QTY", ".NOT.DELETED()", 0, 1},
                            {nullptr, nullptr, nullptr, 0, 0}};

// T with `count` records (300: a tree of several nodes), every third deleted.
void make_table(const TempDir& dir, int count = 300) {
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("T").c_str(), kFields, kTags);
  ASSERT_NE(t, nullptr);
  for (int i = 1; i <= count; ++i) {
    f4assign(d4field(t, "NAME"), ("N" + std::to_string(i * 7919 % 1000)).c_str());
    f4assign_long(d4field(t, "QTY"), i % 17);
    if (i % 40 == 0) m4assign(d4field(t, "NOTE"), ("memo " + std::to_string(i)).c_str());
    ASSERT_EQ(d4append(t), 0);
  }
  for (long r = 3; r <= count; r += 3) {
    ASSERT_EQ(d4go(t, r), 0);
    ASSERT_EQ(d4delete(t), 0);
  }
  ASSERT_EQ(d4close(t), 0);
}

// True when the probe was killed before the n-th `syscall` (n > 0).
bool run_probe(const std::string& mode, const TempDir& dir, const std::string& syscall, int n) {
  std::string command = std::string(ZEMTA_REBUILD_PROBE) + " " + mode + " " + shell_quote(dir.path().string());
  if (n > 0)
    command = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=" + syscall + " -e inject=" +
              syscall + ":signal=SIGKILL:when=" + std::to_string(n) + " " + command;
  testing_support::RunResult run = run_command(command);
  if (n == 0) {
    EXPECT_EQ(run.status, 0) << run.err;
  }
  return run.status != 0;
}

TEST(RebuildKill, AKillAnywhereLeavesTheOldTableOrTheNewOne) {
  if (run_command("strace -V").status != 0) GTEST_SKIP() << "strace is not installed";
  for (const std::string mode : {"pack", "reindex"}) {
    TempDir reference;
    make_table(reference);
    auto old_files = snapshot(reference.path());
    run_probe(mode, reference, "", 0);
    auto new_files = snapshot(reference.path());
    if (mode == "pack") {
      ASSERT_NE(old_files, new_files);
    }
    for (const std::string syscall : {"pwrite64", "fsync", "rename", "unlink"}) {
      int n = 1;
      for (;; ++n) {
        SCOPED_TRACE(mode + " killed at " + syscall + " " + std::to_string(n));
        ASSERT_LT(n, 400) << "the probe never finished";
        TempDir dir;
        make_table(dir);
        bool killed = run_probe(mode, dir, syscall, n);
        {
          Engine e;
          table_test::StderrCapture err;  // a finished switch is reported
          D4DATA* t = d4open(&e.code, dir.file("T").c_str());
          ASSERT_NE(t, nullptr);
          EXPECT_EQ(d4check(t), 0);
          EXPECT_EQ(d4close(t), 0);
        }
        auto after = snapshot(dir.path());
        EXPECT_TRUE(after == old_files || after == new_files) << "neither the old table nor the new one";
        if (!killed) {
          EXPECT_EQ(after, new_files);
          break;
        }
      }
      if (syscall != "unlink") {
        EXPECT_GT(n, 1) << syscall << " was never called";
      }
    }
  }
}

// The next open of a table whose rebuild was killed (or not): the old
// table or the new one, byte for byte, with its check passing.
void expect_old_or_new(const TempDir& dir, const std::map<std::string, std::string>& old_files,
                       const std::map<std::string, std::string>& new_files) {
  {
    Engine e;
    table_test::StderrCapture err;  // a finished switch is reported
    D4DATA* t = d4open(&e.code, dir.file("T").c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(d4check(t), 0);
    EXPECT_EQ(d4close(t), 0);
  }
  auto after = snapshot(dir.path());
  EXPECT_TRUE(after == old_files || after == new_files) << "neither the old table nor the new one";
}

TEST(RebuildKill, AKillInsideAThreadedRebuildLeavesTheOldTableOrTheNewOne) {
  if (run_command("strace -V").status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir base;
  make_table(base, 150000);
  const auto old_files = snapshot(base.path());
  auto copy_of_base = [&](const TempDir& dir) {
    for (const auto& [name, bytes] : old_files) testing_support::write_file(dir.file(name), bytes);
  };
  for (const std::string mode : {"pack", "reindex"}) {
    TempDir reference;
    copy_of_base(reference);
    run_probe(mode, reference, "", 0);
    const auto new_files = snapshot(reference.path());
    // strace counts each thread's calls on their own: the n-th write of the
    // first thread to make n writes ends the run, whichever thread that is;
    // past the most writes any one thread makes, the run is not killed.
    int killed = 0;
    for (int n = 1; n <= 8; ++n) {
      SCOPED_TRACE(mode + " killed at pwrite64 " + std::to_string(n));
      TempDir dir;
      copy_of_base(dir);
      killed += run_probe(mode, dir, "pwrite64", n) ? 1 : 0;
      expect_old_or_new(dir, old_files, new_files);
    }
    EXPECT_GE(killed, 3) << mode;
  }
}

}  // namespace
