// tests/zdbf/blank_date_test.cc: a table another engine keyed, whose date tag
// holds blank dates under that engine's key (a value far past the calendar),
// not ours (0). check must call it sound, and a change, deletion, recall or
// pack of such a record must take out its entry whatever blank key it stands
// under, so that check, and Perl's XBase::Index walking the tag, still find
// the tag right afterwards; and a seek of the blank date finds such records.
// Every form of the blank date (blanks, all zeros, digits that are no day,
// a key past the calendar) exports as an empty value.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "dbase/d4.h"
#include "dbase/index/keys.h"
#include "tests/dbase/index_support.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

using index_test::Entry;
using index_test::reader_tag;
using testing_support::TempDir;
using zdbf_test::zdbf;

std::string date_key(long jdn) {
  std::array<uint8_t, dbase::kDateKeyLen> k{};
  dbase::encode_date_key(jdn, k);
  return std::string(k.begin(), k.end());
}

// The other engine's blank date: the double 21474835648.0.
const std::string kForeignBlank("\x00\x00\x00\xf3\xff\xff\x13\x42", 8);
const std::string kOurBlank = date_key(0);

void expect_check_passes(const TempDir& dir) {
  auto r = zdbf(dir, "check C_TYPES");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "OK\n");
  EXPECT_EQ(r.err, "");
}

void sort_as_tag(std::vector<Entry>* entries) {
  std::stable_sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) {
    int c = dbase::compare_keys(dbase::KeyType::Date, reinterpret_cast<const uint8_t*>(a.key.data()),
                                reinterpret_cast<const uint8_t*>(b.key.data()), 8);
    return c != 0 ? c < 0 : a.recno < b.recno;
  });
}

std::vector<Entry>::iterator entry_of(std::vector<Entry>& entries, long recno) {
  return std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.recno == recno; });
}

TEST(ZdbfBlankDates, TheOtherEnginesBlankDateKeysAreSound) {
  TempDir dir;
  testing_support::copy_fixture("types", dir.path());
  const std::string mdx = (dir.path() / "C_TYPES.MDX").string();
  std::vector<Entry> before = reader_tag(mdx, "BORN", false);
  // The fixture shows the fault: its blank records stand under the foreign key.
  ASSERT_EQ(entry_of(before, 31)->key, kForeignBlank);
  expect_check_passes(dir);
}

TEST(ZdbfBlankDates, ChangesOfRecordsUnderTheOtherEnginesBlankKeyKeepTheTagRight) {
  TempDir dir;
  testing_support::copy_fixture("types", dir.path());
  const std::string mdx = (dir.path() / "C_TYPES.MDX").string();
  std::vector<Entry> want = reader_tag(mdx, "BORN", false);
  // Records 31, 62, 93, 124 and 186 have blank dates, stored under the
  // foreign key; none of them is deleted.
  for (long r : {31, 62, 93, 124, 186}) ASSERT_EQ(entry_of(want, r)->key, kForeignBlank) << r;

  struct Step {
    const char* args;
    void (*expect)(std::vector<Entry>&);
  };
  const std::vector<Step> steps = {
      // Blank to a date: the entry under the foreign key leaves.
      {"set C_TYPES 31 BORN=2020-01-01",
       [](std::vector<Entry>& e) { entry_of(e, 31)->key = date_key(2458850); }},
      // Another column: the entry stays as it was, foreign key and all.
      {"set C_TYPES 62 NAME=CHANGED", [](std::vector<Entry>&) {}},
      // Deleted: the filter leaves them out. Recalled: back under our key.
      {"delete C_TYPES 93 124",
       [](std::vector<Entry>& e) {
         e.erase(entry_of(e, 93));
         e.erase(entry_of(e, 124));
       }},
      {"recall C_TYPES 124", [](std::vector<Entry>& e) { e.push_back({kOurBlank, 124}); }},
      // To a date and back to blank.
      {"set C_TYPES 186 BORN=1999-12-31",
       [](std::vector<Entry>& e) { entry_of(e, 186)->key = date_key(2451544); }},
      {"set C_TYPES 186 BORN=", [](std::vector<Entry>& e) { entry_of(e, 186)->key = kOurBlank; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args);
    auto r = zdbf(dir, step.args);
    ASSERT_EQ(r.status, 0) << r.err;
    step.expect(want);
    sort_as_tag(&want);
    expect_check_passes(dir);
    EXPECT_EQ(reader_tag(mdx, "BORN", false), want);
  }

  // A pack drops record 93 and builds the tags anew, every blank under our key.
  auto r = zdbf(dir, "pack C_TYPES");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_check_passes(dir);
  std::vector<Entry> packed = reader_tag(mdx, "BORN", false);
  EXPECT_EQ(packed.size(), want.size());
  EXPECT_EQ(std::count_if(packed.begin(), packed.end(), [](const Entry& e) { return e.key == kForeignBlank; }),
            0);
  EXPECT_EQ(std::count_if(packed.begin(), packed.end(), [](const Entry& e) { return e.key == kOurBlank; }),
            std::count_if(want.begin(), want.end(),
                          [](const Entry& e) { return e.key == kOurBlank || e.key == kForeignBlank; }));
}

// The blank date's seek finds the first blank entry in tag order, ours (at
// the front) before the other engine's (past every date); dates seek as ever.
TEST(ZdbfBlankDates, SeeksFindBlankDatesUnderEitherKey) {
  TempDir dir;
  testing_support::copy_fixture("types", dir.path());
  const std::string path = (dir.path() / "C_TYPES").string();
  auto seek = [&](const char* key) {
    table_test::Engine e;
    D4DATA* t = d4open(&e.code, path.c_str());
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return std::pair<int, long>(-99, 0);
    d4tag_select(t, d4tag(t, "BORN"));
    int r = d4seek(t, key);
    return std::pair<int, long>(r, d4recno(t));
  };
  EXPECT_EQ(seek(""), std::make_pair(0, 31L));
  EXPECT_EQ(seek("        "), std::make_pair(0, 31L));
  EXPECT_EQ(seek("20910121"), std::make_pair(0, 1L));
  ASSERT_EQ(zdbf(dir, "delete C_TYPES 124").status, 0);
  ASSERT_EQ(zdbf(dir, "recall C_TYPES 124").status, 0);
  EXPECT_EQ(seek(""), std::make_pair(0, 124L));
  ASSERT_EQ(zdbf(dir, "set C_TYPES 124 BORN=2020-01-01").status, 0);
  EXPECT_EQ(seek(""), std::make_pair(0, 31L));
  EXPECT_EQ(seek("20200101"), std::make_pair(0, 124L));
}

// Each form of the blank date reads as the blank date everywhere: blanks,
// all zeros (as some programs write it), digits that are no day, and a key
// outside the calendar under blank text. check calls the table sound, a
// seek of the blank date finds them, and export, in record order or in the
// tag's, writes each as an empty value, as it writes the digits that are no
// day as they stand, so that what export writes reads back.
TEST(ZdbfBlankDates, EveryBlankDateExportsAsTheBlankDate) {
  TempDir dir;
  const F4FIELD_INFO fields[] = {{"ID", 'C', 4, 0}, {"BORN", 'D', 8, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"BORN", "BORN", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  {
    table_test::Engine e;
    D4DATA* t = d4create(&e.code, dir.file("DATES").c_str(), fields, tags);
    ASSERT_NE(t, nullptr);
    for (auto [id, born] : {std::pair{"DAY", "20200101"}, {"BLNK", ""}, {"ZERO", "00000000"},
                            {"NODY", "20231340"}, {"OUT", "99991231"}}) {
      f4assign(d4field(t, "ID"), id);
      f4assign(d4field(t, "BORN"), born);
      ASSERT_EQ(d4append(t), 0);
    }
    ASSERT_EQ(d4close(t), 0);
  }
  // Record 5 as another engine leaves a blank date: blank text, its key
  // past the calendar.
  auto replace_once = [](const std::string& path, const std::string& from, const std::string& to) {
    std::string bytes = testing_support::read_file(path);
    size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(from, at + 1), std::string::npos);
    bytes.replace(at, from.size(), to);
    testing_support::write_file(path, bytes);
  };
  replace_once(dir.file("DATES.MDX"), date_key(5373484), kForeignBlank);
  replace_once(dir.file("DATES.DBF"), "OUT 99991231", "OUT         ");

  auto check = zdbf(dir, "check DATES");
  EXPECT_EQ(check.out, "OK\n") << check.err;
  auto in_records = zdbf(dir, "export DATES");
  EXPECT_EQ(in_records.status, 0) << in_records.err;
  EXPECT_EQ(in_records.out, "ID,BORN\r\nDAY,2020-01-01\r\nBLNK,\r\nZERO,\r\nNODY,20231340\r\nOUT,\r\n");
  auto in_tag = zdbf(dir, "export DATES --tag BORN");
  EXPECT_EQ(in_tag.status, 0) << in_tag.err;
  EXPECT_EQ(in_tag.out, "ID,BORN\r\nBLNK,\r\nZERO,\r\nNODY,20231340\r\nDAY,2020-01-01\r\nOUT,\r\n");

  table_test::Engine e;
  D4DATA* t = d4open(&e.code, dir.file("DATES").c_str());
  ASSERT_NE(t, nullptr);
  d4tag_select(t, d4tag(t, "BORN"));
  for (const char* blank : {"", "00000000", "20231340"}) {
    EXPECT_EQ(d4seek(t, blank), 0) << blank;
    EXPECT_EQ(d4recno(t), 2) << blank;
  }
  // With no blank under our key left, the seek finds the other engine's.
  for (long recno : {2L, 3L, 4L}) {
    ASSERT_EQ(d4go(t, recno), 0);
    ASSERT_EQ(f4assign_date(d4field(t, "BORN"), "20200102"), 0);
  }
  ASSERT_EQ(d4flush(t), 0);
  EXPECT_EQ(d4seek(t, ""), 0);
  EXPECT_EQ(d4recno(t), 5);
  EXPECT_EQ(d4check(t), 0);
}

}  // namespace
