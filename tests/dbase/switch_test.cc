// tests/dbase/switch_test.cc: the file switch. A switch puts every staged
// file in place or none; a kill at any write, flush, rename or unlink of it
// ends, after recovery, in the old files or the new ones, never a mixture,
// and leaves no staged file behind.
#include "dbase/util/switch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using dbase::Replacement;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

// Every file of the directory with its contents.
std::map<std::string, std::string> listing(const TempDir& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path()))
    out[e.path().filename().string()] = e.is_directory() ? "(directory)" : read_file(e.path().string());
  return out;
}

// The table T as the probe finds it: an old data file, index and backup, and
// the staged new data file, index and memo file (which is new to the table).
// OTHER's staged file belongs to another table and must survive recovery.
void stage(const TempDir& dir) {
  write_file(dir.file("T.DBF"), "old dbf");
  write_file(dir.file("T.MDX"), "old mdx");
  write_file(dir.file("T.DBK"), "older backup");
  write_file(dir.file("OTHER.DBF.new~"), "another table's work");
  write_file(dbase::staged_path(dir.file("T.DBF")), "new dbf");
  write_file(dbase::staged_path(dir.file("T.MDX")), "new mdx");
  write_file(dbase::staged_path(dir.file("T.DBT")), "new dbt");
}

const std::map<std::string, std::string> kOld = {
    {"T.DBF", "old dbf"}, {"T.MDX", "old mdx"}, {"T.DBK", "older backup"}, {"OTHER.DBF.new~", "another table's work"}};
const std::map<std::string, std::string> kNew = {{"T.DBF", "new dbf"},
                                                 {"T.MDX", "new mdx"},
                                                 {"T.DBT", "new dbt"},
                                                 {"T.DBK", "old dbf"},
                                                 {"OTHER.DBF.new~", "another table's work"}};

std::vector<Replacement> probe_items(const TempDir& dir) {
  return {{dir.file("T.DBF"), dbase::staged_path(dir.file("T.DBF")), dir.file("T.DBK")},
          {dir.file("T.MDX"), dbase::staged_path(dir.file("T.MDX")), ""},
          {dir.file("T.DBT"), dbase::staged_path(dir.file("T.DBT")), ""}};
}

TEST(Switch, PutsEveryFileInPlaceKeepsTheBackupAndLeavesNothingStaged) {
  TempDir dir;
  stage(dir);
  std::vector<Replacement> items = probe_items(dir);
  dbase::Status st = dbase::commit_switch(dbase::intent_path(dir.file("T")), items);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(listing(dir), kNew);
}

TEST(Switch, FailsBeforeTheIntentAndChangesNothing) {
  struct Case {
    const char* what;
    void (*spoil)(const TempDir&, std::vector<Replacement>&);
    const char* message_part;
  };
  const Case cases[] = {
      {"a staged file is missing",
       [](const TempDir& d, std::vector<Replacement>&) { fs::remove(dbase::staged_path(d.file("T.DBT"))); },
       "staged file is missing"},
      {"a file lies in another directory",
       [](const TempDir& d, std::vector<Replacement>& items) {
         fs::create_directory(d.path() / "SUB");
         items[1].backup = d.file("SUB/T.MBK");
       },
       "not in the directory"},
      {"an earlier switch is unfinished",
       [](const TempDir& d, std::vector<Replacement>&) { write_file(d.file("T.switch~"), "zemta switch 1\n"); },
       "unfinished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    stage(dir);
    std::vector<Replacement> items = probe_items(dir);
    c.spoil(dir, items);
    auto before = listing(dir);
    dbase::Status st = dbase::commit_switch(dbase::intent_path(dir.file("T")), items);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.message().find(c.message_part), std::string::npos) << st.message();
    EXPECT_EQ(listing(dir), before);
  }
}

TEST(Switch, RecoveryWithoutARecordRemovesOnlyTheTablesStagedFiles) {
  TempDir dir;
  stage(dir);
  write_file(dir.file("t.mdx.new~"), "staged under another case");
  write_file(dir.file("T.switch~.new~"), "half a record");
  write_file(dir.file("TX.DBF.new~"), "a table whose name starts alike");
  bool found = true;
  dbase::Status st = dbase::recover_switch(dbase::intent_path(dir.file("T")), &found);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_FALSE(found);
  auto expected = kOld;
  expected["TX.DBF.new~"] = "a table whose name starts alike";
  EXPECT_EQ(listing(dir), expected);
}

TEST(Switch, ADamagedRecordIsReportedAndTouchesNothing) {
  const char* records[] = {
      "",
      "zemta switch 1\n1\n5 T.DBF\n",                                   // cut short
      "zemta switch 1\n1\n5 T.DBF\n12 T.DBF.new~\n0 \nend\nmore\n",     // trailing bytes
      "zemta switch 1\n1\n8 ../T.DBF\n12 T.DBF.new~\n0 \nend\n",        // a path
      "zemta switch 2\n1\n5 T.DBF\n12 T.DBF.new~\n0 \nend\n",           // unknown version
  };
  for (const char* record : records) {
    SCOPED_TRACE(record);
    TempDir dir;
    stage(dir);
    write_file(dir.file("T.switch~"), record);
    auto before = listing(dir);
    bool found = false;
    dbase::Status st = dbase::recover_switch(dbase::intent_path(dir.file("T")), &found);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.message().find("damaged switch record"), std::string::npos) << st.message();
    EXPECT_EQ(listing(dir), before);
  }
}

// Kills the probe before the n-th call of `syscall`, then recovers as the next
// open would. Returns false once the probe ran to its end without a kill.
bool kill_and_recover(const std::string& syscall, int n) {
  TempDir dir;
  stage(dir);
  std::string command = testing_support::under_strace("-o /dev/null -e trace=" + syscall + " -e inject=" + syscall +
                                                      ":signal=SIGKILL:when=" + std::to_string(n)) +
                        ZEMTA_SWITCH_PROBE + " " + shell_quote(dir.path().string());
  testing_support::RunResult run = run_command(command);
  bool killed = run.status != 0;
  if (!killed) {
    EXPECT_EQ(run.err, "");
  }
  bool recorded = fs::exists(dir.file("T.switch~"));

  bool found = false;
  dbase::Status st = dbase::recover_switch(dbase::intent_path(dir.file("T")), &found);
  EXPECT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(found, recorded);
  auto after = listing(dir);
  if (recorded || !killed) {
    EXPECT_EQ(after, kNew) << "the switch was recorded: it must be finished";
  } else {
    // Killed before the record: untouched, or already whole if the kill came
    // after the last rename (at the record's removal).
    EXPECT_TRUE(after == kOld || after == kNew) << "a mixture of old and new files";
  }
  return killed;
}

TEST(Switch, AKillAtAnyPointEndsInTheOldFilesOrTheNewOnes) {
  if (run_command("strace -V").status != 0) GTEST_SKIP() << "strace is not installed";
  for (const std::string syscall : {"write", "fsync", "rename", "unlink"}) {
    int n = 1;
    while (true) {
      SCOPED_TRACE(syscall + " " + std::to_string(n));
      if (!kill_and_recover(syscall, n)) break;
      ASSERT_LT(++n, 50) << "the probe never finished";
    }
    EXPECT_GT(n, 1) << syscall << " was never called";
  }
}

}  // namespace
