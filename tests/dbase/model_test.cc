// tests/dbase/model_test.cc: seeded random sequences of appends, changes,
// deletes, recalls, packs, reindexes, seeks and reopens (tests/dbase/model.h),
// each step checked against the in-memory model, d4check passing after each
// sequence, and the independent reader (DBD::XBase) walking every tag the
// sequence left to the order the model gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/dbase/index_support.h"
#include "tests/dbase/model.h"
#include "tests/dbase/table_support.h"

namespace {

using testing_support::TempDir;

TEST(Model, RandomSequencesAgreeWithTheModelAtEveryStep) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    table_test::Engine e;
    model_test::ModelRun run(&e.code, dir.file("model"));
    ASSERT_EQ(run.start(), "");
    std::mt19937 rng(seed);
    model_test::Choose choose = [&](uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng() % n); };
    table_test::StderrCapture quiet;  // refusals are reported; the model expects them
    for (int step = 0; step < 160; ++step) {
      std::string fault = run.step(choose);
      ASSERT_EQ(fault, "") << "step " << step;
    }
    std::vector<std::vector<long>> want;
    for (int j = 0; j < model_test::kTagCount; ++j) want.push_back(run.expected(j));
    ASSERT_EQ(run.finish(), "");
    quiet.take();
    if (seed % 6 != 0) continue;  // the reader is slow to start: a sample of the sequences
    for (int j = 0; j < model_test::kTagCount; ++j) {
      std::vector<long> seen;
      for (const index_test::Entry& entry :
           index_test::reader_tag(dir.file("MODEL.MDX"), model_test::kTagNames[j], false))
        seen.push_back(entry.recno);
      EXPECT_EQ(seen, want[static_cast<size_t>(j)]) << model_test::kTagNames[j];
    }
  }
}

// Many records in few steps: trees several levels deep, whose leaves empty
// and leave their parents as records change and go.
TEST(Model, DeepTreesStayRightAsLeavesEmpty) {
  TempDir dir;
  table_test::Engine e;
  const F4FIELD_INFO fields[] = {{"K", 'C', 30, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"K", "K", ".NOT.DELETED()", 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  D4DATA* t = d4create(&e.code, dir.file("deep").c_str(), fields, tags);
  ASSERT_NE(t, nullptr);
  const long n = 20000;  // 28 keys a node: three levels
  for (long i = 0; i < n; ++i) {
    f4assign(d4field(t, "K"), ("k" + std::to_string(100000 + i)).c_str());
    ASSERT_EQ(d4append(t), 0);
  }
  // Delete a long run in the middle and most of the rest: whole subtrees empty.
  for (long r = 1; r <= n; ++r) {
    if ((r > 3000 && r < 15000) || r % 7 != 0) {
      ASSERT_EQ(d4go(t, r), 0);
      d4delete(t);
    }
  }
  ASSERT_EQ(d4flush(t), 0);
  EXPECT_EQ(d4check(t), 0);
  std::vector<long> want;
  for (long r = 1; r <= n; ++r)
    if (!((r > 3000 && r < 15000) || r % 7 != 0)) want.push_back(r);
  d4tag_select(t, d4tag(t, "K"));
  std::vector<long> seen;
  for (int r = d4top(t); r == 0; r = d4skip(t, 1)) seen.push_back(d4recno(t));
  EXPECT_EQ(seen, want);
  // Emptied blocks are reused before the file grows.
  ASSERT_EQ(d4close(t), 0);
  auto size_before = std::filesystem::file_size(dir.file("DEEP.MDX"));
  t = d4open(&e.code, dir.file("deep").c_str());
  ASSERT_NE(t, nullptr);
  for (long r = 3001; r < 4000; ++r) {
    ASSERT_EQ(d4go(t, r), 0);
    d4recall(t);
  }
  ASSERT_EQ(d4close(t), 0);
  EXPECT_EQ(std::filesystem::file_size(dir.file("DEEP.MDX")), size_before);
  std::vector<index_test::Entry> entries = index_test::reader_tag(dir.file("DEEP.MDX"), "K", true);
  EXPECT_EQ(entries.size(), want.size() + (3999 - 3000));
  t = d4open(&e.code, dir.file("deep").c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(d4check(t), 0);
}

}  // namespace
