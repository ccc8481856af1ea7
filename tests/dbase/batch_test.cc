// tests/dbase/batch_test.cc: all-or-nothing batches. Between d4begin and
// d4commit the table's own files are never written; d4commit switches the
// copies in; a rollback, a close without commit or a kill at any write,
// flush, rename or unlink leaves the old table or, once the switch is
// recorded, the new one, which the next open finishes with a report.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using table_test::Engine;
using table_test::is_one_report;
using table_test::snapshot;
using table_test::StderrCapture;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;

const F4FIELD_INFO kFields[] = {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"NOTE", 'M', 10, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"NAME", "NAME", "", 1, 0}, {nullptr, nullptr, nullptr, 0, 0}};

void append(D4DATA* t, const std::string& name, long qty) {
  f4assign(d4field(t, "NAME"), name.c_str());
  f4assign_long(d4field(t, "QTY"), qty);
  f4assign(d4field(t, "NOTE"), ("memo of " + name).c_str());
  ASSERT_EQ(d4append(t), 0);
}

// T with OLD1..OLD3, closed.
void make_table(const TempDir& dir) {
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("T").c_str(), kFields, kTags);
  ASSERT_NE(t, nullptr);
  for (int i = 1; i <= 3; ++i) append(t, "OLD" + std::to_string(i), i);
  ASSERT_EQ(d4close(t), 0);
}

long reccount(D4DATA* t) { return static_cast<long>(t->dbf->record_count()); }

// The record number the NAME tag gives for `name`, 0 when it has none.
long seek_name(D4DATA* t, const char* name) {
  d4tag_select(t, d4tag(t, "NAME"));
  return d4seek(t, name) == 0 ? t->recno : 0;
}

TEST(Batch, CommitSwitchesTheCopiesInAndRollbackOrCloseLeavesEveryByte) {
  enum class End { kCommit, kRollback, kClose };
  for (End end : {End::kCommit, End::kRollback, End::kClose}) {
    SCOPED_TRACE(static_cast<int>(end));
    TempDir dir;
    make_table(dir);
    auto before = snapshot(dir.path());
    Engine e;
    D4DATA* t = d4open(&e.code, dir.file("T").c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(d4begin(t), 0);
    append(t, "NEW1", 4);
    append(t, "NEW2", 5);
    EXPECT_EQ(snapshot(dir.path()).at("T.DBT"), before.at("T.DBT")) << "the batch wrote the table's own file";
    EXPECT_EQ(reccount(t), 5);
    if (end == End::kCommit) {
      ASSERT_EQ(d4commit(t), 0);
      EXPECT_EQ(t->recno, 0);
      append(t, "AFTER", 6);  // the table goes on, on its own files
    } else if (end == End::kRollback) {
      ASSERT_EQ(d4rollback(t), 0);
      EXPECT_EQ(reccount(t), 3);
      EXPECT_EQ(seek_name(t, "NEW1"), 0);
    }
    ASSERT_EQ(d4close(t), 0);

    for (const auto& [name, bytes] : snapshot(dir.path()))
      EXPECT_EQ(name.find('~'), std::string::npos) << name << " was left behind";
    if (end == End::kCommit) {
      t = d4open(&e.code, dir.file("T").c_str());
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(reccount(t), 6);
      EXPECT_EQ(seek_name(t, "NEW2"), 5);
      EXPECT_STREQ(m4str(d4field(t, "NOTE")), "memo of NEW2");
      EXPECT_EQ(seek_name(t, "AFTER"), 6);
      EXPECT_EQ(seek_name(t, "OLD3"), 3);
    } else {
      EXPECT_EQ(snapshot(dir.path()), before);
    }
  }
}

TEST(Batch, CallsOutOfTurnAreRefusedWithAReport) {
  TempDir dir;
  make_table(dir);
  Engine e;
  D4DATA* t = d4open(&e.code, dir.file("T").c_str());
  ASSERT_NE(t, nullptr);
  struct Case {
    const char* what;
    int (*call)(D4DATA*);
    const char* part;
  };
  const Case without[] = {{"commit", d4commit, "no batch is open"}, {"rollback", d4rollback, "no batch is open"}};
  for (const Case& c : without) {
    StderrCapture err;
    EXPECT_EQ(c.call(t), D4_ERROR) << c.what;
    EXPECT_TRUE(is_one_report(err.take(), c.part)) << c.what;
  }
  ASSERT_EQ(d4begin(t), 0);
  {
    StderrCapture err;
    EXPECT_EQ(d4begin(t), D4_ERROR);
    EXPECT_TRUE(is_one_report(err.take(), "a batch is already open"));
  }
  EXPECT_EQ(d4rollback(t), 0);
  EXPECT_EQ(d4begin(t), 0) << "a batch can begin again after a rollback";
}

// A change of the current record made before d4begin is the table's own:
// d4begin writes it back first, so that neither a rollback nor a close
// without commit drops it, and the tag follows it. One a unique tag refuses
// refuses the begin.
TEST(Batch, AChangeMadeBeforeTheBatchIsKeptByARollback) {
  for (bool rollback : {true, false}) {
    SCOPED_TRACE(rollback ? "rollback" : "close");
    TempDir dir;
    make_table(dir);
    Engine e;
    D4DATA* t = d4open(&e.code, dir.file("T").c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(d4go(t, 2), 0);
    ASSERT_EQ(f4assign(d4field(t, "NAME"), "CHANGED"), 0);
    ASSERT_EQ(d4begin(t), 0);
    EXPECT_EQ(d4changed(t), 0);
    ASSERT_EQ(d4go(t, 1), 0);  // a move inside the batch: the change is no longer the buffer's
    ASSERT_EQ(f4assign(d4field(t, "NAME"), "INSIDE"), 0);
    ASSERT_EQ(d4go(t, 3), 0);
    if (rollback) {
      ASSERT_EQ(d4rollback(t), 0);
    } else {
      ASSERT_EQ(d4close(t), 0);
      t = d4open(&e.code, dir.file("T").c_str());
      ASSERT_NE(t, nullptr);
    }
    EXPECT_EQ(seek_name(t, "CHANGED"), 2);
    EXPECT_EQ(seek_name(t, "OLD2"), 0);
    EXPECT_EQ(seek_name(t, "OLD1"), 1);
    ASSERT_EQ(d4go(t, 2), 0);
    EXPECT_STREQ(f4str(d4field(t, "NAME")), "CHANGED   ");
    EXPECT_EQ(d4check(t), 0);
  }
  TempDir dir;
  make_table(dir);
  Engine e;
  D4DATA* t = d4open(&e.code, dir.file("T").c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4go(t, 2), 0);
  ASSERT_EQ(f4assign(d4field(t, "NAME"), "OLD1"), 0);
  {
    StderrCapture err;
    EXPECT_EQ(d4begin(t), D4_UNIQUE);
    EXPECT_TRUE(is_one_report(err.take(), "unique tag NAME"));
  }
  StderrCapture err;
  EXPECT_EQ(d4rollback(t), D4_ERROR);
  EXPECT_TRUE(is_one_report(err.take(), "no batch is open"));
}

// The probe run to its end, killed before the n-th `syscall` when n > 0.
// True when it was killed. `journal_kib` is the engine's setting of that
// name for the probe ("": its default, a journalled batch; "0": a batch on
// copies).
bool run_probe(const TempDir& dir, const std::string& syscall, int n, const std::string& journal_kib = "") {
  std::string command = std::string(ZEMTA_TABLE_PROBE) + " batch " + shell_quote(dir.path().string()) + " 2";
  if (!journal_kib.empty()) command = "env ZEMTA_JOURNAL_KIB=" + journal_kib + " " + command;
  if (n > 0)
    command = testing_support::under_strace("-o /dev/null -e trace=" + syscall + " -e inject=" + syscall +
                                            ":signal=SIGKILL:when=" + std::to_string(n)) +
              command;
  testing_support::RunResult run = run_command(command);
  if (n == 0) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  return run.status != 0;
}

TEST(Batch, AKillAnywhereLeavesTheOldTableOrTheNewOne) {
  if (run_command("strace -V").status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir reference;
  make_table(reference);
  auto old_files = snapshot(reference.path());
  run_probe(reference, "", 0);
  auto new_files = snapshot(reference.path());
  ASSERT_NE(old_files, new_files);

  // Both ways of a batch: through the journal, and on copies switched in.
  for (const std::string journal_kib : {"", "0"})
  for (const std::string syscall : {"pwrite64", "fsync", "rename", "unlink"}) {
    int n = 1;
    bool journalled_once = false;
    for (;; ++n) {
      SCOPED_TRACE(syscall + " " + std::to_string(n) + (journal_kib.empty() ? " journalled" : " on copies"));
      ASSERT_LT(n, 200) << "the probe never finished";
      TempDir dir;
      make_table(dir);
      bool killed = run_probe(dir, syscall, n, journal_kib);
      bool recorded = fs::exists(dir.file("T.switch~"));
      bool journalled = fs::exists(dir.file("T.jnl~"));
      journalled_once = journalled_once || journalled;
      EXPECT_FALSE(recorded && journalled);
      {
        Engine e;
        StderrCapture err;
        D4DATA* t = d4open(&e.code, dir.file("T").c_str());
        EXPECT_NE(t, nullptr);
        EXPECT_EQ(d4check(t), 0);
        EXPECT_EQ(d4close(t), 0);
        std::string reported = err.take();
        if (recorded) {
          EXPECT_TRUE(is_one_report(reported, "finished the switch"));
        } else if (journalled) {
          // A torn journal goes without a word: the table was not touched.
          EXPECT_TRUE(reported.empty() || is_one_report(reported, "put back as it was")) << reported;
        } else if (!reported.empty()) {
          // Killed after the journal went, before the mark did: the open
          // checks the tags against the records, which agree.
          EXPECT_TRUE(journal_kib.empty() && syscall == "pwrite64") << reported;
        }
        EXPECT_FALSE(fs::exists(dir.file("T.jnl~")));
      }
      auto after = snapshot(dir.path());
      if (recorded || !killed) {
        EXPECT_EQ(after, new_files);
      } else if (journalled) {
        EXPECT_EQ(after, old_files);
      } else {
        EXPECT_TRUE(after == old_files || after == new_files) << "neither the old table nor the new one";
      }
      if (!killed) break;
    }
    // A journalled batch renames nothing.
    if (!journal_kib.empty() || syscall != "rename") {
      EXPECT_GT(n, 1) << syscall << " was never called";
    }
    if (journal_kib.empty() && (syscall == "pwrite64" || syscall == "fsync")) {
      EXPECT_TRUE(journalled_once) << "no kill left a journal";
    }
  }
}

// A d4.h batch whose commit meets a failing write, flush or removal (an
// input/output error, a full disk, an error that lasts when the call is
// tried again), each call in turn: d4commit's answer tells the truth. 0:
// the new table; D4_ERROR: the old one, at once; D4_UNFINISHED: what the
// next open makes of it (the old table when a journal is left, the new
// one when a switch is recorded). Check passes after the next open.
TEST(Batch, AFailedCallInACommitIsToldTruly) {
  if (run_command("strace -V").status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir reference;
  make_table(reference);
  auto old_files = snapshot(reference.path());
  run_probe(reference, "", 0);
  auto new_files = snapshot(reference.path());
  std::map<std::string, int> outcomes;  // the failed runs' answers
  for (const std::string journal_kib : {"", "0"})
    for (const std::string call : {"pwrite64", "fsync", "unlink", "rename"})
      for (const std::string error : {"EIO", "ENOSPC", "EIO twice"}) {
        if (journal_kib.empty() && call == "rename") continue;  // a journalled batch renames nothing
        for (int n = 1;; ++n) {
          SCOPED_TRACE(call + " " + error + " " + std::to_string(n) +
                       (journal_kib.empty() ? " journalled" : " on copies"));
          ASSERT_LT(n, 100) << "the probe never finished";
          TempDir dir;
          make_table(dir);
          std::string command = std::string(ZEMTA_TABLE_PROBE) + " batch " + shell_quote(dir.path().string()) + " 2";
          if (!journal_kib.empty()) command = "env ZEMTA_JOURNAL_KIB=" + journal_kib + " " + command;
          const bool twice = error == "EIO twice";
          command = testing_support::under_strace("-o /dev/null -e trace=" + call + " -e inject=" + call +
                                                  ":error=" + error.substr(0, error.find(' ')) + ":when=" +
                                                  std::to_string(n) + (twice ? ".." + std::to_string(n + 1) : "")) +
                    command;
          testing_support::RunResult run = run_command(command);
          const bool journal = fs::exists(dir.file("T.jnl~"));
          {
            Engine e;
            StderrCapture err;
            D4DATA* t = d4open(&e.code, dir.file("T").c_str());
            ASSERT_NE(t, nullptr) << err.take();
            EXPECT_EQ(d4check(t), 0);
            EXPECT_EQ(d4close(t), 0);
          }
          EXPECT_FALSE(fs::exists(dir.file("T.jnl~")));
          auto after = snapshot(dir.path());
          if (run.status == 0) {
            EXPECT_EQ(run.out, "commit 0\n");
            EXPECT_EQ(after, new_files);
            break;
          }
          ++outcomes[run.out + (journal_kib.empty() ? " journalled" : " on copies")];
          if (run.out == "commit -1\n") {
            EXPECT_EQ(after, old_files) << run.err;
          } else if (run.out == "commit 60\n") {
            EXPECT_EQ(after, journal ? old_files : new_files) << run.err;
          } else {
            // Stopped before the commit (a write of the batch on copies).
            EXPECT_EQ(run.out, "") << run.err;
            EXPECT_EQ(after, old_files) << run.err;
          }
        }
      }
  // Both ways met failures they undid.
  EXPECT_GT(outcomes["commit -1\n journalled"], 0);
  EXPECT_GT(outcomes["commit -1\n on copies"], 0);
}

}  // namespace
