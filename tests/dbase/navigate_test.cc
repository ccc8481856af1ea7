// tests/dbase/navigate_test.cc: what a table says about itself, moves in
// record order and in tag order (top, bottom, skips over both ends, skips
// from a seek and from a record the tag leaves out), seeks by number and by
// date, and the typed reads and writes of the record buffer with the strict
// rules of f4assign_value.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"

namespace {

using table_test::Engine;
using table_test::field;
using testing_support::TempDir;

const F4FIELD_INFO kFields[] = {{"NAME", 'C', 8, 0},  {"QTY", 'N', 7, 2},  {"WHEN", 'D', 8, 0},
                                {"OK", 'L', 1, 0},    {"NOTE", 'M', 10, 0}, {"RATE", 'F', 6, 0},
                                {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"NAME", "NAME", nullptr, 0, 0},
                            {"NAME_D", "NAME", nullptr, 0, 1},
                            {"QTY", "QTY", ".NOT.DELETED()", 0, 0},
                            {"WHEN", "WHEN", nullptr, 1, 0},
                            {"OK_NAME", "NAME", "OK", 0, 0},
                            {nullptr, nullptr, nullptr, 0, 0}};

struct Row {
  const char* name;
  const char* qty;
  const char* when;
  const char* ok;
};
// Record numbers 1..6.
const Row kRows[] = {{"pear", "3.5", "20010203", "T"},  {"apple", "-2", "19991231", "F"},
                     {"fig", "10", "20000101", "T"},    {"apple", "0.25", "20200229", "T"},
                     {"kiwi", "3.5", "20010204", "F"},  {"date", "100", "18991231", "T"}};

class Navigate : public testing::Test {
 protected:
  void SetUp() override {
    t = d4create(&e.code, dir.file("fruit").c_str(), kFields, kTags);
    ASSERT_NE(t, nullptr);
    for (const Row& r : kRows) {
      f4assign(field(t, "NAME"), r.name);
      f4assign(field(t, "QTY"), r.qty);
      f4assign(field(t, "WHEN"), r.when);
      f4assign(field(t, "OK"), r.ok);
      ASSERT_EQ(d4append(t), 0);
    }
  }
  void select(const char* tag) {
    TAG4* handle = d4tag(t, tag);
    ASSERT_NE(handle, nullptr) << tag;
    d4tag_select(t, handle);
  }
  // Record numbers visited from the top by skips of one, and from the
  // bottom by skips of minus one (reversed, so both read the same).
  std::vector<long> walk_forward() {
    std::vector<long> seen;
    for (int r = d4top(t); r == 0; r = d4skip(t, 1)) seen.push_back(d4recno(t));
    EXPECT_TRUE(d4eof(t));
    return seen;
  }
  std::vector<long> walk_backward() {
    std::vector<long> seen;
    int r = d4bottom(t);
    for (; r == 0; r = d4skip(t, -1)) seen.push_back(d4recno(t));
    EXPECT_EQ(r, seen.empty() ? D4_EOF : D4_BOF);
    std::reverse(seen.begin(), seen.end());
    return seen;
  }
  TempDir dir;
  Engine e;
  D4DATA* t = nullptr;
};

TEST_F(Navigate, TheTableDescribesItsColumnsAndTags) {
  EXPECT_EQ(d4version(t), 0x8B);
  EXPECT_EQ(d4reccount(t), 6);
  ASSERT_EQ(d4num_fields(t), 6);
  const std::tuple<const char*, char, int, int> columns[] = {
      {"NAME", 'C', 8, 0}, {"QTY", 'N', 7, 2}, {"WHEN", 'D', 8, 0},
      {"OK", 'L', 1, 0},   {"NOTE", 'M', 10, 0}, {"RATE", 'F', 6, 0}};
  for (int j = 1; j <= 6; ++j) {
    F4FIELD* f = d4field_j(t, j);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f4name(f), std::get<0>(columns[j - 1]));
    EXPECT_EQ(f4type(f), std::get<1>(columns[j - 1]));
    EXPECT_EQ(f4len(f), std::get<2>(columns[j - 1]));
    EXPECT_EQ(f4decimals(f), std::get<3>(columns[j - 1]));
  }
  EXPECT_EQ(d4field_j(t, 0), nullptr);
  EXPECT_EQ(d4field_j(t, 7), nullptr);

  ASSERT_EQ(d4num_tags(t), 5);
  const std::tuple<const char*, const char*, const char*, int, int, char> tags[] = {
      {"NAME", "NAME", "", 0, 0, 'C'},          {"NAME_D", "NAME", "", 0, 1, 'C'},
      {"QTY", "QTY", ".NOT.DELETED()", 0, 0, 'N'}, {"WHEN", "WHEN", "", 1, 0, 'D'},
      {"OK_NAME", "NAME", "OK", 0, 0, 'C'}};
  for (int j = 1; j <= 5; ++j) {
    TAG4* tag = d4tag_j(t, j);
    ASSERT_NE(tag, nullptr);
    const auto& [name, expr, filter, unique, descending, type] = tags[j - 1];
    EXPECT_STREQ(t4name(tag), name);
    EXPECT_STREQ(t4expr(tag), expr);
    EXPECT_STREQ(t4filter(tag), filter);
    EXPECT_EQ(t4unique(tag), unique);
    EXPECT_EQ(t4descending(tag), descending);
    EXPECT_EQ(t4type(tag), type);
  }
  EXPECT_EQ(d4tag_j(t, 6), nullptr);
  EXPECT_EQ(d4tag_selected(t), nullptr);
  select("QTY");
  EXPECT_EQ(d4tag_selected(t), d4tag_j(t, 3));
}

TEST_F(Navigate, RecordOrderVisitsEveryRecordAndStopsAtBothEnds) {
  EXPECT_EQ(walk_forward(), (std::vector<long>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(d4recno(t), 7);
  EXPECT_EQ(walk_backward(), (std::vector<long>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(d4bof(t));
  EXPECT_EQ(d4recno(t), 1);  // positioned on the first

  ASSERT_EQ(d4go(t, 2), 0);
  EXPECT_EQ(d4skip(t, 3), 0);
  EXPECT_EQ(d4recno(t), 5);
  EXPECT_STREQ(f4str(field(t, "NAME")), "kiwi    ");
  EXPECT_EQ(d4skip(t, 2), D4_EOF);
  EXPECT_EQ(d4recno(t), 7);
  EXPECT_TRUE(f4blank(field(t, "NAME")));
  EXPECT_EQ(d4skip(t, -1), 0);  // back from the end: the last record
  EXPECT_EQ(d4recno(t), 6);
  EXPECT_EQ(d4skip(t, -100), D4_BOF);
  EXPECT_EQ(d4recno(t), 1);
  EXPECT_EQ(d4skip(t, LONG_MAX), D4_EOF);
  ASSERT_EQ(d4go(t, 3), 0);
  EXPECT_EQ(d4skip(t, LONG_MIN + 1), D4_BOF);
}

TEST(NavigateEmpty, AnEmptyTableIsAtTheEndEitherWay) {
  TempDir dir;
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("empty").c_str(), kFields, kTags);
  ASSERT_NE(t, nullptr);
  for (TAG4* tag : {static_cast<TAG4*>(nullptr), d4tag(t, "NAME")}) {
    d4tag_select(t, tag);
    EXPECT_EQ(d4top(t), D4_EOF);
    EXPECT_EQ(d4bottom(t), D4_EOF);
    EXPECT_TRUE(d4eof(t));
    EXPECT_EQ(d4recno(t), 1);
    EXPECT_EQ(d4skip(t, -1), D4_EOF);
  }
  d4tag_select(t, d4tag(t, "NAME"));
  EXPECT_EQ(d4seek(t, "x"), D4_EOF);
}

TEST_F(Navigate, TagOrderFollowsKeysFiltersAndDirection) {
  const struct {
    const char* tag;
    std::vector<long> order;
  } cases[] = {
      {"NAME", {2, 4, 6, 3, 5, 1}},    // equal keys in record order
      {"NAME_D", {1, 5, 3, 6, 2, 4}},  // descending; equal keys still in record order
      {"QTY", {2, 4, 1, 5, 3, 6}},     // by value, not by text
      {"WHEN", {6, 2, 3, 1, 5, 4}},
      {"OK_NAME", {4, 6, 3, 1}},       // the filter leaves 2 and 5 out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    select(c.tag);
    EXPECT_EQ(walk_forward(), c.order);
    EXPECT_EQ(walk_backward(), c.order);
  }
}

// Back from the end in tag order goes on from the tag's last entry: a skip
// of -1 lands on it, -k on the k-th from the end, past the first on the
// first with D4_BOF. The end is reached by a skip past the last entry or by
// a seek after every key; a filtered tag counts only the records it holds.
TEST_F(Navigate, SkipsBackFromTheEndGoOnFromTheTagsLastEntry) {
  struct Case {
    const char* tag;
    std::vector<long> order;  // the tag's records, first to last
  };
  const Case cases[] = {{"QTY", {2, 4, 1, 5, 3, 6}}, {"OK_NAME", {4, 6, 3, 1}}, {"NAME", {2, 4, 6, 3, 5, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    select(c.tag);
    const long size = static_cast<long>(c.order.size());
    for (long k = 1; k <= size + 1; ++k) {
      SCOPED_TRACE("skip " + std::to_string(-k));
      for (bool by_seek : {false, true}) {
        if (by_seek) {
          ASSERT_EQ(d4seek(t, c.tag[0] == 'Q' ? "1000" : "zzz"), D4_EOF);
        } else {
          ASSERT_EQ(d4bottom(t), 0);
          ASSERT_EQ(d4skip(t, 1), D4_EOF);
        }
        ASSERT_TRUE(d4eof(t));
        EXPECT_EQ(d4skip(t, -k), k > size ? D4_BOF : 0);
        EXPECT_EQ(d4recno(t), c.order[static_cast<size_t>(std::max(0L, size - k))]);
      }
    }
  }
}

TEST_F(Navigate, SkipsGoOnFromASeekAndFromARecordTheTagLeavesOut) {
  select("OK_NAME");
  ASSERT_EQ(d4seek(t, "fig"), 0);
  EXPECT_EQ(d4recno(t), 3);
  EXPECT_EQ(d4skip(t, 1), 0);
  EXPECT_EQ(d4recno(t), 1);
  EXPECT_EQ(d4skip(t, -2), 0);
  EXPECT_EQ(d4recno(t), 6);
  EXPECT_EQ(d4skip(t, -5), D4_BOF);
  EXPECT_EQ(d4recno(t), 4);

  // "banana" comes between apple and date: the seek lands on date.
  EXPECT_EQ(d4seek(t, "banana"), D4_AFTER);
  EXPECT_EQ(d4recno(t), 6);
  EXPECT_EQ(d4skip(t, -1), 0);
  EXPECT_EQ(d4recno(t), 4);

  // Record 5 (kiwi, not OK) is not in the tag; from it a skip goes to the
  // entries around where kiwi would stand.
  ASSERT_EQ(d4go(t, 5), 0);
  EXPECT_EQ(d4skip(t, 1), 0);
  EXPECT_EQ(d4recno(t), 1);  // pear
  ASSERT_EQ(d4go(t, 5), 0);
  EXPECT_EQ(d4skip(t, -1), 0);
  EXPECT_EQ(d4recno(t), 3);  // fig
  ASSERT_EQ(d4go(t, 5), 0);
  EXPECT_EQ(d4skip(t, 2), D4_EOF);
}

TEST_F(Navigate, NumericAndDateTagsSeekByTextAndByNumber) {
  const struct {
    const char* tag;
    const char* key;
    int result;
    long recno;  // where it lands; 7 at the end
  } cases[] = {
      {"QTY", "3.5", 0, 1},      {"QTY", "3.50", 0, 1}, {"QTY", " 3.5 ", 0, 1},
      {"QTY", "-2", 0, 2},       {"QTY", "4", D4_AFTER, 3}, {"QTY", "-100", D4_AFTER, 2},
      {"QTY", "1000", D4_EOF, 7}, {"WHEN", "20000101", 0, 3}, {"WHEN", "20010203", 0, 1},
      {"WHEN", "20010205", D4_AFTER, 4}, {"WHEN", "20991231", D4_EOF, 7},
      {"NAME", "app", 0, 2},     {"NAME", "apple    x", D4_AFTER, 6},  // longer than the key
      {"NAME_D", "kiwi", 0, 5},  {"NAME_D", "grape", D4_AFTER, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + c.key);
    select(c.tag);
    EXPECT_EQ(d4seek(t, c.key), c.result);
    EXPECT_EQ(d4recno(t), c.recno);
  }
  select("QTY");
  EXPECT_EQ(d4seek_double(t, 0.25), 0);
  EXPECT_EQ(d4recno(t), 4);
  EXPECT_EQ(d4seek_double(t, 0.3), D4_AFTER);
  EXPECT_EQ(d4recno(t), 1);
  EXPECT_EQ(d4skip(t, 1), 0);  // the second 3.5
  EXPECT_EQ(d4recno(t), 5);
  select("NAME");
  table_test::StderrCapture err;
  EXPECT_EQ(d4seek_double(t, 1), D4_ERROR);
  EXPECT_TRUE(table_test::is_one_report(err.take(), "numeric seek"));
}

// A walk in both directions over thousands of keys crosses leaves and
// interior nodes, and must meet every entry once in order.
TEST(NavigateLarge, WalksOverManyLeavesMeetEveryEntryOnce) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"K", 'C', 20, 0}, {"N", 'N', 10, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"K", "K", nullptr, 0, 0}, {"N", "N", "N > 100", 0, 1},
                             {nullptr, nullptr, nullptr, 0, 0}};
  D4DATA* t = d4create(&e.code, dir.file("big").c_str(), fields, tags);
  ASSERT_NE(t, nullptr);
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, long>> by_k;
  std::vector<std::pair<long, long>> by_n;
  for (long r = 1; r <= 6000; ++r) {
    std::string k = "k" + std::to_string(rng() % 3000);  // duplicates
    long n = static_cast<long>(rng() % 5000);
    f4assign(d4field(t, "K"), k.c_str());
    f4assign_long(d4field(t, "N"), n);
    ASSERT_EQ(d4append(t), 0);
    by_k.push_back({k, r});
    if (n > 100) by_n.push_back({-n, r});
  }
  std::sort(by_k.begin(), by_k.end());
  std::sort(by_n.begin(), by_n.end(), [](auto a, auto b) { return a.first != b.first ? a.first < b.first : a.second < b.second; });
  std::vector<long> want_k, want_n;
  for (auto& p : by_k) want_k.push_back(p.second);
  for (auto& p : by_n) want_n.push_back(p.second);
  for (auto [tag, want] : {std::pair{"K", want_k}, std::pair{"N", want_n}}) {
    SCOPED_TRACE(tag);
    d4tag_select(t, d4tag(t, tag));
    std::vector<long> forward, backward;
    for (int r = d4top(t); r == 0; r = d4skip(t, 1)) forward.push_back(d4recno(t));
    for (int r = d4bottom(t); r == 0; r = d4skip(t, -1)) backward.push_back(d4recno(t));
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, want);
    EXPECT_EQ(backward, want);
    // Long skips land where single steps would.
    ASSERT_EQ(d4top(t), 0);
    EXPECT_EQ(d4skip(t, 1234), 0);
    EXPECT_EQ(d4recno(t), want[1234]);
    EXPECT_EQ(d4skip(t, -1000), 0);
    EXPECT_EQ(d4recno(t), want[234]);
  }
}

// ---------------------------------------------------------------------------
// Typed reads and writes

TEST_F(Navigate, TypedReadsTellValuesAndBlanks) {
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_DOUBLE_EQ(f4double(field(t, "QTY")), 3.5);
  EXPECT_EQ(f4true(field(t, "OK")), 1);
  EXPECT_FALSE(f4blank(field(t, "WHEN")));
  EXPECT_TRUE(f4blank(field(t, "NOTE")));
  EXPECT_TRUE(f4blank(field(t, "RATE")));
  EXPECT_EQ(f4double(field(t, "RATE")), 0);
  EXPECT_EQ(m4len(field(t, "NOTE")), 0u);
  const char memo[] = "a\0b";
  m4assign_n(field(t, "NOTE"), memo, 3);
  EXPECT_EQ(m4len(field(t, "NOTE")), 3u);
  EXPECT_EQ(std::string(m4str(field(t, "NOTE")), 3), std::string(memo, 3));
  ASSERT_EQ(d4go(t, 2), 0);
  EXPECT_EQ(f4true(field(t, "OK")), 0);
  EXPECT_DOUBLE_EQ(f4double(field(t, "QTY")), -2);
}

TEST_F(Navigate, TypedWritesRoundOrRefuseAndLeaveTheColumnOnRefusal) {
  ASSERT_EQ(d4go(t, 1), 0);
  F4FIELD* qty = field(t, "QTY");  // N(7,2)
  const struct {
    double value;
    int result;
    const char* text;  // the column afterwards
  } doubles[] = {{2.675, 0, "   2.68"},   {-0.004, 0, "   0.00"}, {1234.5, 0, "1234.50"},
                 {-99.995, 0, "-100.00"}, {-999.995, D4_NO_FIT, "-100.00"},
                 {12345.6, D4_NO_FIT, "-100.00"}, {1.0 / 0.0, D4_NO_FIT, "-100.00"}};
  for (const auto& c : doubles) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(f4assign_double(qty, c.value), c.result);
    EXPECT_STREQ(f4str(qty), c.text);
  }
  F4FIELD* when = field(t, "WHEN");
  EXPECT_EQ(f4assign_date(when, "20240229"), 0);
  EXPECT_STREQ(f4str(when), "20240229");
  EXPECT_EQ(f4assign_date(when, "20230229"), D4_BAD_DATE);
  EXPECT_EQ(f4assign_date(when, "2024-1-1"), D4_BAD_DATE);
  EXPECT_STREQ(f4str(when), "20240229");
  EXPECT_EQ(f4assign_date(when, ""), 0);
  EXPECT_TRUE(f4blank(when));
  EXPECT_EQ(f4assign_logical(field(t, "OK"), 0), 0);
  EXPECT_STREQ(f4str(field(t, "OK")), "F");
  EXPECT_EQ(f4assign_logical(field(t, "NAME"), 1), D4_ERROR);
  f4assign_blank(field(t, "NAME"));
  EXPECT_TRUE(f4blank(field(t, "NAME")));
}

TEST_F(Navigate, AssignValueHoldsEachTypeToItsRules) {
  ASSERT_EQ(d4go(t, 1), 0);
  const struct {
    const char* column;
    const char* value;
    int result;
    const char* text;  // the column afterwards; for a refusal, as it was
  } cases[] = {
      {"NAME", "melon", 0, "melon   "},
      {"NAME", "eightch ", 0, "eightch "},
      {"NAME", "eightchr   ", 0, "eightchr"},  // trailing blanks aside
      {"NAME", "ninechars", D4_TOO_LONG, "eightchr"},
      {"QTY", "12.5", 0, "  12.50"},
      {"QTY", " -0.75 ", 0, "  -0.75"},
      {"QTY", "+3", 0, "   3.00"},
      {"QTY", "1.250", 0, "   1.25"},   // a zero beyond the decimals rounds nothing
      {"QTY", "1.255", D4_NO_FIT, "   1.25"},
      {"QTY", "12345.6", D4_NO_FIT, "   1.25"},
      {"QTY", "12abc", D4_NOT_NUMBER, "   1.25"},
      {"QTY", "1.2.3", D4_NOT_NUMBER, "   1.25"},
      {"QTY", "-", D4_NOT_NUMBER, "   1.25"},
      {"QTY", "", 0, "       "},
      // Asterisks alone: an empty number as other programs write it.
      {"QTY", "12", 0, "  12.00"},
      {"QTY", "*******", 0, "       "},
      {"QTY", " ** ", 0, "       "},
      {"QTY", "*1", D4_NOT_NUMBER, "       "},
      {"RATE", "123456", 0, "123456"},
      {"RATE", "1234567", D4_NO_FIT, "123456"},
      {"RATE", "0.5", D4_NO_FIT, "123456"},
      {"WHEN", "19000228", 0, "19000228"},
      {"WHEN", "19000229", D4_BAD_DATE, "19000228"},  // 1900 was no leap year
      {"WHEN", "2000022", D4_BAD_DATE, "19000228"},
      {"WHEN", "  ", 0, "        "},
      // The blank date as some programs write it is stored blank.
      {"WHEN", "20010203", 0, "20010203"},
      {"WHEN", "00000000", 0, "        "},
      {"WHEN", "00000001", D4_BAD_DATE, "        "},
      {"OK", "y", 0, "Y"},
      {"OK", "?", 0, "?"},
      {"OK", "x", D4_BAD_LOGICAL, "?"},
      {"OK", "TT", D4_BAD_LOGICAL, "?"},
      {"OK", "", 0, " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " [" + c.value + "]");
    table_test::StderrCapture err;
    EXPECT_EQ(f4assign_value(field(t, c.column), c.value), c.result);
    EXPECT_STREQ(f4str(field(t, c.column)), c.text);
    EXPECT_EQ(err.take(), "");  // the caller says what was wrong
  }
  EXPECT_EQ(f4assign_value(field(t, "NOTE"), "any text at all, longer than ten"), 0);
  EXPECT_STREQ(m4str(field(t, "NOTE")), "any text at all, longer than ten");
}

}  // namespace
