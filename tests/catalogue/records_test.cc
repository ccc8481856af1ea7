// tests/catalogue/records_test.cc: the write, search and read of each
// catalogue table. It protects the refusal of a name the catalogue already
// holds (a warning on standard output, the first record kept), searches that
// match whole names with their case, the keys by which the builder finds
// fields and tags in order, the values as they are stored and read back
// (blank-padded texts, the unique byte, numbers too wide for their column),
// the empty values of a failed read, the trace lines, and what another
// reader finds in the files the operations wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "tests/catalogue/catalogue_support.h"

namespace {

using catalogue_test::blanks;
using catalogue_test::CatalogueTest;
using catalogue_test::StdoutCapture;
using index_test::reader_tag;
using table_test::StderrCapture;

// Opens the catalogue on top of what CatalogueTest::SetUp prepares, so a test body can write,
// search and read at once. A failed ASSERT in SetUp makes gtest skip the body, so no test runs on
// tables that did not open.
class Records : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    ASSERT_TRUE(open_catalogue());
  }
};

// Appends blanks up to the column width: padded("RATE", 10) is RATE and six blanks. The
// subtraction is unsigned, so s must not be longer than width.
std::string padded(const std::string& s, size_t width) { return s + blanks(width - s.size()); }

// ---------------------------------------------------------------------------
// A name already held is refused with a warning, and the first record stays.

TEST_F(Records, ASecondDefinitionIsRefusedWithAWarningAndTheFirstStays) {
  // The last argument is the source line of the definition; it comes back in the LINE column and
  // in the warning.
  ASSERT_EQ(write_def_dbf("NAME", 'C', 30, 0, nullptr, 5), 1);
  {
    StdoutCapture out;
    // The refused write returns 1 like the accepted one, so the return value does not tell them
    // apart. Type, width, decimals and line all differ from the first call, so the read below
    // would show any overwriting.
    EXPECT_EQ(write_def_dbf("NAME", 'N', 12, 2, nullptr, 9), 1);
    EXPECT_EQ(out.take(), "WARNING!  Not unique field NAME at line 9\n");
  }
  char fname[kFnameSize], ftype = 0;
  int16_t fwid = 0, fdec = 0;
  int32_t line = 0;
  // Names come back padded to the ten characters of their column, which is why NAME is compared
  // with six blanks after it.
  ASSERT_EQ(read_def_dbf(1, fname, &ftype, &fwid, &fdec, nullptr, &line), 1);
  EXPECT_EQ(std::string(fname), "NAME      ");
  EXPECT_EQ(ftype, 'C');
  EXPECT_EQ(fwid, 30);
  EXPECT_EQ(fdec, 0);
  EXPECT_EQ(line, 5);
  // No record 2 exists, so the second definition was not appended beside the first either. Outputs
  // the caller does not want are passed as null.
  EXPECT_EQ(read_def_dbf(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Records, DuplicatesOfDataFilesFieldReferencesAndTagsAreRefusedPerDataFile) {
  // One capture spans the whole run of writes, so the comparison below checks the order of the
  // three warnings and also that the accepted writes print nothing.
  StdoutCapture out;
  EXPECT_EQ(write_dfile_dbf("CUSTOMER", 12, 1), 1);
  EXPECT_EQ(write_dfile_dbf("RATES", 20, 2), 1);
  EXPECT_EQ(write_dfile_dbf("CUSTOMER", 30, 3), 1);
  EXPECT_EQ(write_df_dbf("CUSTOMER", "CUST_ID", 14, 1), 1);
  EXPECT_EQ(write_df_dbf("CUSTOMER", "NAME", 14, 2), 1);
  EXPECT_EQ(write_df_dbf("CUSTOMER", "CUST_ID", 15, 3), 1);
  EXPECT_EQ(write_df_dbf("RATES", "CUST_ID", 22, 1), 1);  // another data file: a record of its own
  EXPECT_EQ(write_ifile_dbf("CUSTOMER", "BY_NAME", 0, "UPPER(NAME)", 17, 1), 1);
  // The tag name is held under CUSTOMER already. The other key expression and unique flag do not
  // make it a different tag.
  EXPECT_EQ(write_ifile_dbf("CUSTOMER", "BY_NAME", 1, "NAME", 18, 2), 1);
  EXPECT_EQ(write_ifile_dbf("RATES", "BY_NAME", 1, "CUST_ID", 24, 1), 1);
  EXPECT_EQ(out.take(),
            "WARNING!  Not unique datafile CUSTOMER at line 30\n"
            "WARNING!  Not unique data field CUST_ID at line 15\n"
            "WARNING!  Not unique indexfile BY_NAME at line 18\n");

  int16_t priority = 0;
  int32_t line = 0;
  char dbname[kDnameSize], fname[kFnameSize], iname[kInameSize], key[kKeySize], unique = 0;
  ASSERT_EQ(read_dfile_dbf(1, dbname, &line, &priority), 1);
  EXPECT_EQ(std::string(dbname), "CUSTOMER");
  EXPECT_EQ(line, 12);
  EXPECT_EQ(priority, 1);
  // Three writes left two records: the second CUSTOMER took no record number.
  EXPECT_EQ(read_dfile_dbf(3, dbname, &line, &priority), 0);

  // The refused CUST_ID left priority 3 of CUSTOMER unheld.
  EXPECT_EQ(search_df_dbf("DATAPRIOR", "CUSTOMER    3"), 0);
  // The search makes the record it finds the current one, and the read with record number -1 then
  // delivers that record. The two calls belong together, with no other search of this table
  // between them.
  ASSERT_EQ(search_df_dbf("DATAPRIOR", "CUSTOMER    1"), 1);
  ASSERT_EQ(read_df_dbf(-1, dbname, fname, &priority), 1);
  EXPECT_EQ(std::string(fname), "CUST_ID   ");
  // Record 3 is the one written for RATES, the fourth call on this table, because the refused call
  // before it used no record number.
  ASSERT_EQ(read_df_dbf(3, dbname, fname, &priority), 1);
  EXPECT_EQ(std::string(dbname), "RATES   ");
  EXPECT_EQ(read_df_dbf(4, dbname, fname, &priority), 0);

  ASSERT_EQ(read_ifile_dbf(1, dbname, iname, &unique, key, &line, &priority), 1);
  // The key column is 80 wide, so the 11 characters of UPPER(NAME) come back with 69 blanks.
  // Finding this expression, and not NAME, shows that the first record stayed.
  EXPECT_EQ(std::string(key), padded("UPPER(NAME)", 80));
  EXPECT_EQ(unique, 0);
  ASSERT_EQ(read_ifile_dbf(2, dbname, iname, &unique, key, &line, &priority), 1);
  EXPECT_EQ(std::string(dbname), "RATES   ");
  EXPECT_EQ(std::string(iname), "BY_NAME     ");
  EXPECT_EQ(read_ifile_dbf(3, dbname, iname, &unique, key, &line, &priority), 0);
}

// ---------------------------------------------------------------------------
// Searches: whole names, with their case.

TEST_F(Records, NameSearchesMatchWholeNamesWithTheirCase) {
  ASSERT_EQ(write_def_dbf("NAMES", 'C', 30, 0, nullptr, 5), 1);
  ASSERT_EQ(write_dfile_dbf("RATES", 20, 1), 1);
  struct Case {
    const char* name;
    // The results expected from the two searches: 1 for found, 0 for not found.
    int16_t def, dfile;
  };
  const Case cases[] = {
      {"NAMES", 1, 0},       {"NAME", 0, 0},  {"names", 0, 0},
      {"NAMESNAMESX", 0, 0},  // longer than the column: matches nothing
      {"RATES", 0, 1},       {"RATE", 0, 0},  {"Rates", 0, 0},
      {"RATESRATES", 0, 0},  {"", 0, 0},
  };
  // Each name is sought in both tables, so NAMES must be missing among the data files and RATES
  // among the field definitions.
  for (const Case& c : cases) {
    EXPECT_EQ(search_def_dbf(c.name), c.def) << c.name;
    EXPECT_EQ(search_dfile_dbf(c.name), c.dfile) << c.name;
  }
  // A shorter name is a name of its own: no warning.
  StdoutCapture out;
  // NAME is the beginning of the stored NAMES, and names differs from it in case alone. A
  // duplicate test that compared prefixes or ignored case would print a warning here.
  EXPECT_EQ(write_def_dbf("NAME", 'C', 20, 0, nullptr, 6), 1);
  EXPECT_EQ(write_def_dbf("names", 'C', 20, 0, nullptr, 7), 1);
  EXPECT_EQ(out.take(), "");
  EXPECT_EQ(search_def_dbf("NAME"), 1);
  char fname[kFnameSize];
  // The read shows where the search landed: on NAME, not on NAMES, which begins with the same four
  // letters.
  ASSERT_EQ(read_def_dbf(-1, fname, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(std::string(fname), "NAME      ");
}

// The priority keys: the data file in 8 characters, the priority in 5.
TEST_F(Records, PriorityKeysAreTheNameInEightAndThePriorityInFive) {
  ASSERT_EQ(write_df_dbf("RATES", "CUST_ID", 22, 1), 1);
  ASSERT_EQ(write_df_dbf("RATES", "RATE", 22, 2), 1);
  ASSERT_EQ(write_ifile_dbf("RATES", "BY_ID", 0, "CUST_ID", 24, 1), 1);
  ASSERT_EQ(write_ifile_dbf("RATES", "BY_RATE", 0, "RATE", 25, 2), 1);
  // Five letters and three blanks fill the data file's 8 characters; four blanks and the digit
  // fill the priority's 5, which makes 13 in all.
  const std::string key = "RATES" + blanks(3) + blanks(4) + "2";
  ASSERT_EQ(key.size(), 13u);
  // One buffer of the largest size serves for the field name and then for the tag name.
  char name[kKeySize];
  ASSERT_EQ(search_df_dbf("DATAPRIOR", key.c_str()), 1);
  ASSERT_EQ(read_df_dbf(-1, nullptr, name, nullptr), 1);
  EXPECT_EQ(std::string(name), "RATE      ");
  ASSERT_EQ(search_ifile_dbf("INDEX_PRIOR", key.c_str()), 1);  // found as INDEX_PRIO
  ASSERT_EQ(read_ifile_dbf(-1, nullptr, name, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(std::string(name), "BY_RATE     ");
  // Without the blanks between name and number the text is no key of the tag, though it names the
  // same file and priority.
  EXPECT_EQ(search_df_dbf("DATAPRIOR", "RATES2"), 0);
  // A tag the table does not have gives the same 0 as a key that is not found.
  EXPECT_EQ(search_df_dbf("NO_SUCH_TAG", key.c_str()), 0);
  // The name tags join their columns at full width too: 8 + 10 characters for a field, 8 + 12 for
  // an index.
  EXPECT_EQ(search_df_dbf("DATAFIELD", ("RATES   " + padded("RATE", 10)).c_str()), 1);
  EXPECT_EQ(search_ifile_dbf("INDEX_NAME", ("RATES   " + padded("BY_ID", 12)).c_str()), 1);
  // The tables are closed before the other reader opens their index files.
  close_dbase();
  // Both tags of another reader hold the same keys.
  const std::vector<index_test::Entry> expected = {{"RATES       1", 1}, {"RATES       2", 2}};
  EXPECT_EQ(reader_tag(tmp_file("__DF.MDX"), "DATAPRIOR", true), expected);
  EXPECT_EQ(reader_tag(tmp_file("__IFILE.MDX"), "INDEX_PRIO", true), expected);
}

// The key builders follow the tables' columns: each key is as long as the
// columns its tag joins, in the files as opened, and the record written
// under a name is the one its key finds in the tag. A name longer than its
// column finds nothing alone; in a joined key it is cut as the column
// stores it.
TEST_F(Records, KeysAreAsWideAsTheColumnsTheirTagsJoin) {
  // The widths the table files' field descriptors give (32 bytes each after
  // the 32-byte header: the name in bytes 0-10, the width in byte 16).
  auto widths = [&](const char* table) {
    // Maps each column name to its width, taken from the file itself so that the test does not
    // repeat numbers from the code it checks.
    std::map<std::string, size_t> out;
    std::string dbf = testing_support::read_file(tmp_file(std::string(table) + ".DBF"));
    // A carriage return in place of a name ends the list of descriptors; the size test stops the
    // loop in a file that is cut short. Names are zero-terminated inside their 11 bytes, so the
    // string constructor stops at the right place.
    for (size_t at = 32; at + 32 <= dbf.size() && dbf[at] != '\r'; at += 32)
      out[std::string(dbf.c_str() + at)] = static_cast<unsigned char>(dbf[at + 16]);
    return out;
  };
  // A column missing from a table would read as width 0 from the map, and the comparison of sizes
  // below would then fail.
  auto fdef = widths("__FDEF"), dfile = widths("__DFILE"), ifile = widths("__IFILE"), df = widths("__DF");
  struct Case {
    const char* label;
    std::string key;
    size_t width;
  };
  // One-letter names show the padding and ten- and twelve-letter names the cutting. By the widths
  // of the files a field name key has 10 characters, INDEX_NAME 8 + 12 = 20, DATAFIELD 8 + 10 = 18
  // and the two priority keys 8 + 5 = 13.
  const Case cases[] = {
      {"FIELD_NAME", fdef_name_key("A"), fdef["FNAME"]},
      {"DATAFILE", dfile_name_key("A"), dfile["DNAME"]},
      {"INDEX_NAME", ifile_name_key("A", "B"), ifile["DNAME"] + ifile["INAME"]},
      {"INDEX_PRIOR", ifile_prior_key("A", 7), ifile["DNAME"] + ifile["PRIOR"]},
      {"DATAFIELD", df_field_key("A", "B"), df["DNAME"] + df["FNAME"]},
      {"DATAPRIOR", df_prior_key("A", 7), df["DNAME"] + df["PRIOR"]},
      {"DATAFIELD, names cut", df_field_key("ABCDEFGHIJ", "KLMNOPQRSTUV"),
       df["DNAME"] + df["FNAME"]},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key.size(), c.width) << c.label;
  // A key of one column is not cut: eleven letters stay eleven, one more than the column holds, so
  // the key cannot equal a stored name.
  EXPECT_EQ(fdef_name_key("ABCDEFGHIJK"), "ABCDEFGHIJK");

  // Both names fill their columns exactly, so the record holds no padding and a longer name can
  // match it after being cut.
  ASSERT_EQ(write_df_dbf("ABCDEFGH", "KLMNOPQRST", 3, 4), 1);
  // ABCDEFGHIJ is cut to ABCDEFGH and KLMNOPQRSTUV to KLMNOPQRST, which gives the 18 characters
  // stored above.
  EXPECT_EQ(search_df_dbf("DATAFIELD", df_field_key("ABCDEFGHIJ", "KLMNOPQRSTUV").c_str()), 1);
  EXPECT_EQ(search_df_dbf("DATAPRIOR", df_prior_key("ABCDEFGH", 4).c_str()), 1);
  // Priority 40 takes the last two places of its five and priority 4 the last one, so the keys
  // differ although one number begins with the other's digit.
  EXPECT_EQ(search_df_dbf("DATAPRIOR", df_prior_key("ABCDEFGH", 40).c_str()), 0);
}

// ---------------------------------------------------------------------------
// Values as they are stored and read back.

// The column is logical, so it holds T or F, which every reader takes; a
// read delivers the engine's code, 20 or 0, as the builder hands it on.
TEST_F(Records, TheUniqueFlagIsStoredAsTOrFAndReadAsTwentyOrZero) {
  // The value given to the write and the byte expected in the file. Zero alone gives F; the
  // character '0' is not zero and gives T.
  const std::pair<char, char> cases[] = {{0, 'F'}, {1, 'T'}, {'Y', 'T'}, {20, 'T'}, {'0', 'T'}};
  int16_t priority = 1;
  for (auto [given, stored] : cases) {
    // A tag name of its own for each case, TAG1 to TAG5, keeps the duplicate test from refusing
    // any of them.
    std::string iname = "TAG" + std::to_string(priority);
    ASSERT_EQ(write_ifile_dbf("CUSTOMER", iname.c_str(), given, "NAME", 17, priority), 1);
    ++priority;
  }
  reopen_catalogue();
  // The records were written in order of priority from 1, so the same count now serves as the
  // record number.
  priority = 1;
  for (auto [given, stored] : cases) {
    char unique = ' ';
    ASSERT_EQ(read_ifile_dbf(priority++, nullptr, nullptr, &unique, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(unique, stored == 'T' ? 20 : 0) << static_cast<int>(given);
  }
  close_dbase();
  std::string dbf = testing_support::read_file(tmp_file("__IFILE.DBF"));
  // The header is 32 bytes, six descriptors of 32 and the terminator, 225 in all. In a record the
  // deletion mark, DNAME and INAME come before UNIQUE, at offset 21. The record length is 1 + 8 +
  // 12 + 1 + 80 + 5 + 5 = 112.
  const size_t header = 32 + 6 * 32 + 1, unique_at = 1 + 8 + 12, length = 112;
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(dbf[header + i * length + unique_at], cases[i].second) << i;
  reopen_catalogue();
  trace = 5;
  StdoutCapture out;
  // Record 2 was written with 1. The trace line prints the code 20 as a number, though the caller
  // asked for no output at all.
  read_ifile_dbf(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(out.take().find("unique=20,\n"), std::string::npos);
}

// A catalogue written before the column held T or F has the code itself, 20
// or 0, in it; other tools may have left any byte. Each reads as a unique
// flag the way a reader of the logical type would take it.
TEST_F(Records, StoredUniqueBytesOfEveryKindReadAsTwentyOrZero) {
  // The byte put into the file and the code the read must deliver. T and Y in either case and the
  // raw 20 count as unique; the others listed give 0.
  const std::pair<char, char> cases[] = {
      {20, 20}, {0, 0},   {'T', 20}, {'t', 20}, {'Y', 20}, {'y', 20},
      {'F', 0}, {'f', 0}, {'N', 0},  {' ', 0},  {'?', 0},
  };
  int16_t priority = 1;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string iname = "TAG" + std::to_string(priority);
    // Every record is first written as unique, so a 0 read later can come only from the byte
    // patched in below.
    ASSERT_EQ(write_ifile_dbf("CUSTOMER", iname.c_str(), 1, "NAME", 17, priority++), 1);
  }
  close_dbase();
  std::string dbf = testing_support::read_file(tmp_file("__IFILE.DBF"));
  const size_t header = 32 + 6 * 32 + 1, unique_at = 1 + 8 + 12, length = 112;
  // One byte per record is replaced and the file keeps its length, so the header and the record
  // count still fit.
  for (size_t i = 0; i < std::size(cases); ++i) dbf[header + i * length + unique_at] = cases[i].first;
  testing_support::write_file(tmp_file("__IFILE.DBF"), dbf);
  // The engine was shut down by close_dbase, so it is started again before the patched table is
  // opened.
  init_dbase();
  ASSERT_TRUE(open_catalogue());
  for (size_t i = 0; i < std::size(cases); ++i) {
    char unique = ' ';
    // Records count from 1, the cases from 0.
    ASSERT_EQ(read_ifile_dbf(static_cast<int32_t>(i + 1), nullptr, nullptr, &unique, nullptr, nullptr,
                             nullptr),
              1);
    EXPECT_EQ(unique, cases[i].second) << "stored byte " << static_cast<int>(cases[i].first);
  }
}

TEST_F(Records, LinesOfSixDigitsAreStoredAsAsterisksAndReadBackAsZero) {
  // LINE has five digits. 99999 is the largest number that fits; 100000 needs a sixth digit and is
  // stored as five asterisks, which read back as 0.
  const std::pair<int32_t, int32_t> cases[] = {{99999, 99999}, {100000, 0}, {123456, 0}};
  for (auto [given, read] : cases) {
    std::string name = "F" + std::to_string(given);
    ASSERT_EQ(write_def_dbf(name.c_str(), 'C', 5, 0, nullptr, given), 1);
    ASSERT_EQ(search_def_dbf(name.c_str()), 1);
    // Neither a result expected here nor the -1 of a failed read, so a read that leaves the output
    // untouched would show.
    int32_t line = -7;
    ASSERT_EQ(read_def_dbf(-1, nullptr, nullptr, nullptr, nullptr, nullptr, &line), 1);
    EXPECT_EQ(line, read) << given;
  }
  close_dbase();
  std::string dbf = testing_support::read_file(tmp_file("__FDEF.DBF"));
  // Header 32 + 6 x 32 + 1; LINE is the last 5 bytes of each 37-byte record.
  ASSERT_EQ(dbf.size(), 225u + 3 * 37 + 1);
  // Record n starts at 225 + (n - 1) x 37, so it ends at 225 + n x 37 and its LINE begins five
  // bytes before that.
  EXPECT_EQ(dbf.substr(225 + 37 - 5, 5), "99999");
  EXPECT_EQ(dbf.substr(225 + 2 * 37 - 5, 5), "*****");
  EXPECT_EQ(dbf.substr(225 + 3 * 37 - 5, 5), "*****");
}

// A read that finds no record empties every output it is given.
TEST_F(Records, AFailedReadDeliversTheEmptyValues) {
  ASSERT_EQ(write_def_dbf("NAME", 'C', 30, 0, nullptr, 5), 1);
  ASSERT_EQ(write_dfile_dbf("RATES", 20, 2), 1);
  ASSERT_EQ(write_df_dbf("RATES", "RATE", 22, 2), 1);
  ASSERT_EQ(write_ifile_dbf("RATES", "BY_RATE", 1, "RATE", 25, 1), 1);
  // Each table holds one record: 0 lies before it, 2 is the first number past the end and 1000 is
  // far beyond.
  for (int32_t recno : {0, 2, 1000}) {
    SCOPED_TRACE(recno);
    char fname[kFnameSize], memo[kCommentSize], dbname[kDnameSize], iname[kInameSize],
        key[kKeySize], ftype = 'X', unique = 'X';
    int16_t fwid = 9, fdec = 9, priority = 9;
    int32_t line = 9;
    // The outputs are filled with values no failed read delivers, so one that was skipped would be
    // noticed.
    std::strcpy(fname, "junk");
    std::strcpy(memo, "junk");
    // A good read comes first, so that the failed one has a record's values at hand which it must
    // not hand out.
    ASSERT_EQ(read_def_dbf(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(read_def_dbf(recno, fname, &ftype, &fwid, &fdec, memo, &line), 0);
    EXPECT_STREQ(fname, "");
    EXPECT_STREQ(memo, "");
    EXPECT_EQ(ftype, ' ');
    EXPECT_EQ(fwid, 0);
    EXPECT_EQ(fdec, 0);
    // A missing record gives line -1, while a stored line too wide for its column gives 0; a
    // caller can tell the two apart.
    EXPECT_EQ(line, -1);

    std::strcpy(dbname, "junk");
    line = priority = 9;
    EXPECT_EQ(read_dfile_dbf(recno, dbname, &line, &priority), 0);
    EXPECT_STREQ(dbname, "");
    EXPECT_EQ(line, -1);
    EXPECT_EQ(priority, -1);

    std::strcpy(dbname, "junk");
    std::strcpy(fname, "junk");
    priority = 9;
    EXPECT_EQ(read_df_dbf(recno, dbname, fname, &priority), 0);
    EXPECT_STREQ(dbname, "");
    EXPECT_STREQ(fname, "");
    EXPECT_EQ(priority, -1);

    std::strcpy(dbname, "junk");
    std::strcpy(iname, "junk");
    std::strcpy(key, "junk");
    line = priority = 9;
    EXPECT_EQ(read_ifile_dbf(recno, dbname, iname, &unique, key, &line, &priority), 0);
    EXPECT_STREQ(dbname, "");
    EXPECT_STREQ(iname, "");
    EXPECT_STREQ(key, "");
    // The blank differs from both codes of a record that was found, 20 and 0.
    EXPECT_EQ(unique, ' ');
    EXPECT_EQ(line, -1);
    EXPECT_EQ(priority, -1);
  }
}

// Texts longer than their column are cut when stored.
TEST_F(Records, TextsAreCutToTheirColumnAndReadBackWhole) {
  const std::string long_key(90, 'K');
  // CUSTOMER and TAGNAME_LONG have exactly the 8 and 12 characters of their columns and come back
  // without padding; of the 90 letters of the key 80 are kept.
  ASSERT_EQ(write_ifile_dbf("CUSTOMER", "TAGNAME_LONG", 1, long_key.c_str(), 17, 1), 1);
  char dbname[kDnameSize], iname[kInameSize], key[kKeySize];
  ASSERT_EQ(read_ifile_dbf(1, dbname, iname, nullptr, key, nullptr, nullptr), 1);
  EXPECT_EQ(std::string(dbname), "CUSTOMER");
  EXPECT_EQ(std::string(iname), "TAGNAME_LONG");
  EXPECT_EQ(std::string(key), std::string(80, 'K'));
}

// ---------------------------------------------------------------------------
// Trace lines: writes and reads at level 4, searches and results at 5.

TEST_F(Records, TraceLinesOfEachFamily) {
  struct Case {
    int16_t level;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*run)();
    std::string lines;
  };
  ASSERT_EQ(write_def_dbf("NAME", 'C', 30, 0, nullptr, 5), 1);
  ASSERT_EQ(write_dfile_dbf("RATES", 20, 2), 1);
  ASSERT_EQ(write_df_dbf("RATES", "RATE", 22, 2), 1);
  ASSERT_EQ(write_ifile_dbf("RATES", "BY_RATE", 1, "RATE", 25, 1), 1);
  // The cases share the catalogue and run in this order. The refused write of RATES searches for
  // it first and leaves its record current, which the next read with -1 delivers; the search of
  // DATAPRIOR does the same for the field read after it. Level 5 prints the level 4 lines as well.
  // In the failed index read unique=32 is the code of the blank.
  const Case cases[] = {
      {4, [] { write_def_dbf("CODE", 'C', 4, 0, nullptr, 6); }, "write_def_dbf()\n"},
      {5, [] { write_def_dbf("CODE2", 'C', 4, 0, nullptr, 6); },
       "write_def_dbf()\nsearch_def_dbf(CODE2)\n"},
      {4, [] { read_def_dbf(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       "read_def_dbf(1)\n"},
      {5, [] { read_def_dbf(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       "read_def_dbf(1)\nr_code=1, fname=NAME      , ftype=C, fwid=30, \nfdec=0, memo=, line=5\n"},
      {5, [] { read_def_dbf(9, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       "read_def_dbf(9)\nr_code=0, fname=, ftype= , fwid=0, \nfdec=0, memo=, line=-1\n"},
      {5, [] { write_dfile_dbf("RATES", 40, 3); },
       "write_dfile_dbf()\nsearch_dfile_dbf(RATES)\nWARNING!  Not unique datafile RATES at line 40\n"},
      {5, [] { read_dfile_dbf(-1, nullptr, nullptr, nullptr); },
       "read_dfile_dbf(-1)\nr_code=1, dbname=RATES   , line=20, priority=2\n"},
      {5, [] { read_dfile_dbf(5, nullptr, nullptr, nullptr); },
       "read_dfile_dbf(5)\nr_code=0, dbname=, line=-1, priority=-1\n"},
      {4, [] { write_df_dbf("RATES", "CUST_ID", 22, 1); }, "write_df_dbf()\n"},
      {5, [] { search_df_dbf("DATAPRIOR", "RATES       2"); },
       "search_df_dbf(RATES       2)\n"},
      {5, [] { read_df_dbf(-1, nullptr, nullptr, nullptr); },
       "read_df_dbf(-1)\nr_code=1, dbname=RATES   , fname=RATE      , priority=2\n"},
      {5, [] { read_df_dbf(7, nullptr, nullptr, nullptr); },
       "read_df_dbf(7)\nr_code=0, dbname=, fname=, priority=-1\n"},
      {4, [] { write_ifile_dbf("RATES", "BY_ID", 0, "CUST_ID", 24, 2); }, "write_ifile_dbf()\n"},
      {5, [] { read_ifile_dbf(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       "read_ifile_dbf(1)\nr_code=1, dbname=RATES   , iname=BY_RATE     , unique=20,\nkey=RATE" +
           blanks(76) + ", line=25, priority=1\n"},
      {5, [] { read_ifile_dbf(4, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       "read_ifile_dbf(4)\nr_code=0, dbname=, iname=, unique=32,\nkey=, line=-1, priority=-1\n"},
      {5, [] { search_ifile_dbf("INDEX_NAME", "RATES   BY_RATE"); },
       "search_ifile_dbf(RATES   BY_RATE)\n"},
      {3, [] { search_ifile_dbf("INDEX_NAME", "RATES   BY_RATE"); }, ""},
      {4, [] { read_ifile_dbf(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       "read_ifile_dbf(1)\n"},
  };
  for (const Case& c : cases) {
    trace = c.level;
    StdoutCapture out;
    c.run();
    std::string lines = out.take();
    // Tracing is switched off once the lines are taken, before the next case sets its own level.
    trace = 0;
    EXPECT_EQ(lines, c.lines);
  }
}

// ---------------------------------------------------------------------------
// What another reader finds in the files.

TEST_F(Records, AnotherReaderFindsExactlyTheRecordsAndKeysWritten) {
  // The names are written against their alphabetical order, so the tags checked below must list
  // the records in another order than the tables do.
  ASSERT_EQ(write_def_dbf("CUST_ID", 'C', 6, 0, nullptr, 4), 1);
  ASSERT_EQ(write_def_dbf("BALANCE", 'N', 10, 2, nullptr, 9), 1);
  ASSERT_EQ(write_def_dbf("AMOUNT", 'N', 8, 1, nullptr, 10), 1);
  ASSERT_EQ(write_dfile_dbf("CUSTOMER", 12, 1), 1);
  ASSERT_EQ(write_dfile_dbf("ACCOUNTS", 20, 2), 1);
  ASSERT_EQ(write_df_dbf("CUSTOMER", "CUST_ID", 14, 1), 1);
  ASSERT_EQ(write_df_dbf("CUSTOMER", "BALANCE", 14, 2), 1);
  ASSERT_EQ(write_df_dbf("ACCOUNTS", "AMOUNT", 22, 1), 1);
  ASSERT_EQ(write_ifile_dbf("CUSTOMER", "CUST_ID", 1, "CUST_ID", 17, 1), 1);
  ASSERT_EQ(write_ifile_dbf("ACCOUNTS", "BY_AMOUNT", 0, "STR(AMOUNT,8,1)", 24, 1), 1);
  close_dbase();

  // FCOM=null stands for a definition written without a comment, and numbers are compared without
  // their leading blanks.
  EXPECT_EQ(table_test::xbase_dump(tmp_file("__FDEF.DBF")),
            "TABLE 3\n"
            "FIELD FNAME C 10 0\nFIELD FTYPE C 1 0\nFIELD FWID N 5 0\nFIELD FDEC N 5 0\n"
            "FIELD FCOM M 10 0\nFIELD LINE N 5 0\n"
            "RECORD 1\nFNAME=CUST_ID   \nFTYPE=C\nFWID=6\nFDEC=0\nFCOM=null\nLINE=4\n"
            "RECORD 2\nFNAME=BALANCE   \nFTYPE=N\nFWID=10\nFDEC=2\nFCOM=null\nLINE=9\n"
            "RECORD 3\nFNAME=AMOUNT    \nFTYPE=N\nFWID=8\nFDEC=1\nFCOM=null\nLINE=10\n");
  EXPECT_EQ(table_test::xbase_dump(tmp_file("__DFILE.DBF")),
            "TABLE 2\nFIELD DNAME C 8 0\nFIELD PRIOR N 5 0\nFIELD LINE N 5 0\n"
            "RECORD 1\nDNAME=CUSTOMER\nPRIOR=1\nLINE=12\n"
            "RECORD 2\nDNAME=ACCOUNTS\nPRIOR=2\nLINE=20\n");
  EXPECT_EQ(table_test::xbase_dump(tmp_file("__DF.DBF")),
            "TABLE 3\nFIELD DNAME C 8 0\nFIELD FNAME C 10 0\nFIELD PRIOR N 5 0\n"
            "RECORD 1\nDNAME=CUSTOMER\nFNAME=CUST_ID   \nPRIOR=1\n"
            "RECORD 2\nDNAME=CUSTOMER\nFNAME=BALANCE   \nPRIOR=2\n"
            "RECORD 3\nDNAME=ACCOUNTS\nFNAME=AMOUNT    \nPRIOR=1\n");
  std::string ifile = table_test::xbase_dump(tmp_file("__IFILE.DBF"));
  EXPECT_NE(ifile.find("RECORD 1\nDNAME=CUSTOMER\nINAME=CUST_ID     \nUNIQUE=T\n"), std::string::npos)
      << ifile;
  EXPECT_NE(ifile.find("INAME=BY_AMOUNT   \nUNIQUE=F\n"), std::string::npos) << ifile;
  EXPECT_NE(ifile.find("KEY=" + padded("STR(AMOUNT,8,1)", 80) + "\nPRIOR=1\nLINE=24\n"),
            std::string::npos)
      << ifile;
  std::string dbf = testing_support::read_file(tmp_file("__IFILE.DBF"));
  const size_t header = 32 + 6 * 32 + 1, unique_at = 1 + 8 + 12;
  // The header, two records of 112 bytes and one closing byte: 225 + 224 + 1 = 450.
  ASSERT_EQ(dbf.size(), header + 2 * 112 + 1);
  EXPECT_EQ(dbf[header + unique_at], 'T');
  EXPECT_EQ(dbf[header + 112 + unique_at], 'F');

  using index_test::Entry;
  // Entries are a key and its record number, in key order. The keys are given here without their
  // trailing blanks; blanks inside a joined key stay.
  EXPECT_EQ(reader_tag(tmp_file("__FDEF.MDX"), "FIELD_NAME", true),
            (std::vector<Entry>{{"AMOUNT", 3}, {"BALANCE", 2}, {"CUST_ID", 1}}));
  EXPECT_EQ(reader_tag(tmp_file("__DFILE.MDX"), "DATAFILE", true),
            (std::vector<Entry>{{"ACCOUNTS", 2}, {"CUSTOMER", 1}}));
  EXPECT_EQ(reader_tag(tmp_file("__DF.MDX"), "DATAFIELD", true),
            (std::vector<Entry>{
                {"ACCOUNTSAMOUNT", 3}, {"CUSTOMERBALANCE", 2}, {"CUSTOMERCUST_ID", 1}}));
  // The two data files each have a priority 1. The name in front keeps their keys apart and groups
  // the fields of one file in priority order.
  EXPECT_EQ(reader_tag(tmp_file("__DF.MDX"), "DATAPRIOR", true),
            (std::vector<Entry>{
                {"ACCOUNTS    1", 3}, {"CUSTOMER    1", 1}, {"CUSTOMER    2", 2}}));
  EXPECT_EQ(reader_tag(tmp_file("__IFILE.MDX"), "INDEX_NAME", true),
            (std::vector<Entry>{{"ACCOUNTSBY_AMOUNT", 2}, {"CUSTOMERCUST_ID", 1}}));
  EXPECT_EQ(reader_tag(tmp_file("__IFILE.MDX"), "INDEX_PRIO", true),
            (std::vector<Entry>{{"ACCOUNTS    1", 2}, {"CUSTOMER    1", 1}}));
}

// Records of a catalogue written by another engine are found; a definition
// written after reading one that has a comment does not take that comment.
TEST_F(Records, RecordsOfAnotherEngineAreFoundAndTheirCommentsStayTheirs) {
  // The tables opened by SetUp are closed before their directory is emptied and filled with the
  // fixture; the engine is then started afresh on the new files.
  close_dbase();
  std::filesystem::remove_all(tmp());
  std::filesystem::create_directory(tmp());
  testing_support::copy_fixture("catalogue-filled", tmp());
  init_dbase();
  ASSERT_TRUE(open_catalogue());
  char fname[kFnameSize], memo[kCommentSize];
  ASSERT_EQ(read_def_dbf(1, fname, nullptr, nullptr, nullptr, memo, nullptr), 1);
  EXPECT_STREQ(memo, "short memo 1");
  // fname still has the blanks of its column, and the search accepts it so; the trimmed form is
  // tried next.
  EXPECT_EQ(search_def_dbf(fname), 1);
  std::string first = fname;
  // Cuts after the last character that is not a blank. For a name of blanks alone the search gives
  // npos, and npos + 1 is 0, so the whole text would go.
  first.erase(first.find_last_not_of(' ') + 1);
  EXPECT_EQ(search_def_dbf(first.c_str()), 1);

  // Written without a comment just after record 1 delivered one. The memo buffer still holds that
  // text, so the last check also shows that the read empties it.
  ASSERT_EQ(write_def_dbf("NEWFIELD", 'C', 8, 0, nullptr, 3), 1);
  ASSERT_EQ(search_def_dbf("NEWFIELD"), 1);
  ASSERT_EQ(read_def_dbf(-1, fname, nullptr, nullptr, nullptr, memo, nullptr), 1);
  EXPECT_EQ(std::string(fname), "NEWFIELD  ");
  EXPECT_STREQ(memo, "");
}

}  // namespace
