// tests/dbase/rules_test.cc: rules the engine applies in more than one call,
// each checked through every call that applies it: the table name the index
// and memo headers hold (create, reindex and pack write the same one, also
// for a name too long for the field), the dBASE number rule (f4double,
// f4long, VAL and a numeric seek read a text alike, under a decimal-comma
// locale too), the column type letters and the numeric types, and the blank
// date (blank text, all zeros, and keys outside the calendar) as seek, check
// and changes see it.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "dbase/internal.h"
#include "dbase/table/tags.h"
#include "tests/dbase/index_support.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using index_test::Entry;
using index_test::reader_tag;
using table_test::Engine;
using table_test::field;
using testing_support::read_file;
using testing_support::TempDir;

// ---- the table name in the file headers

// The 16 bytes of an index header that name its table, and the 8 of a memo
// file's header.
std::string mdx_table_name(const std::string& path) { return read_file(path).substr(4, 16); }
std::string dbt_table_name(const std::string& path) { return read_file(path).substr(8, 8); }

TEST(HeaderTableName, ALongNameIsCutToTheFieldByCreateReindexAndPackAlike) {
  const F4FIELD_INFO fields[] = {{"CODE", 'C', 6, 0}, {"NOTE", 'M', 10, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"CODE", "CODE", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  struct Case {
    const char* name;    // as the caller writes it
    std::string in_mdx;  // the index header's 16 bytes
    std::string in_dbt;  // the memo header's 8 bytes
  };
  const Case cases[] = {
      {"t", std::string("T") + std::string(15, '\0'), "T       "},
      {"sixteen_chars_ab", "SIXTEEN_CHARS_AB", "SIXTEEN_"},
      {"twenty_one_character", "TWENTY_ONE_CHARA", "TWENTY_O"},  // 20
      {"Twenty_One_Characters", "TWENTY_ONE_CHARA", "TWENTY_O"},  // 21
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Engine e;
    const std::string path = dir.file(c.name);
    std::string upper = c.name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string mdx = dir.file(upper + ".MDX"), dbt = dir.file(upper + ".DBT");

    D4DATA* t = d4create(&e.code, path.c_str(), fields, tags);
    ASSERT_NE(t, nullptr);
    for (const char* code : {"b", "a", "c"}) {
      f4assign(field(t, "CODE"), code);
      m4assign(field(t, "NOTE"), code);
      ASSERT_EQ(d4append(t), 0);
    }
    ASSERT_EQ(d4close(t), 0);
    EXPECT_EQ(mdx_table_name(mdx), c.in_mdx);
    EXPECT_EQ(dbt_table_name(dbt), c.in_dbt);

    t = d4open(&e.code, path.c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(d4reindex(t), 0);
    EXPECT_EQ(mdx_table_name(mdx), c.in_mdx) << "after reindex";
    ASSERT_EQ(d4go(t, 2), 0);
    ASSERT_EQ(d4delete(t), 0);
    ASSERT_EQ(d4pack(t), 0);
    EXPECT_EQ(mdx_table_name(mdx), c.in_mdx) << "after pack";
    EXPECT_EQ(dbt_table_name(dbt), c.in_dbt) << "after pack";
    ASSERT_EQ(d4close(t), 0);

    t = d4open(&e.code, path.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(d4check(t), 0);
    EXPECT_EQ(d4reccount(t), 2);
    d4tag_select(t, d4tag(t, "CODE"));
    EXPECT_EQ(d4seek(t, "c"), 0);
    EXPECT_EQ(d4recno(t), 2);
    EXPECT_STREQ(m4str(field(t, "NOTE")), "c");
    ASSERT_EQ(d4close(t), 0);
    EXPECT_EQ(reader_tag(mdx, "CODE", true), (std::vector<Entry>{{"b", 1}, {"c", 2}}));
  }
}

// ---- the number rule

// What dBASE reads in a text: leading blanks, a sign, digits and one point,
// up to the first other character. No exponent, no hex, no words for
// infinity, and the point is a point whatever the locale says.
struct NumberCase {
  const char* text;
  double number;  // f4double and VAL
  long whole;     // f4long
};
const NumberCase kNumbers[] = {
    {"42", 42, 42},
    {"  -12.75", -12.75, -12},
    {"+3.5", 3.5, 3},
    {".5", 0.5, 0},
    {"-.5", -0.5, 0},
    {"7.", 7, 7},
    {"1.2.3", 1.2, 1},
    {"12abc", 12, 12},
    {"1,5", 1, 1},
    {"1e5", 1, 1},
    {"2E-3", 2, 2},
    {"0x10", 0, 0},
    {"inf", 0, 0},
    {"nan", 0, 0},
    {"- 5", 0, 0},
    {"\t5", 0, 0},
    {"abc", 0, 0},
    {"", 0, 0},
    {"-0", 0, 0},
    {"99999999999999999999", 1e20, LONG_MAX},
    {"-9999999999999999999", -1e19, LONG_MIN},
};

// A table whose numeric column holds each text as another program might
// have left it (m4assign writes the bytes as they are into a column that
// is no memo), with a numeric tag on VAL of the same text in a character
// column, so that the tag's keys show what VAL read.
class NumberText : public testing::Test {
 protected:
  void SetUp() override {
    const F4FIELD_INFO fields[] = {{"N", 'N', 20, 0}, {"TXT", 'C', 20, 0}, {nullptr, 0, 0, 0}};
    const T4TAG_INFO tags[] = {{"BYVAL", "VAL(TXT)", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    t = d4create(&e.code, dir.file("NUMS").c_str(), fields, tags);
    ASSERT_NE(t, nullptr);
    for (const NumberCase& c : kNumbers) {
      m4assign(field(t, "N"), c.text);
      m4assign(field(t, "TXT"), c.text);
      ASSERT_EQ(d4append(t), 0);
    }
  }

  void expect_every_reader_agrees() {
    std::vector<dbase::ColumnLayout> layout = dbase::layout_of(t->dbf->fields());
    std::string error;
    std::unique_ptr<dbase::Expression> val = dbase::Expression::compile("VAL(TXT)", layout, &error);
    ASSERT_NE(val, nullptr) << error;
    for (size_t i = 0; i < std::size(kNumbers); ++i) {
      const NumberCase& c = kNumbers[i];
      SCOPED_TRACE(std::string("[") + c.text + "]");
      ASSERT_EQ(d4go(t, static_cast<long>(i + 1)), 0);
      for (const char* column : {"N", "TXT"}) {
        EXPECT_EQ(f4double(field(t, column)), c.number) << column;
        EXPECT_EQ(f4long(field(t, column)), c.whole) << column;
      }
      dbase::Value v = val->evaluate(dbase::RecordView{t->record, static_cast<long>(i + 1)});
      EXPECT_EQ(v.number, c.number) << "VAL";
      // The seek reads its text by the same rule and finds the record whose
      // VAL was that number.
      d4tag_select(t, d4tag(t, "BYVAL"));
      EXPECT_EQ(d4seek(t, c.text), 0);
      EXPECT_EQ(f4double(field(t, "TXT")), c.number) << "seek";
      d4tag_select(t, nullptr);
    }
    EXPECT_EQ(d4check(t), 0);
  }

  TempDir dir;
  Engine e;
  D4DATA* t = nullptr;
};

TEST_F(NumberText, EveryReaderTakesTheDbaseRule) { expect_every_reader_agrees(); }

// A locale whose decimal point is a comma: the system's, or one made for
// the test with localedef when the system has none. Restores "C" at the end.
class CommaLocale {
 public:
  CommaLocale() {
    if (try_set()) return;
    auto r = testing_support::run_command("localedef -i de_DE -f UTF-8 " +
                                          testing_support::shell_quote(dir_.file("de_DE.UTF-8")));
    if (r.status != 0) return;
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    made_ = true;
    try_set();
  }
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    if (made_) ::unsetenv("LOCPATH");
  }
  bool active() const { return active_; }

 private:
  bool try_set() {
    active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr &&
              std::strtod("1,5", nullptr) == 1.5;
    return active_;
  }
  TempDir dir_;
  bool made_ = false;
  bool active_ = false;
};

TEST_F(NumberText, TheLocaleChangesNothing) {
  CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma (de_DE.UTF-8) on this machine";
  expect_every_reader_agrees();
  // Numbers written and sought keep their point too.
  ASSERT_EQ(d4go(t, 1), 0);
  ASSERT_EQ(f4assign_double(field(t, "TXT"), 2.5), 0);
  EXPECT_EQ(std::string(f4str(field(t, "TXT"))).substr(0, 4), "2.5 ");
  ASSERT_EQ(d4flush(t), 0);
  d4tag_select(t, d4tag(t, "BYVAL"));
  EXPECT_EQ(d4seek_double(t, -12.75), 0);
  EXPECT_EQ(std::string(f4str(field(t, "TXT"))).substr(0, 8), "  -12.75");
  // A report names a numeric key with its point.
  const F4FIELD_INFO fields[] = {{"AMOUNT", 'N', 8, 2}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"AMOUNT", "AMOUNT", nullptr, 1, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  e.code.unique_error = 1;
  D4DATA* u = d4create(&e.code, dir.file("UNIQ").c_str(), fields, tags);
  ASSERT_NE(u, nullptr);
  for (int i = 0; i < 2; ++i) {
    f4assign(field(u, "AMOUNT"), "3.25");
    table_test::StderrCapture err;
    EXPECT_EQ(d4append(u), i == 0 ? 0 : int{D4_UNIQUE});
    if (i == 1) {
      EXPECT_TRUE(table_test::is_one_report(err.take(), "holds key 3.25 for record 1"));
    }
  }
}

// ---- the column types

// Every letter of kColumnTypes, in either case, makes a column; no other
// letter does. N and F are one type under two names: every write stores the
// same bytes in both, and every read reads the same.
TEST(ColumnTypes, TheTypeLettersAndNumericTypesHaveOneDefinition) {
  TempDir dir;
  Engine e;
  for (int c = 1; c < 128; ++c) {
    const char letter = static_cast<char>(c);
    const char upper = static_cast<char>(std::toupper(c));
    const bool known = dbase::is_column_type(upper);
    const F4FIELD_INFO fields[] = {{"A", letter, static_cast<int16_t>(upper == 'D' ? 8 : upper == 'M' ? 10 : 1), 0},
                                   {nullptr, 0, 0, 0}};
    const std::string path = dir.file("T" + std::to_string(c));
    table_test::StderrCapture err;
    D4DATA* t = d4create(&e.code, path.c_str(), fields, nullptr);
    EXPECT_EQ(t != nullptr, known) << "type " << c;
    if (t != nullptr) {
      EXPECT_EQ(f4type(d4field_j(t, 1)), upper);
      d4close(t);
    }
  }
  EXPECT_EQ(std::string(dbase::kColumnTypes), "CNFDLM");

  const F4FIELD_INFO fields[] = {{"N", 'N', 9, 2}, {"F", 'F', 9, 2}, {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, dir.file("NF").c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  const std::vector<std::function<int(F4FIELD*)>> writes = {
      [](F4FIELD* f) { f4assign(f, "-12.345"); return 0; },
      [](F4FIELD* f) { f4assign_long(f, 4321); return 0; },
      [](F4FIELD* f) { return f4assign_double(f, 2.675); },
      [](F4FIELD* f) { return f4assign_double(f, 1e9); },
      [](F4FIELD* f) { return f4assign_value(f, " 17.5 "); },
      [](F4FIELD* f) { return f4assign_value(f, "1.234"); },
      [](F4FIELD* f) { return f4assign_value(f, "x"); },
  };
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE("write " + std::to_string(i));
    f4assign_blank(field(t, "N"));
    f4assign_blank(field(t, "F"));
    EXPECT_EQ(writes[i](field(t, "N")), writes[i](field(t, "F")));
    EXPECT_STREQ(std::string(f4str(field(t, "N"))).c_str(), f4str(field(t, "F")));
    EXPECT_EQ(f4double(field(t, "N")), f4double(field(t, "F")));
    EXPECT_EQ(f4long(field(t, "N")), f4long(field(t, "F")));
  }
  ASSERT_EQ(d4close(t), 0);
}

// ---- the blank date

// The key bytes of a date key holding `day`.
std::string date_key(double day) {
  uint64_t bits = std::bit_cast<uint64_t>(day);
  std::string key(8, '\0');
  for (int i = 0; i < 8; ++i) key[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * i));
  return key;
}

// Replaces the one occurrence of `from` in the file with `to`.
void replace_once(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes = read_file(path);
  size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(from, at + 1), std::string::npos) << "the bytes stand twice";
  bytes.replace(at, from.size(), to);
  testing_support::write_file(path, bytes);
}

TEST(BlankDates, BlankTextAllZerosAndKeysOutsideTheCalendarAreTheBlankDate) {
  const F4FIELD_INFO fields[] = {{"ID", 'C', 4, 0}, {"BORN", 'D', 8, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"BORN", "BORN", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  // Keys another engine might have written for a blank date, each outside
  // 0001-01-01..9999-12-31, put in place of the keys of the first and the
  // last days, so that the tag stays in order: the day before the calendar,
  // the day after it, and the other engine's own blank date.
  struct Outside {
    const char* born;  // the date keyed at first
    double key;        // the key put in its place
  };
  const Outside outside[] = {{"00010101", 1721425}, {"99991230", 5373485}, {"99991231", 21474835648.0}};
  TempDir dir;
  Engine e;
  const std::string path = dir.file("DATES");
  D4DATA* t = d4create(&e.code, path.c_str(), fields, tags);
  ASSERT_NE(t, nullptr);
  auto add = [&](const char* id, const char* born) {
    f4assign(field(t, "ID"), id);
    f4assign(field(t, "BORN"), born);
    ASSERT_EQ(d4append(t), 0);
  };
  add("DAY", "20200101");    // 1
  add("BLNK", "");           // 2
  add("ZERO", "00000000");   // 3: all zeros, as some programs write the blank date
  add("NODY", "20231340");   // 4: digits that are no day
  // 5..7: dated records whose keys become the keys outside the calendar,
  // and whose dates then become blank, as another engine leaves them.
  for (const Outside& o : outside) add("OUT", o.born);
  ASSERT_EQ(d4close(t), 0);
  const std::string mdx = dir.file("DATES.MDX"), dbf = dir.file("DATES.DBF");
  for (const Outside& o : outside) {
    const std::string born = o.born;
    const long day = dbase::julian_day(std::stoi(born.substr(0, 4)), std::stoi(born.substr(4, 2)),
                                       std::stoi(born.substr(6, 2)));
    replace_once(mdx, date_key(static_cast<double>(day)), date_key(o.key));
    replace_once(dbf, "OUT " + born, "OUT         ");
  }

  t = d4open(&e.code, path.c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(d4check(t), 0) << "every blank date, under any of its keys, is sound";
  d4tag_select(t, d4tag(t, "BORN"));
  // Ours come first in tag order: key 0, records 2, 3 and 4.
  for (const char* blank : {"", "        ", "00000000", "20231340"}) {
    SCOPED_TRACE(std::string("seek [") + blank + "]");
    EXPECT_EQ(d4seek(t, blank), 0);
    EXPECT_EQ(d4recno(t), 2);
  }
  EXPECT_EQ(d4seek(t, "20200101"), 0);
  EXPECT_EQ(d4recno(t), 1);
  // Each blank record leaves the blank date for a day, and the key it stood
  // under leaves with it, whatever that key was.
  for (long recno : {2L, 3L, 4L, 5L, 6L, 7L}) {
    SCOPED_TRACE("record " + std::to_string(recno));
    ASSERT_EQ(d4go(t, recno), 0);
    ASSERT_EQ(f4assign_date(field(t, "BORN"), "20240229"), 0);
    ASSERT_EQ(d4flush(t), 0);
    EXPECT_EQ(d4check(t), 0);
    EXPECT_EQ(d4seek(t, "20240229"), 0);
    const int blank = d4seek(t, "");
    if (recno < 7) {
      EXPECT_EQ(blank, 0);
      EXPECT_EQ(d4recno(t), recno + 1) << "the next blank record, under whichever key";
    } else {
      EXPECT_NE(blank, 0) << "no blank date is left";
    }
  }
  ASSERT_EQ(d4close(t), 0);
}

// A key inside the calendar's range that is no whole day reads as the blank
// date too: check takes it as the key of a blank record.
TEST(BlankDates, AKeyThatIsNoWholeDayIsTheBlankDate) {
  const F4FIELD_INFO fields[] = {{"ID", 'C', 4, 0}, {"BORN", 'D', 8, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"BORN", "BORN", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  TempDir dir;
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("HALF").c_str(), fields, tags);
  ASSERT_NE(t, nullptr);
  f4assign(field(t, "ID"), "HALF");
  f4assign(field(t, "BORN"), "20000101");
  ASSERT_EQ(d4append(t), 0);
  ASSERT_EQ(d4close(t), 0);
  replace_once(dir.file("HALF.MDX"), date_key(dbase::julian_day(2000, 1, 1)), date_key(2451545.5));
  replace_once(dir.file("HALF.DBF"), "HALF20000101", "HALF        ");
  t = d4open(&e.code, dir.file("HALF").c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(d4check(t), 0);
  ASSERT_EQ(d4close(t), 0);
}

}  // namespace
