// tests/e2e/catalogue_readers_test.cc: the catalogue a -parse -create of the
// shop schema leaves in TMP, read by the independent readers. Each table
// must open in both, and __IFILE's logical UNIQUE column must read as true
// for the unique tag and false for the other.
#include <gtest/gtest.h>

#include <string>

#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

TEST(CatalogueReaders, BothReadersTakeEveryTableAndTheUniqueFlags) {
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), read_file(std::string(ZEMTA_EXAMPLES_DIR) + "/SHOP.SCH"));
  auto run = run_command("cd " + shell_quote(dir.path().string()) + " && " +
                         shell_quote(ZEMTA_BINARY) + " -parse -create SHOP");
  ASSERT_EQ(run.status, 0) << run.err;
  std::string tmp = (dir.path() / "TMP").string();
  struct Reader {
    const char* name;
    std::string (*dump)(const std::string&);
  };
  for (Reader reader : {Reader{"DBD::XBase", table_test::xbase_dump},
                        Reader{"dbfread", table_test::dbfread_dump}}) {
    SCOPED_TRACE(reader.name);
    for (const char* table : {"__FDEF", "__DFILE", "__DF"})
      EXPECT_EQ(reader.dump(tmp + "/" + table + ".DBF").rfind("TABLE ", 0), 0u) << table;
    std::string ifile = reader.dump(tmp + "/__IFILE.DBF");
    auto records = table_test::parse_dump(ifile);
    ASSERT_EQ(records.size(), 2u) << ifile;
    EXPECT_EQ(records[0]["INAME"].substr(0, 7), "CUST_ID");
    EXPECT_EQ(records[0]["UNIQUE"], "T");
    EXPECT_EQ(records[1]["INAME"].substr(0, 7), "BY_NAME");
    EXPECT_EQ(records[1]["UNIQUE"], "F");
  }
}

}  // namespace
