// tests/dbase/change_test.cc: changes of stored records. A change reaches
// the files at d4flush, at a move and at close, with every tag following
// (checked in the engine's order and by the independent reader); a change
// or an append that a unique tag refuses leaves record and tags as they
// were; deletes and recalls move keys in and out of filtered tags; a
// removal hands a leaf's new last key up to the separators that named it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/index_support.h"
#include "tests/dbase/table_support.h"

namespace {

using index_test::Entry;
using index_test::reader_tag;
using table_test::Engine;
using table_test::field;
using table_test::is_one_report;
using table_test::StderrCapture;
using testing_support::TempDir;

const F4FIELD_INFO kFields[] = {{"CODE", 'C', 4, 0}, {"NAME", 'C', 8, 0}, {"N", 'N', 6, 1},
                                {"WHEN", 'D', 8, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"CODE", "CODE", nullptr, 1, 0},
                            {"NAME", "NAME", ".NOT.DELETED()", 0, 0},
                            {"N_DOWN", "N", nullptr, 0, 1},
                            {"WHEN", "WHEN", nullptr, 0, 0},
                            {nullptr, nullptr, nullptr, 0, 0}};

class Change : public testing::Test {
 protected:
  void SetUp() override {
    t = d4create(&e.code, dir.file("items").c_str(), kFields, kTags);
    ASSERT_NE(t, nullptr);
    const char* rows[][4] = {{"A1", "pear", "3", "20010101"},
                             {"B2", "apple", "5", "20020202"},
                             {"C3", "fig", "1", "20030303"}};
    for (auto& r : rows) {
      f4assign(field(t, "CODE"), r[0]);
      f4assign(field(t, "NAME"), r[1]);
      f4assign(field(t, "N"), r[2]);
      f4assign(field(t, "WHEN"), r[3]);
      ASSERT_EQ(d4append(t), 0);
    }
  }
  // Record numbers in the tag's order, as the engine walks it.
  std::vector<long> order(const char* tag) {
    TAG4* before = d4tag_selected(t);
    d4tag_select(t, d4tag(t, tag));
    std::vector<long> seen;
    for (int r = d4top(t); r == 0; r = d4skip(t, 1)) seen.push_back(d4recno(t));
    d4tag_select(t, before);
    return seen;
  }
  std::vector<long> reader_order(const char* tag) {
    std::vector<long> seen;
    for (const Entry& entry : reader_tag(dir.file("ITEMS.MDX"), tag, false)) seen.push_back(entry.recno);
    return seen;
  }
  void expect_orders(const std::vector<long>& code, const std::vector<long>& name,
                     const std::vector<long>& n_down, const std::vector<long>& when) {
    EXPECT_EQ(order("CODE"), code);
    EXPECT_EQ(order("NAME"), name);
    EXPECT_EQ(order("N_DOWN"), n_down);
    EXPECT_EQ(order("WHEN"), when);
  }
  TempDir dir;
  Engine e;
  D4DATA* t = nullptr;
};

TEST_F(Change, AChangeReachesTheFilesAtFlushWithEveryTagFollowing) {
  ASSERT_EQ(d4go(t, 1), 0);
  f4assign(field(t, "CODE"), "Z9");
  f4assign(field(t, "NAME"), "banana");
  f4assign(field(t, "N"), "9");
  f4assign(field(t, "WHEN"), "19991231");
  EXPECT_TRUE(d4changed(t));
  ASSERT_EQ(d4flush(t), 0);
  EXPECT_FALSE(d4changed(t));
  EXPECT_EQ(d4recno(t), 1);
  // On disk, while the table is still open.
  auto dump = table_test::parse_dump(table_test::xbase_dump(dir.file("ITEMS.DBF")));
  ASSERT_EQ(dump.size(), 3u);
  EXPECT_EQ(dump[0]["CODE"], "Z9  ");
  EXPECT_EQ(dump[0]["NAME"], "banana  ");
  EXPECT_EQ(reader_tag(dir.file("ITEMS.MDX"), "CODE", true),
            (std::vector<Entry>{{"B2", 2}, {"C3", 3}, {"Z9", 1}}));
  EXPECT_EQ(reader_order("NAME"), (std::vector<long>{2, 1, 3}));
  EXPECT_EQ(reader_order("N_DOWN"), (std::vector<long>{1, 2, 3}));
  EXPECT_EQ(reader_order("WHEN"), (std::vector<long>{1, 2, 3}));
  expect_orders({2, 3, 1}, {2, 1, 3}, {1, 2, 3}, {1, 2, 3});
}

TEST_F(Change, AMoveWritesTheChangeBackAndACloseDoesToo) {
  ASSERT_EQ(d4go(t, 2), 0);
  f4assign(field(t, "NAME"), "zucchini");
  ASSERT_EQ(d4skip(t, 1), 0);  // record order: on to 3, 2 written
  EXPECT_EQ(d4recno(t), 3);
  f4assign(field(t, "N"), "7");  // 3 changed, never moved from: the close writes it
  ASSERT_EQ(d4close(t), 0);
  t = d4open(&e.code, dir.file("items").c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4go(t, 2), 0);
  EXPECT_STREQ(f4str(field(t, "NAME")), "zucchini");
  ASSERT_EQ(d4go(t, 3), 0);
  EXPECT_DOUBLE_EQ(f4double(field(t, "N")), 7);
  expect_orders({1, 2, 3}, {3, 1, 2}, {3, 2, 1}, {1, 2, 3});
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  EXPECT_EQ(reader_order("NAME"), (std::vector<long>{3, 1, 2}));
  EXPECT_EQ(reader_order("N_DOWN"), (std::vector<long>{3, 2, 1}));
}

TEST_F(Change, AnAssignmentOfTheSameValueIsNoChange) {
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_FALSE(d4changed(t));
  f4assign(field(t, "NAME"), "pear");
  f4assign_value(field(t, "N"), "3.0");
  EXPECT_FALSE(d4changed(t));
  f4assign(field(t, "NAME"), "pears");
  EXPECT_TRUE(d4changed(t));
  // The buffer of no record (after an append, or at the end) is no change.
  ASSERT_EQ(d4append(t), 0);
  f4assign(field(t, "NAME"), "x");
  EXPECT_FALSE(d4changed(t));
}

TEST_F(Change, AChangeAUniqueTagRefusesLeavesRecordAndTagsAsTheyWere) {
  ASSERT_EQ(d4go(t, 2), 0);
  f4assign(field(t, "CODE"), "A1");  // record 1's code
  f4assign(field(t, "NAME"), "grape");
  {
    StderrCapture err;
    EXPECT_EQ(d4skip(t, 1), D4_UNIQUE);
    EXPECT_TRUE(is_one_report(err.take(), "unique tag CODE holds key \"A1  \" for record 1"));
  }
  EXPECT_EQ(d4recno(t), 2);  // a refused move does not move
  EXPECT_STREQ(f4str(field(t, "CODE")), "B2  ");  // the stored record again
  EXPECT_STREQ(f4str(field(t, "NAME")), "apple   ");
  EXPECT_FALSE(d4changed(t));
  f4assign(field(t, "CODE"), "C3");
  {
    StderrCapture err;
    EXPECT_EQ(d4flush(t), D4_UNIQUE);
    EXPECT_TRUE(is_one_report(err.take(), "record 3"));
  }
  expect_orders({1, 2, 3}, {2, 3, 1}, {2, 1, 3}, {1, 2, 3});
  // The record may keep its own key while other columns change.
  ASSERT_EQ(d4go(t, 2), 0);
  f4assign(field(t, "NAME"), "kiwi");
  EXPECT_EQ(d4flush(t), 0);
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  EXPECT_EQ(reader_tag(dir.file("ITEMS.MDX"), "CODE", true),
            (std::vector<Entry>{{"A1", 1}, {"B2", 2}, {"C3", 3}}));
  EXPECT_EQ(reader_order("NAME"), (std::vector<long>{3, 2, 1}));
}

TEST_F(Change, AppendsUnderAUniqueKeyAreRefusedOnlyWhenAskedFor) {
  f4assign(field(t, "CODE"), "B2");
  f4assign(field(t, "NAME"), "second");
  ASSERT_EQ(d4append(t), 0);  // unique_error 0: the tag keeps its first record
  EXPECT_EQ(d4reccount(t), 4);
  EXPECT_EQ(order("CODE"), (std::vector<long>{1, 2, 3}));
  EXPECT_EQ(order("NAME"), (std::vector<long>{2, 3, 1, 4}));

  e.code.unique_error = 1;
  f4assign(field(t, "CODE"), "C3");
  f4assign(field(t, "NAME"), "third");
  {
    StderrCapture err;
    EXPECT_EQ(d4append(t), D4_UNIQUE);
    EXPECT_TRUE(is_one_report(err.take(), "append refused: unique tag CODE"));
  }
  EXPECT_EQ(d4reccount(t), 4);
  EXPECT_STREQ(f4str(field(t, "NAME")), "third   ");  // the buffer stays, to be put right
  f4assign(field(t, "CODE"), "D4");
  EXPECT_EQ(d4append(t), 0);
  EXPECT_EQ(order("CODE"), (std::vector<long>{1, 2, 3, 5}));

  // Record 2 leaves B2, which record 4 still holds: the tag lacks the key
  // until a reindex, and check says so.
  ASSERT_EQ(d4go(t, 2), 0);
  f4assign(field(t, "CODE"), "Z9");
  ASSERT_EQ(d4flush(t), 0);
  {
    StderrCapture err;
    EXPECT_EQ(d4check(t), D4_FAULT);
    EXPECT_TRUE(is_one_report(err.take(), "tag CODE: no entry for key \"B2  \" of record 4"));
  }
  ASSERT_EQ(d4reindex(t), 0);
  EXPECT_EQ(d4check(t), 0);
  EXPECT_EQ(order("CODE"), (std::vector<long>{1, 4, 3, 5, 2}));
}

TEST_F(Change, AnAppendLeavesTheRecordItsBufferCameFromAsItWas) {
  ASSERT_EQ(d4go(t, 1), 0);
  f4assign(field(t, "CODE"), "N1");
  ASSERT_EQ(d4append(t), 0);
  EXPECT_EQ(d4recno(t), 0);
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_STREQ(f4str(field(t, "CODE")), "A1  ");
  ASSERT_EQ(d4go(t, 4), 0);
  EXPECT_STREQ(f4str(field(t, "CODE")), "N1  ");
  EXPECT_STREQ(f4str(field(t, "NAME")), "pear    ");
}

TEST_F(Change, DeleteAndRecallMoveTheKeyOutOfAndIntoTheFilteredTag) {
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_FALSE(d4deleted(t));
  ASSERT_EQ(d4delete(t), 0);
  EXPECT_TRUE(d4deleted(t));
  EXPECT_TRUE(d4changed(t));
  ASSERT_EQ(d4flush(t), 0);
  expect_orders({1, 2, 3}, {2, 3}, {2, 1, 3}, {1, 2, 3});
  EXPECT_EQ(reader_order("NAME"), (std::vector<long>{2, 3}));
  // Deleted records are visited in record order and in unfiltered tags.
  d4tag_select(t, nullptr);
  ASSERT_EQ(d4top(t), 0);
  EXPECT_EQ(d4recno(t), 1);
  EXPECT_TRUE(d4deleted(t));

  ASSERT_EQ(d4recall(t), 0);
  EXPECT_FALSE(d4deleted(t));
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  EXPECT_EQ(reader_order("NAME"), (std::vector<long>{2, 3, 1}));
  auto dump = table_test::xbase_dump(dir.file("ITEMS.DBF"));
  EXPECT_EQ(dump.find("deleted"), std::string::npos) << dump;
}

TEST_F(Change, DeleteWithoutACurrentRecordIsRefused) {
  StderrCapture err;
  EXPECT_EQ(d4delete(t), D4_ERROR);
  EXPECT_TRUE(is_one_report(err.take(), "no current record to delete"));
}

TEST_F(Change, AWalkInTagOrderGoesOnFromWhereAChangedRecordNowStands) {
  d4tag_select(t, d4tag(t, "NAME"));  // apple 2, fig 3, pear 1
  ASSERT_EQ(d4top(t), 0);
  ASSERT_EQ(d4recno(t), 2);
  f4assign(field(t, "NAME"), "grape");  // now between fig and pear
  ASSERT_EQ(d4skip(t, 1), 0);
  EXPECT_EQ(d4recno(t), 1);
  ASSERT_EQ(d4skip(t, -1), 0);
  EXPECT_EQ(d4recno(t), 2);
  d4delete(t);  // leaves the filtered tag: the walk goes on from its place
  ASSERT_EQ(d4skip(t, -1), 0);
  EXPECT_EQ(d4recno(t), 3);
  EXPECT_EQ(order("NAME"), (std::vector<long>{3, 1}));
}

// A leaf's last entry removed: every separator that named it must take the
// subtree's new last key, or a later key equal to the removed one, of a
// record numbered below the new last entry's, goes by the stale separator
// ahead of its equals. Each table is rebuilt by reindex into full leaves of
// 126 keys: fillers, then "before" (the highest record number), then "M"
// of records 1..gone ending a leaf (or filling one, the last child of an
// interior node, in a tree of three levels), then "M" of the next records
// starting the next leaf, then more fillers. Records 1..gone are deleted
// (their entries leave the filtered tag), then a filler record is changed
// to "M": its entry belongs after the other "M"s.
TEST(ChangeSeparators, ALeafThatLostItsLastEntryHandsItsNewLastKeyUp) {
  const struct {
    const char* what;
    bool descending;
    long gone, kept, fillers_before, fillers_after, moved;
  } cases[] = {
      {"ascending, the leaf keeps entries", false, 1, 9, 124, 117, 200},
      {"descending, the leaf keeps entries", true, 1, 9, 124, 117, 200},
      {"ascending, the leaf left empty", false, 126, 10, 7937, 8054, 10000},
      {"descending, the leaf left empty", true, 126, 10, 7937, 8054, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Engine e;
    const F4FIELD_INFO fields[] = {{"K", 'C', 4, 0}, {nullptr, 0, 0, 0}};
    const T4TAG_INFO tags[] = {{"K", "K", ".NOT.DELETED()", 0, static_cast<int16_t>(c.descending)},
                               {nullptr, nullptr, nullptr, 0, 0}};
    D4DATA* t = d4create(&e.code, dir.file("sep").c_str(), fields, tags);
    ASSERT_NE(t, nullptr);
    std::vector<std::pair<std::string, bool>> keys;
    auto append = [&](const std::string& key) {
      f4assign(field(t, "K"), key.c_str());
      ASSERT_EQ(d4append(t), 0);
      keys.push_back({(key + "    ").substr(0, 4), true});
    };
    // Fillers before "before" in tag order and fillers after "M".
    const char low = 'A', high = 'Q';
    auto filler = [](char first, long i) {
      char text[8];
      std::snprintf(text, sizeof text, "%c%03ld", static_cast<char>(first + i / 1000), i % 1000);
      return std::string(text);
    };
    for (long i = 0; i < c.gone + c.kept; ++i) append("M");
    for (long i = 0; i < c.fillers_before; ++i) append(filler(c.descending ? high : low, i));
    for (long i = 0; i < c.fillers_after; ++i) append(filler(c.descending ? low : high, i));
    append(c.descending ? "P" : "K");
    ASSERT_EQ(d4reindex(t), 0);

    for (long r = 1; r <= c.gone; ++r) {
      ASSERT_EQ(d4go(t, r), 0);
      ASSERT_EQ(d4delete(t), 0);
      keys[static_cast<size_t>(r - 1)].second = false;
    }
    ASSERT_EQ(d4flush(t), 0);
    ASSERT_EQ(d4go(t, c.moved), 0);
    f4assign(field(t, "K"), "M");
    ASSERT_EQ(d4flush(t), 0);
    keys[static_cast<size_t>(c.moved - 1)].first = "M   ";

    EXPECT_EQ(d4check(t), 0);
    d4tag_select(t, d4tag(t, "K"));
    ASSERT_EQ(d4seek(t, "M"), 0);
    std::vector<long> ms, want;
    for (int r = 0; r == 0 && std::string(f4str(field(t, "K"))) == "M   "; r = d4skip(t, 1))
      ms.push_back(d4recno(t));
    for (long r = c.gone + 1; r <= c.gone + c.kept; ++r) want.push_back(r);
    want.push_back(c.moved);
    EXPECT_EQ(ms, want);
    ASSERT_EQ(d4close(t), 0);
    EXPECT_EQ(reader_tag(dir.file("SEP.MDX"), "K", true),
              index_test::expected_tag(keys, dbase::KeyType::Character, false, c.descending));
  }
}

// Thousands of changes in a walk of record order, each moving keys across
// leaves, splitting and emptying nodes: every tag ends as a fresh build of
// the final records would be, for both readers.
TEST(ChangeMany, EveryTagFollowsThousandsOfChanges) {
  TempDir dir;
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("items").c_str(), kFields, kTags);
  ASSERT_NE(t, nullptr);
  const int n = 3000;
  char text[16];
  for (int i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "%04d", i);
    f4assign(field(t, "CODE"), text);
    f4assign(field(t, "NAME"), text);
    f4assign_long(field(t, "N"), i);
    ASSERT_EQ(d4append(t), 0);
  }
  std::vector<std::pair<std::string, bool>> names, codes;
  for (int r = d4top(t); r == 0; r = d4skip(t, 1)) {
    long recno = d4recno(t);
    long x = (recno * 7919) % n;  // a permutation, under keys no record holds yet
    std::snprintf(text, sizeof text, "%c%03ld", static_cast<char>('P' + x / 1000), x % 1000);
    f4assign(field(t, "CODE"), text);
    std::snprintf(text, sizeof text, "x%03ld", recno % 500);  // duplicates
    f4assign(field(t, "NAME"), text);
    if (recno % 3 == 0) d4delete(t);
    names.push_back({text, recno % 3 != 0});
    std::string code = f4str(field(t, "CODE"));
    codes.push_back({code, true});
  }
  EXPECT_EQ(d4recno(t), n + 1);  // every record visited: no change was refused
  EXPECT_TRUE(d4eof(t));
  ASSERT_EQ(d4close(t), 0);
  EXPECT_EQ(reader_tag(dir.file("ITEMS.MDX"), "NAME", true),
            index_test::expected_tag(names, dbase::KeyType::Character, false, false));
  EXPECT_EQ(reader_tag(dir.file("ITEMS.MDX"), "CODE", true),
            index_test::expected_tag(codes, dbase::KeyType::Character, true, false));
  t = d4open(&e.code, dir.file("items").c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(d4check(t), 0);
}

}  // namespace
