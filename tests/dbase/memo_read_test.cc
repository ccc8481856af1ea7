// tests/dbase/memo_read_test.cc: memo reads that keep the last memo of a
// column and read a short memo in one go must still give, for every record
// and after every change, the memo the record's pointer names: lengths on
// both sides of the single read's window, moves between records, new memos
// assigned, batches rolled back and committed, and the table opened afresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"

namespace {

using table_test::Engine;
using table_test::field;
using testing_support::TempDir;

const F4FIELD_INFO kFields[] = {
    {"ID", 'N', 4, 0}, {"A", 'M', 10, 0}, {"B", 'M', 10, 0}, {nullptr, 0, 0, 0}};

// Text of `length` bytes that differs by record and column, with a NUL in it
// when long enough, so a memo of the wrong record or cut short shows.
std::string memo_text(size_t length, int record, char column) {
  std::string text;
  for (size_t i = 0; i < length; ++i)
    text += static_cast<char>('a' + (i * 7 + static_cast<size_t>(record) * 3 + column) % 26);
  if (length > 4) text[length / 2] = '\0';
  return text;
}

std::string memo_of(D4DATA* t, const char* column) {
  size_t length = m4len(field(t, column));
  return std::string(m4str(field(t, column)), length);
}

// Lengths around the one read (1024 bytes with the memo's 8-byte header) and
// the 512-byte block, the last one short so that the file ends inside the read.
const std::vector<size_t> kLengths = {0, 1, 503, 504, 505, 1015, 1016, 1017, 3000, 2};

class MemoRead : public testing::Test {
 protected:
  void SetUp() override {
    t = d4create(&e.code, dir.file("notes").c_str(), kFields, nullptr);
    ASSERT_NE(t, nullptr);
    for (size_t i = 0; i < kLengths.size(); ++i) {
      int record = static_cast<int>(i) + 1;
      f4assign_long(field(t, "ID"), record);
      m4assign_n(field(t, "A"), memo_text(kLengths[i], record, 'A').data(), kLengths[i]);
      size_t b = kLengths[kLengths.size() - 1 - i];
      m4assign_n(field(t, "B"), memo_text(b, record, 'B').data(), b);
      ASSERT_EQ(d4append(t), 0);
    }
  }
  // Every record read in the order given, each column asked twice.
  void expect_all(const std::vector<int>& order) {
    for (int record : order) {
      ASSERT_EQ(d4go(t, record), 0);
      size_t i = static_cast<size_t>(record) - 1;
      for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(memo_of(t, "A"), memo_text(kLengths[i], record, 'A')) << record;
        size_t b = kLengths[kLengths.size() - 1 - i];
        EXPECT_EQ(memo_of(t, "B"), memo_text(b, record, 'B')) << record;
      }
    }
  }
  Engine e;
  TempDir dir;
  D4DATA* t = nullptr;
};

TEST_F(MemoRead, EveryLengthReadsBackInAnyOrderAndAfterReopening) {
  expect_all({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  expect_all({10, 9, 9, 1, 1, 5, 2, 8});
  ASSERT_EQ(d4close(t), 0);
  t = d4open(&e.code, dir.file("notes").c_str());
  ASSERT_NE(t, nullptr);
  expect_all({3, 3, 10, 1});
}

TEST_F(MemoRead, AChangedPointerIsFollowedAtOnce) {
  ASSERT_EQ(d4go(t, 9), 0);
  EXPECT_EQ(m4len(field(t, "A")), 3000u);
  m4assign(field(t, "A"), "replaced");
  EXPECT_EQ(memo_of(t, "A"), "replaced");
  m4assign(field(t, "A"), "");
  EXPECT_EQ(m4len(field(t, "A")), 0u);
  EXPECT_STREQ(m4str(field(t, "A")), "");
  m4assign(field(t, "A"), "again");
  ASSERT_EQ(d4flush(t), 0);
  ASSERT_EQ(d4go(t, 2), 0);
  ASSERT_EQ(d4go(t, 9), 0);
  EXPECT_EQ(memo_of(t, "A"), "again");
}

TEST_F(MemoRead, BatchesShowTheirOwnMemosAndRollbackTheOldOnes) {
  ASSERT_EQ(d4go(t, 4), 0);
  std::string before = memo_of(t, "A");
  ASSERT_EQ(d4begin(t), 0);
  ASSERT_EQ(d4go(t, 4), 0);
  EXPECT_EQ(memo_of(t, "A"), before);
  m4assign(field(t, "A"), "in the batch");
  ASSERT_EQ(d4go(t, 5), 0);
  ASSERT_EQ(d4go(t, 4), 0);
  EXPECT_EQ(memo_of(t, "A"), "in the batch");
  ASSERT_EQ(d4rollback(t), 0);
  ASSERT_EQ(d4go(t, 4), 0);
  EXPECT_EQ(memo_of(t, "A"), before);

  ASSERT_EQ(d4begin(t), 0);
  ASSERT_EQ(d4go(t, 4), 0);
  m4assign(field(t, "A"), "committed");
  ASSERT_EQ(d4commit(t), 0);
  ASSERT_EQ(d4go(t, 4), 0);
  EXPECT_EQ(memo_of(t, "A"), "committed");
  expect_all({1, 2, 3, 5, 6, 7, 8, 9, 10});
}

}  // namespace
