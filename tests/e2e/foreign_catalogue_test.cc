// tests/e2e/foreign_catalogue_test.cc: the catalogue after another program
// changed its tables. DBD::XBase keeps no .MDX: the next -parse must see the
// records it appended and not see those it deleted, so that its warnings
// about definitions already stored are right.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

TEST(ForeignCatalogue, WarningsFollowWhatAnotherProgramAppendedAndDeleted) {
  TempDir dir;
  const std::string shop = read_file(std::string(ZEMTA_EXAMPLES_DIR) + "/SHOP.SCH");
  write_file(dir.file("SHOP.SCH"), shop);
  auto in_dir = [&](const std::string& command) {
    return run_command("cd " + shell_quote(dir.path().string()) + " && " + command);
  };
  ASSERT_EQ(in_dir(shell_quote(ZEMTA_BINARY) + " -parse SHOP").status, 0);

  // Another program appends a definition of EXTRA and deletes RATE's (the
  // seventh record), leaving the catalogue's index as it was.
  const std::string fdef = shell_quote(dir.file("TMP/__FDEF.DBF"));
  auto append = run_command("perl -MXBase -e '$t = XBase->new(shift) or die XBase->errstr; "
                            "$t->set_record($t->last_record + 1, \"EXTRA\", \"C\", 5, 0, undef, 40) "
                            "or die $t->errstr; $t->delete_record(6) or die $t->errstr; $t->close' " +
                            fdef);
  ASSERT_EQ(append.status, 0) << append.err;

  // The same schema with EXTRA defined after RATE.
  std::string edited = shop;
  const std::string rate = "  RATE      F 8 3\n";
  ASSERT_NE(edited.find(rate), std::string::npos);
  edited.insert(edited.find(rate) + rate.size(), "  EXTRA     C 5\n");
  write_file(dir.file("SHOP.SCH"), edited);
  auto run = in_dir(shell_quote(ZEMTA_BINARY) + " -parse SHOP");
  EXPECT_NE(run.err.find("dBASE engine: TMP/__FDEF.DBF was changed by another program; its index was rebuilt\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("WARNING!  Not unique field EXTRA at line 11\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("WARNING!  Not unique field NAME at line 5\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Not unique field RATE"), std::string::npos) << run.out;

  // In step again: the next run rebuilds nothing.
  auto again = in_dir(shell_quote(ZEMTA_BINARY) + " -parse SHOP");
  EXPECT_EQ(again.err.find("changed by another program"), std::string::npos) << again.err;
  EXPECT_NE(again.out.find("WARNING!  Not unique field RATE at line 10\n"), std::string::npos) << again.out;
}

}  // namespace
