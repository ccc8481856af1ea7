// tests/zdbf/large_memo_test.cc: a memo of tens of megabytes passes through
// import and export a piece at a time: each one's peak memory stays below
// the value, and both give back every byte (quotes, commas and line ends
// inside, a blank at its end, characters of two bytes in UTF-8 cut by the
// pieces' ends). A character the table's code page lacks, far into such a
// value, refuses the import and leaves the table as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // U+00E9, two bytes in UTF-8, one in code page 437. The reader hands a
  // piece on at the end of a block it read, a multiple of two bytes into the
  // file: the value starting at an odd offset puts every piece's end inside
  // a character.
  std::string accents;
  while (accents.size() < (3u << 20)) accents += "\xC3\xA9";
  std::string before = "CUST_ID,NAME,NOTES\nC1,Big," + csv_quoted(big) + "\nC2,Plain," + plain + "\nC3,Small,tiny\n";
  const std::string accents_name = before.size() % 2 == 0 ? "Accents" : "Accent";  // "C4,Accents," is 11 bytes
  write_file(dir.file("big.csv"), before + "C4," + accents_name + "," + accents + "\n");

  // A sanitizer's quarantine would keep freed memory in the peak, and its
  // allocator adds its own; a value held twice would still pass twice its
  // size there.
#if defined(__SANITIZE_ADDRESS__)
  const long long bound = static_cast<long long>(big.size()) * 3 / 2;
#else
  const long long bound = static_cast<long long>(big.size());
#endif
  const std::string time =
      "env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0\" /usr/bin/time -f %M ";
  auto run = run_command(zdbf_test::in_dir(dir, time + shell_quote(ZDBF_BINARY) + " import TMP/CUSTOMER big.csv"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "4 records imported into TMP/CUSTOMER\n");
  const long long import_peak = peak_of(run.err);
  EXPECT_LT(import_peak, bound) << import_peak;

  run = run_command(zdbf_test::in_dir(dir, time + shell_quote(ZDBF_BINARY) + " export TMP/CUSTOMER > out.csv"));
  ASSERT_EQ(run.status, 0) << run.err;
  const long long export_peak = peak_of(run.err);
  EXPECT_LT(export_peak, bound) << export_peak;
  const std::string out = read_file(dir.file("out.csv"));
  const std::string expected = "CUST_ID,NAME,BORN,ACTIVE,NOTES,BALANCE\r\nC1,Big,,," + csv_quoted(big) +
                               ",\r\nC2,Plain,,," + plain + ",\r\nC3,Small,,,tiny,\r\nC4," + accents_name + ",,," + accents +
                               ",\r\n";
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected) << out.substr(0, 300);
}

TEST(LargeMemo, ACharacterTheCodePageLacksFarIntoAValueRefusesTheImport) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  // U+20AC is not in code page 437; it stands past the first piece.
  const std::string value = std::string(5u << 20, 'y') + "\xE2\x82\xAC" + std::string(1000, 'z');
  write_file(dir.file("bad.csv"), "CUST_ID,NAME,NOTES\nC1,Fine,small\nC2,Euro," + value + "\n");
  const auto before = table_test::snapshot(dir.path() / "TMP");
  const auto run = zdbf_test::zdbf(dir, "import TMP/CUSTOMER bad.csv");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "zdbf: bad.csv line 3: field NOTES: value \"" + std::string(60, 'y') +
                         "\"...: character \"\xE2\x82\xAC\" (U+20AC) is not in code page 437\n"
                         "zdbf: nothing imported: TMP/CUSTOMER is as it was\n");
  EXPECT_EQ(zdbf_test::changed_since(before, dir), std::vector<std::string>{});
}

}  // namespace
