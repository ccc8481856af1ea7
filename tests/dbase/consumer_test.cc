// tests/dbase/consumer_test.cc: the engine is a library any program can use.
// A small CMake project outside zemta (tests/consumer) adds zemta's tree,
// links `dbase` alone and writes a table; this test configures, builds and
// runs it in a temporary directory and reads its tables with Perl's XBase,
// and the catalogue tables' tags with XBase::Index.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>
#include <string>

#include "tests/dbase/index_support.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::run_command;
using testing_support::shell_quote;

// The records of a table as the reader's canonical dump gives them: one map
// of column name to value per record.
std::vector<std::map<std::string, std::string>> records_of(const std::string& dbf) {
  return table_test::parse_dump(table_test::xbase_dump(dbf));
}

std::string prior5(const std::string& number) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%5s", number.c_str());
  return buf;
}

// Each tag of the four catalogue tables holds every record under its key,
// in key order and, for equal keys, in record order.
void check_catalogue(const std::filesystem::path& dir) {
  using Record = std::map<std::string, std::string>;
  struct Tag {
    const char* table;
    const char* tag;  // as the index file holds it: 10 characters at most
    std::string (*key)(const Record&);
    size_t records;
  };
  const Tag tags[] = {
      {"__FDEF", "FIELD_NAME", [](const Record& r) { return r.at("FNAME"); }, 400},
      {"__DFILE", "DATAFILE", [](const Record& r) { return r.at("DNAME"); }, 60},
      {"__IFILE", "INDEX_NAME", [](const Record& r) { return r.at("DNAME") + r.at("INAME"); }, 180},
      {"__IFILE", "INDEX_PRIO",
       [](const Record& r) { return r.at("DNAME") + prior5(r.at("PRIOR")); }, 180},
      {"__DF", "DATAFIELD", [](const Record& r) { return r.at("DNAME") + r.at("FNAME"); }, 1500},
      {"__DF", "DATAPRIOR",
       [](const Record& r) { return r.at("DNAME") + prior5(r.at("PRIOR")); }, 1500},
  };
  for (const Tag& t : tags) {
    SCOPED_TRACE(std::string(t.table) + " " + t.tag);
    auto records = records_of((dir / (std::string(t.table) + ".DBF")).string());
    ASSERT_EQ(records.size(), t.records);
    std::vector<std::pair<std::string, bool>> keys;
    for (const Record& r : records) keys.push_back({t.key(r), true});
    EXPECT_EQ(index_test::reader_tag((dir / (std::string(t.table) + ".MDX")).string(), t.tag, true),
              index_test::expected_tag(keys, dbase::KeyType::Character, false, false));
  }
}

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
  check_catalogue(dir.path() / "data" / "CATALOG");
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
