// tests/dbase/create_test.cc: a create writes its files under staged names
// and moves them in without replacing anything, so that a kill at any point
// leaves either no data file or a table that opens whole, and the staged
// files it left are gone after the next create or open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dbase/d4.h"
#include "dbase/util/file.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using table_test::Engine;
using table_test::file_names;
using table_test::is_one_report;
using table_test::StderrCapture;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

TEST(CreateMove, NeverReplacesAFileAndRenamesTheHandle) {
  TempDir dir;
  write_file(dir.file("A"), "a");
  write_file(dir.file("B"), "b");
  dbase::File f;
  ASSERT_TRUE(dbase::File::open_existing(dir.file("A"), &f));
  dbase::Status st = f.move_to(dir.file("B"));
  ASSERT_FALSE(st);
  EXPECT_NE(st.message().find("exists"), std::string::npos) << st.message();
  EXPECT_EQ(read_file(dir.file("A")), "a");
  EXPECT_EQ(read_file(dir.file("B")), "b");

  ASSERT_TRUE(f.move_to(dir.file("C")));
  EXPECT_EQ(f.path(), dir.file("C"));
  EXPECT_FALSE(fs::exists(dir.file("A")));
  ASSERT_TRUE(f.write_at(1, std::string_view("!")));
  EXPECT_EQ(read_file(dir.file("C")), "a!");
}

TEST(CreateMove, AFailedCreateLeavesNoStagedFile) {
  // The index cannot be moved in: a directory holds its name.
  TempDir dir;
  Engine e;
  e.code.safety = 0;
  fs::create_directory(dir.path() / "T.MDX");
  const F4FIELD_INFO fields[] = {{"A", 'C', 4, 0}, {"M", 'M', 10, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"A", "A", "", 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  StderrCapture err;
  EXPECT_EQ(d4create(&e.code, dir.file("T").c_str(), fields, tags), nullptr);
  EXPECT_TRUE(is_one_report(err.take(), "T.MDX"));
  EXPECT_TRUE(file_names(dir.path()).empty());
}

bool has_staged(const TempDir& dir) {
  for (const std::string& name : file_names(dir.path()))
    if (name.find('~') != std::string::npos) return true;
  return false;
}

TEST(CreateMove, AKilledCreateLeavesNoHalfMadeTableUnderItsName) {
  if (run_command("strace -V").status != 0) GTEST_SKIP() << "strace is not installed";
  for (const std::string syscall : {"pwrite64", "renameat2"}) {
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE(syscall + " " + std::to_string(n));
      ASSERT_LT(n, 100) << "the probe never finished";
      TempDir dir;
      std::string command = testing_support::under_strace("-o /dev/null -e trace=" + syscall + " -e inject=" +
                                                          syscall + ":signal=SIGKILL:when=" + std::to_string(n)) +
                            ZEMTA_TABLE_PROBE + " create " + shell_quote(dir.path().string()) + " 2";
      bool killed = run_command(command).status != 0;
      bool dbf = fs::exists(dir.file("T.DBF"));
      if (dbf) {
        // Its memo file and index went in before it.
        EXPECT_TRUE(fs::exists(dir.file("T.DBT")));
        EXPECT_TRUE(fs::exists(dir.file("T.MDX")));
        Engine e;
        StderrCapture err;
        D4DATA* t = d4open(&e.code, dir.file("T").c_str());
        EXPECT_NE(t, nullptr);
        EXPECT_EQ(d4check(t), 0);
        EXPECT_EQ(d4close(t), 0);
        // A kill during the appends leaves work for the open, which says so.
        std::string reported = err.take();
        if (!reported.empty()) {
          EXPECT_TRUE(is_one_report(reported, "not closed by its last writer"));
        }
      } else {
        // The next create goes ahead, or names the file it will not replace.
        Engine e;
        StderrCapture err;
        const F4FIELD_INFO fields[] = {{"A", 'C', 4, 0}, {"M", 'M', 10, 0}, {nullptr, 0, 0, 0}};
        const T4TAG_INFO tags[] = {{"A", "A", "", 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        D4DATA* t = d4create(&e.code, dir.file("T").c_str(), fields, tags);
        std::string reported = err.take();
        if (t == nullptr) {
          EXPECT_TRUE(is_one_report(reported, "exists, and a create never replaces a file"));
        } else {
          EXPECT_EQ(reported, "");
          EXPECT_EQ(d4close(t), 0);
        }
      }
      EXPECT_FALSE(has_staged(dir) && !killed);
      if (!dbf) {
        EXPECT_FALSE(has_staged(dir)) << "the next create left staged files";
      }
      if (!killed) break;
    }
    EXPECT_GT(n, 1) << syscall << " was never called";
  }
}

}  // namespace
