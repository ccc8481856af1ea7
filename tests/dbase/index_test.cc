// Protects tables with a production index through the engine's interface:
// what a create with tags writes and refuses, seeks on every kind of tag,
// keys added on every append in the right order (read back by Perl's
// XBase::Index, an independent reader), the fixtures written by another
// engine opened, sought and appended to, and damaged index files refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dbase/d4.h"
#include "dbase/index/keys.h"
#include "tests/dbase/index_support.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using index_test::Entry;
using index_test::expected_tag;
using index_test::reader_tag;
using index_test::right_trimmed;
using table_test::Engine;
using table_test::field;
using table_test::is_one_report;
using table_test::snapshot;
using table_test::StderrCapture;
using testing_support::copy_fixture;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;

// The result holds the raw encoded bytes, so it can be compared byte for byte with what reader_tag
// returns. The length is passed explicitly because an encoded key may contain zero bytes, at which
// a plain C-string copy would stop.
std::string numeric_key(double v) {
  uint8_t key[dbase::kNumericKeyLen];
  dbase::encode_numeric_key(v, key);
  return std::string(reinterpret_cast<char*>(key), sizeof key);
}

// Takes a day number, not a YYYYMMDD value; callers go through dbase::julian_day first.
std::string date_key(long jdn) {
  uint8_t key[dbase::kDateKeyLen];
  dbase::encode_date_key(jdn, key);
  return std::string(reinterpret_cast<char*>(key), sizeof key);
}

// The widths of NAME (12) and CODE (6) are repeated in the padded() calls that build expected
// keys, and the column order is repeated in the flags of the first create test. Change them
// together.
const F4FIELD_INFO kPeople[] = {{"NAME", 'C', 12, 0},  {"CODE", 'C', 6, 0},
                                {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8, 0},
                                {"OK", 'L', 1, 0},      {nullptr, 0, 0, 0}};

// Each row gives name, key, filter, unique and descending. check_people_tags has one check per
// row, and the first create test counts six tags in the file size, so a new row needs both
// updated. The first name is in lower case so that the test can see it stored in upper case.
const T4TAG_INFO kPeopleTags[] = {
    {"name", "NAME", nullptr, 0, 0},
    {"CODE_U", "CODE", nullptr, 20, 0},
    {"AMOUNT", "AMOUNT", ".NOT.DELETED()", 0, 0},
    {"BORN", "BORN", nullptr, 0, 0},
    {"NAME_D", "NAME", nullptr, 0, 1},
    {"POSITIVE", "UPPER(NAME)+CODE", "AMOUNT > 0 .AND. OK", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0}};

// The amount is a whole number of cents, so the test for a positive amount in check_people_tags is
// exact.
struct Person {
  std::string name, code;
  long cents;  // AMOUNT × 100
  int year, month, day;
  bool ok;
};

// The values fit their columns: the longest name has 9 characters, the longest code 5 ("C4999"),
// and the lowest amount, "-10000.00", takes 9 of 10 places. Names and codes come from small ranges
// so that a large run repeats them and exercises the order of equal keys.
Person person(std::mt19937& rng) {
  static const char* kNames[] = {"smith", "Jones", "adams", "Brown", "lee", "Miller", "o'hara",
                                 "zed", "Ng", "Xu"};
  Person p;
  p.name = std::string(kNames[rng() % 10]) + std::to_string(rng() % 300);
  p.code = "C" + std::to_string(rng() % 5000);
  // The cast must come before the subtraction: the generator's result is unsigned and would wrap
  // below zero. The range is -1000000 to 1000000 cents, both ends included.
  p.cents = static_cast<long>(rng() % 2000001) - 1000000;
  p.year = 1900 + static_cast<int>(rng() % 130);
  p.month = 1 + static_cast<int>(rng() % 12);
  // Days stop at 28 so that the date exists in whichever month was drawn.
  p.day = 1 + static_cast<int>(rng() % 28);
  p.ok = rng() % 3 != 0;
  return p;
}

// Sets the five columns as text and then appends, so nothing is left over from the record buffered
// before. An amount of -1250 cents goes in as "-12.50", and 13 January 1930 as "19300113". A
// failed ASSERT here leaves only this helper; the calling test goes on.
void append_person(D4DATA* t, const Person& p) {
  char amount[32], born[16];
  std::snprintf(amount, sizeof amount, "%.2f", p.cents / 100.0);
  std::snprintf(born, sizeof born, "%04d%02d%02d", p.year, p.month, p.day);
  f4assign(field(t, "NAME"), p.name.c_str());
  f4assign(field(t, "CODE"), p.code.c_str());
  f4assign(field(t, "AMOUNT"), amount);
  f4assign(field(t, "BORN"), born);
  f4assign(field(t, "OK"), p.ok ? "T" : "F");
  ASSERT_EQ(d4append(t), 0);
}

// Gives exactly n characters: "A1" with n = 6 becomes "A1" and four blanks, and a longer text is
// cut. This is the full column width that character keys are built from.
std::string padded(const std::string& s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which a plain char can hold.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Checks every tag of the people table against the records that went in.
void check_people_tags(const std::string& mdx, const std::vector<Person>& people) {
  // Each list has one pair per record, in record order: the key, and whether the tag's filter lets
  // the record in. Filtered records must stay in the list as false, because expected_tag takes the
  // record number from the position.
  std::vector<std::pair<std::string, bool>> name, code, amount, born, positive;
  for (const Person& p : people) {
    name.push_back({padded(p.name, 12), true});
    code.push_back({padded(p.code, 6), true});
    // The filter is .NOT.DELETED(), and the tests that use this check delete nothing, so the flag
    // is true throughout.
    amount.push_back({numeric_key(p.cents / 100.0), true});
    born.push_back({date_key(dbase::julian_day(p.year, p.month, p.day)), true});
    // Both parts keep their full width, because the blanks between them belong to the key: "smith"
    // with "A1" gives "SMITH", seven blanks, "A1", four blanks, 18 bytes in total. The flag
    // repeats the tag's filter, AMOUNT > 0 .AND. OK.
    positive.push_back({upper(padded(p.name, 12)) + padded(p.code, 6), p.cents > 0 && p.ok});
  }
  using dbase::KeyType;
  EXPECT_EQ(reader_tag(mdx, "NAME", true), expected_tag(name, KeyType::Character, false, false));
  // The last two arguments are unique and descending. Here only the lowest record number of each
  // code may remain.
  EXPECT_EQ(reader_tag(mdx, "CODE_U", true), expected_tag(code, KeyType::Character, true, false));
  // Numeric and date keys are read with character set to false: a trailing 0x20 byte in them is
  // data, and trimming it would spoil the key.
  EXPECT_EQ(reader_tag(mdx, "AMOUNT", false), expected_tag(amount, KeyType::Numeric, false, false));
  EXPECT_EQ(reader_tag(mdx, "BORN", false), expected_tag(born, KeyType::Date, false, false));
  // Descending turns round only the order of the keys; records with equal names still stand in
  // rising record number.
  EXPECT_EQ(reader_tag(mdx, "NAME_D", true), expected_tag(name, KeyType::Character, false, true));
  EXPECT_EQ(reader_tag(mdx, "POSITIVE", true),
            expected_tag(positive, KeyType::Character, false, false));
}

// ---------------------------------------------------------------------------
// Creating tables with tags

TEST(IndexCreate, MarksTheDataFileAndTheColumnsThatAreWholeKeys) {
  TempDir dir;
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("people").c_str(), kPeople, kPeopleTags);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4close(t), 0);
  // The files carry upper-case names although the table was created as "people".
  EXPECT_EQ(table_test::file_names(dir.path()),
            (std::vector<std::string>{"PEOPLE.DBF", "PEOPLE.MDX"}));
  std::string dbf = read_file(dir.file("PEOPLE.DBF"));
  EXPECT_EQ(dbf[28], 1);
  // NAME, CODE and BORN are whole keys of unfiltered tags; AMOUNT's tag has a
  // filter and OK is in no key.
  const int flags[] = {1, 1, 0, 1, 0};
  // Column descriptors are 32 bytes each and start at offset 32; the flag is the last byte of
  // each. For BORN, column 3, that is 32 + 96 + 31 = 159.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dbf[32 + 32 * i + 31], flags[i]) << "column " << i;
  std::string mdx = read_file(dir.file("PEOPLE.MDX"));
  // The first 2048 bytes hold the file header and the tag table, and each of the six still empty
  // tags adds another 2048, so the file has 14336 bytes.
  EXPECT_EQ(mdx.size(), 2048u + 6 * 2048u);
  // The explicit length 7 brings the zero after the name into the comparison, so a longer stored
  // name would fail.
  EXPECT_EQ(mdx.substr(4, 7), std::string("PEOPLE\0", 7));
  EXPECT_EQ(mdx.substr(544 + 4, 5), std::string("NAME\0", 5));  // upper-cased
  for (const auto& [tag, character] :
       std::vector<std::pair<std::string, bool>>{{"NAME", true}, {"AMOUNT", false}})
    EXPECT_TRUE(reader_tag(dir.file("PEOPLE.MDX"), tag, character).empty());
}

TEST(IndexCreate, NoTagsMeansNoIndexFile) {
  TempDir dir;
  Engine e;
  const T4TAG_INFO none[] = {{nullptr, nullptr, nullptr, 0, 0}};
  // A list holding nothing but the end marker and a null list must behave alike.
  ASSERT_NE(d4create(&e.code, dir.file("a").c_str(), kPeople, none), nullptr);
  ASSERT_NE(d4create(&e.code, dir.file("b").c_str(), kPeople, nullptr), nullptr);
  EXPECT_EQ(d4close_all(&e.code), 0);
  EXPECT_EQ(table_test::file_names(dir.path()), (std::vector<std::string>{"A.DBF", "B.DBF"}));
  EXPECT_EQ(read_file(dir.file("A.DBF"))[28], 0);
}

TEST(IndexCreate, FortySevenTagsFitAndLongNamesAreCut) {
  TempDir dir;
  Engine e;
  std::vector<std::string> names;
  // The number stands near the front so that the names still differ after the cut to 10
  // characters: "T4_LONG_NAME" becomes "T4_LONG_NA" and "T46_LONG_NAME" becomes "T46_LONG_N".
  for (int i = 0; i < 47; ++i) names.push_back("T" + std::to_string(i) + "_LONG_NAME");
  std::vector<T4TAG_INFO> tags;
  // The tags only point into the strings, so names must be complete before this loop; a later
  // push_back could move the strings and leave the pointers dangling.
  for (const std::string& n : names) tags.push_back({n.c_str(), "CODE", nullptr, 0, 0});
  tags.push_back({nullptr, nullptr, nullptr, 0, 0});
  D4DATA* t = d4create(&e.code, dir.file("many").c_str(), kPeople, tags.data());
  ASSERT_NE(t, nullptr);
  // INDEX_PRIOR style: a tag is found by its first 10 characters, any case.
  EXPECT_NE(d4tag(t, "t46_long_name"), nullptr);
  EXPECT_EQ(d4tag(t, "T46_LONG_N"), d4tag(t, "t46_long_nXYZ"));
  // The numbers run from 0 to 46, so this name was never created and the lookup must give null.
  EXPECT_EQ(d4tag(t, "T47_LONG_N"), nullptr);
  f4assign(field(t, "CODE"), "X1");
  ASSERT_EQ(d4append(t), 0);
  ASSERT_EQ(d4close(t), 0);
  // Reads the last of the 47 tags, so a key that failed to reach the end of the tag table would
  // show here.
  EXPECT_EQ(reader_tag(dir.file("MANY.MDX"), "T46_LONG_N", true),
            (std::vector<Entry>{{"X1", 1}}));
}

TEST(IndexCreate, RefusedTagListsLeaveNoFileBehind) {
  const std::string long_key = "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME";  // 108 bytes
  // The tag lists carry no end marker; the loop adds it to a copy. The last member is a text that
  // the single report must contain.
  struct Case {
    const char* what;
    std::vector<T4TAG_INFO> tags;
    const char* reported;
  };
  // These strings must live as long as the cases, whose tags point into them.
  std::vector<std::string> many;
  for (int i = 0; i < 48; ++i) many.push_back("TAG" + std::to_string(i));
  std::vector<T4TAG_INFO> too_many;
  for (const std::string& n : many) too_many.push_back({n.c_str(), "CODE", nullptr, 0, 0});
  const std::vector<Case> cases = {
      {"unknown column", {{"BAD", "NAME+FOO", nullptr, 0, 0}}, "FOO"},
      {"syntax error", {{"BAD", "UPPER(NAME", nullptr, 0, 0}}, "tag BAD: key"},
      {"type clash", {{"BAD", "NAME+AMOUNT", nullptr, 0, 0}}, "tag BAD: key"},
      {"key over 100 bytes", {{"BAD", long_key.c_str(), nullptr, 0, 0}}, "108 bytes"},
      {"logical key", {{"BAD", "OK", nullptr, 0, 0}}, "is logical"},
      {"filter not logical", {{"BAD", "NAME", "AMOUNT", 0, 0}}, "is not logical"},
      {"filter that does not compile", {{"BAD", "NAME", ".NOT.", 0, 0}}, "tag BAD: filter"},
      {"names equal after the cut",
       {{"INDEX_PRIOR", "CODE", nullptr, 0, 0}, {"index_prio", "NAME", nullptr, 0, 0}},
       "INDEX_PRIO"},
      {"empty name", {{"   ", "CODE", nullptr, 0, 0}}, "tag name"},
      {"name with a blank inside", {{"MY TAG", "CODE", nullptr, 0, 0}}, "tag name"},
      {"48 tags", too_many, "more than 47 tags"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each case, so that a file left by one refusal cannot be mistaken for
    // the work of another.
    TempDir dir;
    Engine e;
    std::vector<T4TAG_INFO> tags = c.tags;
    tags.push_back({nullptr, nullptr, nullptr, 0, 0});
    StderrCapture err;
    EXPECT_EQ(d4create(&e.code, dir.file("bad").c_str(), kPeople, tags.data()), nullptr);
    EXPECT_TRUE(is_one_report(err.take(), c.reported));
    EXPECT_TRUE(snapshot(dir.path()).empty());
  }
}

TEST(IndexCreate, SafetyRefusesWhenOnlyTheIndexFileExists) {
  TempDir dir;
  // Only the index name is taken, and in lower case, while the engine itself writes PEOPLE.MDX.
  // The clash must still be found, and the unchanged snapshot shows that no data file was created
  // before the refusal.
  testing_support::write_file(dir.file("people.mdx"), "someone else's");
  auto before = snapshot(dir.path());
  Engine e;
  StderrCapture err;
  EXPECT_EQ(d4create(&e.code, dir.file("people").c_str(), kPeople, kPeopleTags), nullptr);
  EXPECT_TRUE(is_one_report(err.take(), "people.mdx: exists"));
  EXPECT_EQ(snapshot(dir.path()), before);
}

// ---------------------------------------------------------------------------
// Seeking

class IndexSeek : public ::testing::Test {
 protected:
  void SetUp() override {
    t = d4create(&e.code, dir.file("people").c_str(), kPeople, kPeopleTags);
    ASSERT_NE(t, nullptr);
    // Records 1 and 3 share name, code and date and differ in AMOUNT and OK, which gives equal
    // keys to choose between. "smithers" begins with "smith", so prefix seeks have a longer
    // neighbour to confuse them with.
    const Person rows[] = {{"smith", "A1", 1250, 2001, 2, 3, true},
                           {"jones", "B2", -1250, 1930, 1, 13, true},
                           {"smith", "A1", 0, 2001, 2, 3, false},
                           {"smithers", "C3", 99, 2000, 1, 1, true}};
    for (const Person& p : rows) append_person(t, p);
  }
  // Any nonzero result of d4seek counts as not found, including the one for landing on a later
  // entry. The record number comes from the buffer's contents, so a seek that moved without
  // loading the record would be noticed.
  long seek(const char* tag, const char* key) {
    d4tag_select(t, d4tag(t, tag));
    return d4seek(t, key) == 0 ? recno_of_buffer() : 0;
  }
  // The record the buffer holds, told apart by its columns.
  long recno_of_buffer() {
    std::string name = f4str(field(t, "NAME")), code = f4str(field(t, "CODE"));
    std::string amount = f4str(field(t, "AMOUNT"));
    // rfind with position 0 tests only the start of the text. The two "smith" records are then
    // told apart by the amount, 12.50 being record 1. Whatever else is in the buffer counts as
    // record 3, so call this only when one of the four rows is loaded.
    if (name.rfind("smithers", 0) == 0) return 4;
    if (name.rfind("jones", 0) == 0) return 2;
    return amount.find("12.50") != std::string::npos ? 1 : 3;
  }
  // Members are destroyed in reverse order, so the engine goes before the directory that holds its
  // files.
  TempDir dir;
  Engine e;
  D4DATA* t = nullptr;
};

TEST_F(IndexSeek, FindsTheFirstOfEqualKeysAndLoadsTheRecord) {
  // In NAME the order is jones (2), smith (1), smith (3), smithers (4); in NAME_D it is smithers
  // (4), smith (1), smith (3), jones (2). That is why "smith " with one blank gives record 1 in
  // NAME_D: the blank rules out smithers. Numeric keys are sought by value, so "12.5" finds 12.50.
  const struct {
    const char* tag;
    const char* key;
    long recno;  // 0: not found
  } cases[] = {
      {"NAME", "smith       ", 1},  // whole key: the first of two
      {"NAME", "smith", 1},         // a prefix matches the first key that begins with it
      {"NAME", "smithe", 4},
      {"NAME", "jones", 2},
      {"NAME", "", 2},              // the empty text matches the first key
      {"NAME", "smyth", 0},
      {"NAME", "aaa", 0},
      {"NAME", "zzz", 0},           // past the last key
      {"NAME", "smith        ", 0}, // longer than the key: never matches
      {"NAME_D", "smithers", 4},    // descending: the greatest key first
      {"NAME_D", "smith ", 1},
      {"NAME_D", "k", 0},
      {"CODE_U", "A1", 1},
      {"AMOUNT", "12.5", 1},
      {"AMOUNT", "-12.50", 2},
      {"AMOUNT", "0.99", 4},
      {"AMOUNT", "13", 0},
      {"BORN", "20010203", 1},
      {"BORN", "19300113", 2},
      {"BORN", "19991231", 0},
      {"POSITIVE", "SMITH", 1},     // record 3 is filtered out: OK is false
      {"POSITIVE", "JONES", 0},     // negative amount
  };
  for (const auto& c : cases) {
    // The brackets make trailing blanks in the key visible in a failure message.
    SCOPED_TRACE(std::string(c.tag) + " [" + c.key + "]");
    EXPECT_EQ(seek(c.tag, c.key), c.recno);
  }
}

TEST_F(IndexSeek, UniqueTagKeepsTheFirstRecordOfAKey) {
  // The table is closed first because the outside reader works from the file on disk.
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  EXPECT_EQ(reader_tag(dir.file("PEOPLE.MDX"), "CODE_U", true),
            (std::vector<Entry>{{"A1", 1}, {"B2", 2}, {"C3", 4}}));
}

TEST_F(IndexSeek, WithoutASelectedTagASeekFailsWithAReport) {
  StderrCapture err;
  // SetUp creates and fills the table but selects no tag, so the seek has no order to search in.
  EXPECT_NE(d4seek(t, "smith"), 0);
  EXPECT_TRUE(is_one_report(err.take(), "seek without a selected tag"));
}

// A seek that matches nothing lands on the entry after the key, so that a
// skip goes on from there; past the last key it is at the end, buffer blank.
TEST_F(IndexSeek, ASeekThatMatchesNothingLandsOnTheNextEntry) {
  d4tag_select(t, d4tag(t, "NAME"));
  // Moves to record 2 first, so that finding record 1 afterwards can only come from the next seek.
  ASSERT_EQ(d4seek(t, "jones"), 0);
  // "nobody" sorts between "jones" and "smith", so the next entry is the first smith, record 1.
  EXPECT_EQ(d4seek(t, "nobody"), D4_AFTER);
  EXPECT_EQ(recno_of_buffer(), 1);
  EXPECT_EQ(d4recno(t), 1);
  EXPECT_EQ(d4seek(t, "zzz"), D4_EOF);
  EXPECT_TRUE(d4eof(t));
  // At the end the record number is one past the last of the four records.
  EXPECT_EQ(d4recno(t), 5);
  EXPECT_STREQ(f4str(field(t, "NAME")), std::string(12, ' ').c_str());
}

// ---------------------------------------------------------------------------
// Many keys: multi-level trees read back by the independent reader

TEST(IndexInterop, TensOfThousandsOfKeysStandInOrderInEveryTag) {
  TempDir dir;
  std::mt19937 rng(20261220);
  std::vector<Person> people;
  for (int i = 0; i < 20000; ++i) people.push_back(person(rng));
  {
    Engine e;
    D4DATA* t = d4create(&e.code, dir.file("people").c_str(), kPeople, kPeopleTags);
    ASSERT_NE(t, nullptr);
    // The first half goes into a new table and the second into the reopened one, so both a fresh
    // tree and one loaded from disk have to grow.
    for (size_t i = 0; i < people.size() / 2; ++i) append_person(t, people[i]);
    ASSERT_EQ(d4close(t), 0);
    // Reopened, the table goes on with the index another run left.
    t = d4open(&e.code, dir.file("people").c_str());
    ASSERT_NE(t, nullptr);
    for (size_t i = people.size() / 2; i < people.size(); ++i) append_person(t, people[i]);
    // Every record is found by its own code, the first with that code.
    d4tag_select(t, d4tag(t, "CODE_U"));
    std::map<std::string, size_t> first;
    // emplace leaves an existing entry alone, so each code keeps its lowest index, the same record
    // that the unique tag keeps.
    for (size_t i = 0; i < people.size(); ++i) first.emplace(people[i].code, i);
    for (const auto& [code, i] : first) {
      // The code is sought without padding, so "C12" is also a prefix of "C123". It still finds
      // its own record, because a blank sorts before a digit and "C12   " therefore comes first.
      ASSERT_EQ(d4seek(t, code.c_str()), 0) << code;
      EXPECT_EQ(std::string(f4str(field(t, "NAME"))), padded(people[i].name, 12));
    }
    ASSERT_EQ(d4close(t), 0);
  }
  check_people_tags(dir.file("PEOPLE.MDX"), people);
}

// ---------------------------------------------------------------------------
// Files written by another engine

// The catalogue tables of another engine: every record is found through each
// tag; records appended here join the trees in order, as the reader sees.
TEST(IndexFixtures, CatalogueTablesAreSoughtAndAppendedTo) {
  TempDir dir;
  copy_fixture("catalogue-filled", dir.path());
  Engine e;
  D4DATA* df = d4open(&e.code, dir.file("__DF").c_str());
  ASSERT_NE(df, nullptr);
  long count = static_cast<long>(df->dbf->record_count());
  ASSERT_GT(count, 1000);
  std::vector<std::pair<std::string, bool>> by_field, by_prior;
  // The expected keys are gathered from the records themselves, by number and before anything is
  // appended, so they do not depend on the index under test.
  for (long r = 1; r <= count; ++r) {
    ASSERT_EQ(d4go(df, r), 0);
    std::string dname = f4str(field(df, "DNAME")), fname = f4str(field(df, "FNAME"));
    char prior[8];
    // PRIOR enters the key right-aligned in five places, so that text order agrees with number
    // order: 9 as "    9" comes before 12 as "   12".
    std::snprintf(prior, sizeof prior, "%5ld", f4long(field(df, "PRIOR")));
    // The first byte of a record is '*' when it is deleted; the expected tags leave such records
    // out.
    bool live = df->record[0] != '*';
    by_field.push_back({dname + fname, live});
    by_prior.push_back({dname + prior, live});
  }
  // Every tenth record is sought by its DATAFIELD key and found at the first
  // record with that key.
  d4tag_select(df, d4tag(df, "DATAFIELD"));
  for (long r = 1; r <= count; r += 10) {
    if (!by_field[r - 1].second) continue;
    ASSERT_EQ(d4seek(df, by_field[r - 1].first.c_str()), 0) << r;
    // Compares the key and not the record number, since another record with the same key may come
    // first.
    EXPECT_EQ(std::string(f4str(field(df, "DNAME"))) + f4str(field(df, "FNAME")),
              by_field[r - 1].first);
  }
  for (int i = 0; i < 300; ++i) {
    char dname[16], fname[16];
    // The 300 records share 37 names, N000 to N036, so the new keys go into the trees in
    // interleaved order and not as one rising run. FNAME and PRIOR tell records of the same name
    // apart.
    std::snprintf(dname, sizeof dname, "N%03d", i % 37);
    std::snprintf(fname, sizeof fname, "NEW%05d", i);
    f4assign(field(df, "DNAME"), dname);
    f4assign(field(df, "FNAME"), fname);
    f4assign_int(field(df, "PRIOR"), i + 1);
    ASSERT_EQ(d4append(df), 0);
    char prior[8];
    std::snprintf(prior, sizeof prior, "%5d", i + 1);
    by_field.push_back({padded(dname, 8) + padded(fname, 10), true});
    by_prior.push_back({padded(dname, 8) + prior, true});
  }
  d4tag_select(df, d4tag(df, "DATAPRIOR"));
  char key[16];
  // Record i = 35 has the name N035, the prior 36 and the file name NEW00035. The key is "N035"
  // and four blanks followed by "   36", 13 characters.
  std::snprintf(key, sizeof key, "%-8.8s%5d", "N035", 36);  // as the catalogue forms it
  ASSERT_EQ(d4seek(df, key), 0);
  EXPECT_EQ(std::string(f4str(field(df, "FNAME"))), "NEW00035  ");
  ASSERT_EQ(d4close(df), 0);
  using dbase::KeyType;
  EXPECT_EQ(reader_tag(dir.file("__DF.MDX"), "DATAFIELD", true),
            expected_tag(by_field, KeyType::Character, false, false));
  EXPECT_EQ(reader_tag(dir.file("__DF.MDX"), "DATAPRIOR", true),
            expected_tag(by_prior, KeyType::Character, false, false));
}

// The other engine's table of every kind of tag takes new records with
// negative amounts, early dates and repeated codes.
TEST(IndexFixtures, TypedTagsTakeNewKeysInOrder) {
  TempDir dir;
  copy_fixture("types", dir.path());
  Engine e;
  D4DATA* t = d4open(&e.code, dir.file("C_TYPES").c_str());
  ASSERT_NE(t, nullptr);
  // What the fixture's tags are called and keyed on.
  for (const char* tag : {"CODE_U", "AMOUNT", "BORN", "NAME_D", "NAMECODE"})
    EXPECT_NE(d4tag(t, tag), nullptr) << tag;
  std::vector<std::string> before_amount;
  for (const Entry& entry : reader_tag(dir.file("C_TYPES.MDX"), "AMOUNT", false))
    before_amount.push_back(entry.key);
  // The column is found by its type and two decimals, not by name; if several matched, the last
  // would be taken.
  F4FIELD* amount = nullptr;
  for (F4FIELD& f : t->fields)
    if (f.field->type == 'N' && f.field->dec == 2) amount = &f;
  ASSERT_NE(amount, nullptr);
  long count = static_cast<long>(t->dbf->record_count());
  // Close negative neighbours, zero, a small fraction and both signs of a large value test the
  // order where sign, exponent and digits each decide it.
  const double added[] = {-521.27, -521.2, 0, 0.05, 99999.99, -99999.99};
  for (double v : added) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    f4assign(amount, text);
    ASSERT_EQ(d4append(t), 0);
  }
  ASSERT_EQ(d4close(t), 0);
  // The numeric tag (filtered on .NOT.DELETED(), and new records are not
  // deleted) holds every old key and the new ones, in the order of values.
  std::vector<Entry> after = reader_tag(dir.file("C_TYPES.MDX"), "AMOUNT", false);
  // Each appended record must add exactly one entry, also where its value was already in the tag.
  EXPECT_EQ(after.size(), before_amount.size() + std::size(added));
  for (size_t i = 1; i < after.size(); ++i) {
    // The check decodes the keys and compares values, so it does not lean on the comparison
    // function that expected_tag uses.
    double a = dbase::decode_numeric_key(
        std::span<const uint8_t, 12>(reinterpret_cast<const uint8_t*>(after[i - 1].key.data()), 12));
    double b = dbase::decode_numeric_key(
        std::span<const uint8_t, 12>(reinterpret_cast<const uint8_t*>(after[i].key.data()), 12));
    ASSERT_LE(a, b) << "entries " << i - 1 << " and " << i;
    if (a == b) {
      EXPECT_LT(after[i - 1].recno, after[i].recno);
    }
  }
  for (size_t i = 0; i < std::size(added); ++i) {
    // The first value added became record count + 1, so added[i] belongs to record count + 1 + i.
    long recno = count + 1 + static_cast<long>(i);
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](const Entry& x) {
      return x.recno == recno && x.key == numeric_key(added[i]);
    })) << "record " << recno;
  }
}

// ---------------------------------------------------------------------------
// Damaged index files

TEST(IndexDamage, ATableWithABadIndexIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each one changes the
    // bytes in place.
    void (*apply)(std::string& mdx);
  };
  // The offsets fit the file that kPeopleTags produces: the first tag's table entry is at 544 and
  // its header at 2048. The page case sets the low bytes to 0x70 and 0x7F, page 32624, while the
  // file has only 28 pages of 512 bytes.
  const Case cases[] = {
      {"empty", [](std::string& m) { m.clear(); }},
      {"cut inside the tag table", [](std::string& m) { m.resize(1500); }},
      {"cut inside a tag header", [](std::string& m) { m.resize(2048 + 300); }},
      {"garbled header", [](std::string& m) { std::fill(m.begin(), m.begin() + 64, '\xA5'); }},
      {"tag header page past the end",
       [](std::string& m) { m[544] = '\x70'; m[545] = '\x7F'; }},
      {"key length beyond the maximum", [](std::string& m) { m[2048 + 12] = '\xFF'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    {
      Engine e;
      D4DATA* t = d4create(&e.code, dir.file("people").c_str(), kPeople, kPeopleTags);
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(d4close(t), 0);
    }
    std::string mdx = read_file(dir.file("PEOPLE.MDX"));
    c.apply(mdx);
    testing_support::write_file(dir.file("PEOPLE.MDX"), mdx);
    // Taken after the damage is written, so the last check shows that the refused open neither
    // repaired nor rewrote a file.
    auto before = snapshot(dir.path());
    Engine e;
    StderrCapture err;
    EXPECT_EQ(d4open(&e.code, dir.file("people").c_str()), nullptr);
    // There must be one report, and it must name the index file, so that the user knows which of
    // the two files is bad.
    EXPECT_TRUE(is_one_report(err.take(), "PEOPLE.MDX"));
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

}  // namespace
