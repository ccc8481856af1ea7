// tests/zdbf/bulk_import_test.cc: an import's keys entering the tags after
// its rows, all at once: merged with the entries the tags already hold (the
// index is the one a reindex writes, byte for byte), a unique key the rows
// bring twice or one the tag holds refused at the row an append one at a
// time would have refused, with nothing changed, and a kill at any write,
// flush or rename of the import leaving the table as it was or with every
// row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

using zdbf_test::changed_since;
using zdbf_test::in_dir;
using zdbf_test::zdbf;

// `rows` customers PREFIXi whose names come in a scrambled order, some
// equal, so that the new keys fall between those the tags hold.
std::string customers(const std::string& prefix, int from, int to) {
  std::string csv = "CUST_ID,NAME,NOTES\n";
  for (int i = from; i < to; ++i)
    csv += prefix + std::to_string(i) + ",name " + std::to_string((i * 7919) % 211) + ",memo " +
           std::to_string(i) + "\n";
  return csv;
}

// The table of the shop with 400 customers, imported in two runs.
void create_customers(const TempDir& dir) {
  zdbf_test::create_shop(dir);
  write_file(dir.file("a.csv"), customers("A", 0, 250));
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER a.csv").status, 0);
  write_file(dir.file("b.csv"), customers("B", 0, 150));
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER b.csv").status, 0);
}

TEST(ZdbfBulkImport, TheNewKeysJoinTheHeldOnesAsAReindexWouldLayThem) {
  TempDir dir;
  create_customers(dir);
  // A third import, its keys among all those held.
  write_file(dir.file("c.csv"), customers("C", 0, 300));
  auto r = zdbf(dir, "import TMP/CUSTOMER c.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "300 records imported into TMP/CUSTOMER\n");
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");

  // In tag order: every record once, by UPPER(NAME), equal names by record.
  auto exported = zdbf(dir, "export TMP/CUSTOMER --tag BY_NAME");
  ASSERT_EQ(exported.status, 0);
  std::vector<std::pair<std::string, int>> want;
  int recno = 0;
  for (const auto& [prefix, n] : std::vector<std::pair<std::string, int>>{{"A", 250}, {"B", 150}, {"C", 300}})
    for (int i = 0; i < n; ++i) want.push_back({"name " + std::to_string((i * 7919) % 211), ++recno});
  std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    std::string x = a.first, y = b.first;
    for (char& c : x) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : y) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return x < y;
  });
  std::vector<std::string> names;
  for (size_t at = exported.out.find('\n') + 1; at < exported.out.size();) {
    const size_t end = exported.out.find('\n', at);
    const std::string line = exported.out.substr(at, end - at);
    const size_t comma = line.find(',');
    names.push_back(line.substr(comma + 1, line.find(',', comma + 1) - comma - 1));
    at = end + 1;
  }
  ASSERT_EQ(names.size(), want.size());
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(names[i], want[i].first) << "entry " << i;

  // The index is the one a rebuild from the records writes.
  const std::string mdx = (dir.path() / "TMP" / "CUSTOMER.MDX").string();
  const std::string imported = read_file(mdx);
  auto reindexed = zdbf(dir, "reindex TMP/CUSTOMER");
  ASSERT_EQ(reindexed.status, 0) << reindexed.err;
  EXPECT_EQ(reindexed.out, "CUST_ID: unchanged\nBY_NAME: unchanged\n");
  // (The stamp of what the index saw of its data file moves with the switch.)
  EXPECT_TRUE(table_test::comparable("CUSTOMER.MDX", read_file(mdx)) == table_test::comparable("CUSTOMER.MDX", imported))
      << "the reindex changed the index's bytes";
}

TEST(ZdbfBulkImport, AUniqueKeyTwiceIsRefusedAtTheRowAnAppendWouldHaveRefused) {
  struct Case {
    std::string rows, message;
  };
  const std::string head = "CUST_ID,NAME,NOTES\n";
  const Case cases[] = {
      // Two new rows, far apart, a value over two lines between them.
      {head + "N1,a,\nN2,b,\"two\nlines\"\nN3,c,\nN1,d,\n", "line 6: field CUST_ID: value \"N1\": already held"},
      // A key the tag holds comes before a pair brought twice...
      {head + "N1,a,\nA7,b,\nN2,c,\nN1,d,\n", "line 3: field CUST_ID: value \"A7\": already held"},
      // ...and after one.
      {head + "N1,a,\nN2,b,\nN1,c,\nA7,d,\n", "line 4: field CUST_ID: value \"N1\": already held"},
      // Three of one key: the second is the one refused.
      {head + "N1,a,\nN1,b,\nN1,c,\n", "line 3: field CUST_ID: value \"N1\": already held"},
      // The last row against the first record.
      {head + customers("N", 0, 500).substr(head.size()) + "A0,z,\n",
       "line 502: field CUST_ID: value \"A0\": already held"},
  };
  TempDir dir;
  create_customers(dir);
  const auto before = table_test::snapshot(dir.path() / "TMP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows.substr(0, 80));
    write_file(dir.file("bad.csv"), c.rows);
    auto r = zdbf(dir, "import TMP/CUSTOMER bad.csv");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string err = r.err;
    if (err.rfind("dBASE engine: ", 0) == 0) err = err.substr(err.find('\n') + 1);
    EXPECT_EQ(err, "zdbf: bad.csv " + c.message +
                       " by unique tag CUST_ID\nzdbf: nothing imported: TMP/CUSTOMER is as it was\n");
    EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{});
    // Nothing of the build is left beside the table.
    for (const auto& e : fs::directory_iterator(dir.path() / "TMP"))
      EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
  }
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
}

// Killed at any write, flush or rename, an import into a table that holds
// records ends, after the next open, as the table was or with every row, and
// the tags agree with the records either way.
TEST(ZdbfBulkImport, AnImportKilledAtAnyCallEndsWhole) {
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir base;
  create_customers(base);
  write_file(base.file("c.csv"), customers("C", 0, 120));
  // Written in place through a journal (the table is small), and on copies
  // switched in (the engine's journal turned off).
  for (const std::string env : {"", "ZEMTA_JOURNAL_KIB=0 "}) {
  SCOPED_TRACE(env.empty() ? "journalled" : "on copies");
  std::map<std::string, int> calls;
  {
    TempDir ref;
    fs::copy(base.path(), ref.path(), fs::copy_options::recursive);
    auto r = run_command(in_dir(ref, "ASAN_OPTIONS=detect_leaks=0 " + env + "strace -f -qq -o calls.log -e "
                                     "trace=rename,fsync,pwrite64,unlink " +
                                         shell_quote(ZDBF_BINARY) + " import TMP/CUSTOMER c.csv"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = read_file(ref.file("calls.log"));
    for (const char* call : {"rename", "fsync", "pwrite64", "unlink"})
      for (size_t at = 0; (at = log.find(std::string(call) + "(", at)) != std::string::npos; ++at)
        if (at == 0 || log[at - 1] == '\n' || log[at - 1] == ' ') ++calls[call];
  }
  if (env.empty()) {
    EXPECT_EQ(calls["rename"], 0);
  } else {
    ASSERT_GT(calls["rename"], 0);
  }
  const auto rows_of = [](const TempDir& dir) {
    auto exported = zdbf(dir, "export TMP/CUSTOMER --tag BY_NAME");
    return std::count(exported.out.begin(), exported.out.end(), '\n') - 1;
  };
  for (const char* call : {"rename", "fsync", "pwrite64", "unlink"})
    for (int nth = 1; nth <= calls[call]; ++nth) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(nth) + " of " + std::to_string(calls[call]));
      TempDir dir;
      fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
      const auto before = table_test::snapshot(dir.path() / "TMP");
      auto killed = run_command(in_dir(
          dir, "ASAN_OPTIONS=detect_leaks=0 " + env + "strace -f -qq -o /dev/null -e trace=" + std::string(call) +
                   " -e inject=" + call + ":signal=SIGKILL:when=" + std::to_string(nth) + " " +
                   shell_quote(ZDBF_BINARY) + " import TMP/CUSTOMER c.csv"));
      EXPECT_NE(killed.status, 0);
      const long rows = rows_of(dir);  // the next open finishes or undoes the switch
      EXPECT_TRUE(rows == 400 || rows == 520) << rows << " rows";
      EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
      if (rows == 400) {
        EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{});
      }
      for (const auto& e : fs::directory_iterator(dir.path() / "TMP"))
        EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
    }
  }
}

}  // namespace
