// tests/zdbf/large_memo_test.cc: a memo of tens of megabytes passes through
// import and export without being held twice: the import's peak memory stays
// below twice the value, the export's below the value, and both give back
// every byte (quotes, commas and line ends inside, a blank at its end).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

// The peak memory of a run, in bytes, from /usr/bin/time's last line.
long long peak_of(const std::string& err) {
  const size_t line = err.find_last_of('\n', err.size() >= 2 ? err.size() - 2 : 0);
  return std::stoll(err.substr(line == std::string::npos ? 0 : line + 1)) * 1024;
}

std::string csv_quoted(const std::string& v) {
  std::string out = "\"";
  for (char c : v) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

TEST(LargeMemo, ImportAndExportHoldTheValueAtMostOnce) {
  if (run_command("test -x /usr/bin/time").status != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
  TempDir dir;
  zdbf_test::create_shop(dir);
  // 40 MB with every byte CSV quotes for, and a blank at the end; 3 MB of
  // plain letters (written without quotes).
  std::string big;
  const std::string line = "a line of the memo, with \"quotes\" and a comma\r\n";
  while (big.size() < (40u << 20)) big += line;
  big += "end ";
  const std::string plain(3u << 20, 'x');
  write_file(dir.file("big.csv"),
             "CUST_ID,NAME,NOTES\nC1,Big," + csv_quoted(big) + "\nC2,Plain," + plain + "\nC3,Small,tiny\n");

  const std::string time = "/usr/bin/time -f %M ";
  auto run = run_command(zdbf_test::in_dir(dir, time + shell_quote(ZDBF_BINARY) + " import TMP/CUSTOMER big.csv"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "3 records imported into TMP/CUSTOMER\n");
  const long long import_peak = peak_of(run.err);
  EXPECT_LT(import_peak, 2 * static_cast<long long>(big.size())) << import_peak;

  run = run_command(zdbf_test::in_dir(dir, time + shell_quote(ZDBF_BINARY) + " export TMP/CUSTOMER > out.csv"));
  ASSERT_EQ(run.status, 0) << run.err;
  const long long export_peak = peak_of(run.err);
  EXPECT_LT(export_peak, static_cast<long long>(big.size())) << export_peak;
  const std::string out = read_file(dir.file("out.csv"));
  const std::string expected = "CUST_ID,NAME,BORN,ACTIVE,NOTES,BALANCE\r\nC1,Big,,," + csv_quoted(big) +
                               ",\r\nC2,Plain,,," + plain + ",\r\nC3,Small,,,tiny,\r\n";
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected) << out.substr(0, 300);
}

}  // namespace
