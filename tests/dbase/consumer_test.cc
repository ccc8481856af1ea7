// tests/dbase/consumer_test.cc: the engine is a library any program can use.
// A small CMake project outside zemta (tests/consumer) adds zemta's tree,
// links `dbase` alone and writes a table; this test configures, builds and
// runs it in a temporary directory and reads the table with Perl's XBase.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::run_command;
using testing_support::shell_quote;

TEST(Consumer, AnOutsideProjectLinksDbaseAloneAndWritesAReadableTable) {
  testing_support::TempDir dir;
  std::string build = dir.file("build");
  std::string cmake = shell_quote(ZEMTA_CMAKE_COMMAND);
  auto configure = run_command(cmake + " -S " + shell_quote(ZEMTA_CONSUMER_DIR) + " -B " +
                               shell_quote(build) + " -G Ninja");
  ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
  auto compile = run_command(cmake + " --build " + shell_quote(build) + " --target consumer");
  ASSERT_EQ(compile.status, 0) << compile.out << compile.err;

  std::filesystem::create_directory(dir.path() / "data");
  auto run = run_command(shell_quote(build + "/consumer") + " " + shell_quote(dir.file("data")));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(table_test::file_names(dir.path() / "data"),
            (std::vector<std::string>{"PARTS.DBF", "PARTS.DBT"}));
  EXPECT_EQ(table_test::xbase_dump(dir.file("data/PARTS.DBF")),
            "TABLE 2\n"
            "FIELD PART C 8 0\nFIELD COUNT N 6 0\nFIELD WEIGHT F 8 3\nFIELD ADDED D 8 0\n"
            "FIELD STOCKED L 1 0\nFIELD REMARK M 10 0\n"
            "RECORD 1\nPART=BOLT-M8 \nCOUNT=1500\nWEIGHT=0.013\nADDED=20261220\nSTOCKED=T\n"
            "REMARK=zinc plated\n"
            "RECORD 2\nPART=NUT-M8  \nCOUNT=-3\nWEIGHT=null\nADDED=null\nSTOCKED=F\n"
            "REMARK=null\n");
}

}  // namespace
