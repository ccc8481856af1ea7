// tests/zdbf/walk_reads_test.cc: an export in a tag's order whose records lie
// all over the data file reads them in runs, not one read per record, and
// writes every row in the tag's order all the same (CSV lines end in CRLF).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

using table_test::Engine;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;

TEST(WalkReads, AnExportInTagOrderReadsTheRecordsInRuns) {
  if (run_command("strace -V").status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  constexpr long kRecords = 50000;
  const F4FIELD_INFO fields[] = {{"K", 'C', 8, 0}, {"V", 'N', 6, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"BY_K", "K", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  std::vector<std::pair<std::string, long>> model;  // (key, record number)
  {
    Engine e;
    D4DATA* t = d4create(&e.code, dir.file("T").c_str(), fields, tags);
    ASSERT_NE(t, nullptr);
    for (long i = 1; i <= kRecords; ++i) {
      char k[16];
      std::snprintf(k, sizeof k, "%07ld", i * 7919 % 1000003);  // unrelated to the record's place
      ASSERT_EQ(f4assign(d4field(t, "K"), k), 0);
      ASSERT_EQ(f4assign_long(d4field(t, "V"), i), 0);
      ASSERT_EQ(d4append(t), 0);
      model.emplace_back(k, i);
    }
    ASSERT_EQ(d4close(t), 0);
  }
  std::sort(model.begin(), model.end());
  std::string expected = "K,V\r\n";
  for (const auto& [k, recno] : model) expected += k + "," + std::to_string(recno) + "\r\n";

  const std::string trace = dir.file("trace");
  const auto run = run_command(zdbf_test::in_dir(
      dir, testing_support::under_strace("-o " + shell_quote(trace) + " -e trace=pread64") +
               shell_quote(ZDBF_BINARY) + " export T --tag BY_K"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == expected) << run.out.substr(0, 200);
  const std::string text = read_file(trace);
  long reads = 0;
  for (size_t at = text.find("pread64("); at != std::string::npos; at = text.find("pread64(", at + 1)) ++reads;
  // One read per record was 50,000; the runs take about a thousand.
  EXPECT_LT(reads, kRecords / 20) << reads << " reads";
}

}  // namespace
