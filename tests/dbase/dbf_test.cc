// tests/dbase/dbf_test.cc: the data file as the engine writes and checks it.
// It protects the header bytes other readers depend on, the rule that a
// create never replaces a file and leaves nothing behind when it fails, the
// quiet and the reporting failures of d4open and d4go, and the rule that a
// damaged file is refused, reported and left exactly as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/support/tempdir.h"

namespace {

using table_test::Engine;
using table_test::field;
using table_test::is_one_report;
using table_test::snapshot;
using table_test::StderrCapture;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Appends byte by byte, so zero bytes stay in the string, where building it from a C literal would
// stop at the first one. A value from 0x80 to 0xFF becomes the char with the same bit pattern,
// which is what read_file's strings are compared with.
std::string hex_bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Bytes 1-3 of a header hold the date of the last update; tests that compare
// whole headers blank them out.
std::string without_date(std::string header) {
  // The size test lets a string shorter than a header through: an empty one comes back empty, and
  // one of two bytes has only byte 1 cleared.
  for (int i = 1; i <= 3 && i < static_cast<int>(header.size()); ++i) header[i] = 0;
  return header;
}

// ---------------------------------------------------------------------------
// Header bytes at the documented offsets.

TEST(DbfHeader, TableWithoutMemoMatchesTheDocumentedDump) {
  // The whole file is compared, so a stray byte anywhere fails the test. Its size is 32 for the
  // header, 2 * 32 for the descriptors, 1 for the 0x0D and 1 for the end mark: 98, or 0x62.
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"K", 'C', 6, 0}, {"NAME", 'C', 10, 0}, {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, (dir.path() / "T").c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4close(t), 0);
  // The dump of table T, with byte 28 and the descriptors' byte 31 at 0 (no
  // index file) and the end mark that follows the header of an empty table.
  std::string expected(0x62, '\0');
  // Numbers are stored low byte first. The header length is 0x0061 = 97, up to and including the
  // 0x0D; the record length is 0x0011 = 17, from the delete flag and the widths 6 and 10. The
  // three date bytes stay 0 to match what without_date returns.
  expected.replace(0, 12, hex_bytes({0x03, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x00, 0x11, 0x00}));
  expected[29] = 0x1B;
  // A descriptor takes 32 bytes: the name at its start, the type at offset 11 and the width at
  // offset 16. For the first, at 0x20, that gives 0x2B and 0x30; for the second, at 0x40, it gives
  // 0x4B and 0x50.
  expected.replace(0x20, 1, "K");
  expected[0x2B] = 'C';
  expected[0x30] = 6;
  expected.replace(0x40, 4, "NAME");
  expected[0x4B] = 'C';
  expected[0x50] = 10;
  expected[0x60] = 0x0D;
  expected[0x61] = 0x1A;
  // The date is blanked in a copy by without_date, so the same bytes can still be checked against
  // the clock below.
  std::string got = read_file(dir.file("T.DBF"));
  EXPECT_EQ(without_date(got), expected);

  // Today's date, as year - 1900, month and day.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year already counts from 1900 and is compared as it is, while tm_mon counts from 0 and
  // needs the 1. The casts keep a year byte of 128 or more from turning negative where char is
  // signed.
  EXPECT_EQ(static_cast<uint8_t>(got[1]), local.tm_year);
  EXPECT_EQ(static_cast<uint8_t>(got[2]), local.tm_mon + 1);
  EXPECT_EQ(static_cast<uint8_t>(got[3]), local.tm_mday);
}

// The table is created as "big" and read back as BIG, so the test also holds the engine to
// upper-case file names and to an upper-case name inside the memo header.
TEST(DbfHeader, MemoColumnGivesVersion8BAndAFreshMemoFile) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"CUST_ID", 'C', 6, 0}, {"NOTES", 'M', 10, 0}, {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, (dir.path() / "big").c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4close(t), 0);
  std::string dbf = read_file(dir.file("BIG.DBF"));
  ASSERT_EQ(dbf.size(), 32u + 64 + 1 + 1);
  EXPECT_EQ(static_cast<uint8_t>(dbf[0]), 0x8B);
  EXPECT_EQ(dbf[28], 0);
  // These 18 bytes are the NOTES descriptor from its name through its decimals: the name filled
  // with zeros to 11 bytes, 'M' at offset 11, width 10 at offset 16 and decimals 0 at offset 17.
  EXPECT_EQ(dbf.substr(0x40, 18),
            hex_bytes({0x4e, 0x4f, 0x54, 0x45, 0x53, 0, 0, 0, 0, 0, 0, 0x4d, 0, 0, 0, 0, 0x0a, 0}));
  // The fresh memo file of table BIG: next free block 1, the name, block size 512.
  std::string expected(512, '\0');
  // The name stands at offset 8, filled with blanks to 8 characters. The block size is at offset
  // 20, low byte first: 0x00 0x02 is 512. Next free block 1 means that only block 0, this header,
  // is taken.
  expected.replace(0, 24, hex_bytes({1, 0, 0, 0, 0, 0, 0, 0, 'B', 'I', 'G', ' ', ' ', ' ', ' ', ' ',
                                     0, 0, 0, 0, 0x00, 0x02, 0, 0}));
  EXPECT_EQ(read_file(dir.file("BIG.DBT")), expected);
}

// The record length is 1 + 4 + 10 + 5 + 1 + 8 + 9 = 38, and the header length is 32 + 6 * 32 + 1 =
// 225 = 0xE1.
TEST(DbfHeader, RecordsMatchTheDocumentedLayout) {
  // Table MEMOT: ID C(4), NOTES M, QTY N(5,0), OK L, WHEN D, PRICE F(9,3).
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"ID", 'C', 4, 0},   {"NOTES", 'M', 10, 0}, {"QTY", 'N', 5, 0},
                                 {"OK", 'L', 1, 0},   {"WHEN", 'D', 8, 0},   {"PRICE", 'F', 9, 3},
                                 {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, (dir.path() / "MEMOT").c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  f4assign(field(t, "ID"), "R001");
  f4assign(field(t, "NOTES"), "first memo");
  f4assign_int(field(t, "QTY"), 42);
  f4assign(field(t, "OK"), "T");
  f4assign(field(t, "WHEN"), "20010203");
  ASSERT_EQ(d4append(t), 0);
  // Only ID is assigned for the second record. The blanks expected for its other columns show that
  // d4append does not carry the first record's values over into the next one.
  f4assign(field(t, "ID"), "R002");
  ASSERT_EQ(d4append(t), 0);
  ASSERT_EQ(d4close(t), 0);

  std::string dbf = read_file(dir.file("MEMOT.DBF"));
  EXPECT_EQ(dbf[4], 2);                                   // record count
  EXPECT_EQ(static_cast<uint8_t>(dbf[8]), 0xE1);          // header length
  EXPECT_EQ(dbf[10], 38);                                 // record length
  ASSERT_EQ(dbf.size(), 0xE1u + 2 * 38 + 1);
  // The slice starts one byte before the records, to take in the 0x0D that ends the header. After
  // the blank delete flag and the ID, the memo column holds its block number right-aligned in 10
  // characters, QTY is right-aligned in 5, and the unassigned PRICE is 9 blanks.
  EXPECT_EQ(dbf.substr(0xE0, 0x26 + 1),
            "\x0d R001         1   42T20010203         ");
  // A memo column without a memo is blank, not block 0: 1 flag + 4 characters of ID + 33 blanks
  // make up the 38 bytes.
  EXPECT_EQ(dbf.substr(0xE1 + 38, 38), " R002" + std::string(33, ' '));
  EXPECT_EQ(dbf.back(), 0x1A);
}

// A date of width 3 or a logical of width 2 is written as asked, not forced to a usual width.
// Decimals given for D, L and C are stored as 0. F 20,18 is the tightest fit allowed, since the
// decimals need two more places for a digit and the point.
TEST(DbfHeader, WidthsAreHandedOnAndDecimalsKeptOnlyForNumbers) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"D", 'D', 3, 2}, {"L", 'L', 2, 1}, {"M", 'M', 4, 0},
                                 {"C", 'C', 7, 3}, {"N", 'N', 9, 3}, {"F", 'F', 20, 18},
                                 {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, (dir.path() / "W").c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4close(t), 0);
  std::string dbf = read_file(dir.file("W.DBF"));
  const int widths[] = {3, 2, 4, 7, 9, 20};
  const int decimals[] = {0, 0, 0, 0, 3, 18};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(dbf[32 + 32 * i + 16], widths[i]) << "field " << i + 1;
    EXPECT_EQ(dbf[32 + 32 * i + 17], decimals[i]) << "field " << i + 1;
  }
  // The record length is summed from the widths as given, plus the delete flag: 46.
  EXPECT_EQ(dbf[10], 1 + 3 + 2 + 4 + 7 + 9 + 20);
}

TEST(DbfHeader, AppendsKeepTheEndMarkAndRewriteCountAndDate) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"A", 'C', 3, 0}, {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, (dir.path() / "A").c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4close(t), 0);
  // An old date, to see it rewritten.
  std::string bytes = read_file(dir.file("A.DBF"));
  // Year byte 80 is 1980, so the date cannot equal today's by chance and the later inequality
  // proves a rewrite. The edit is made while the table is closed.
  bytes.replace(1, 3, hex_bytes({80, 1, 1}));
  write_file(dir.file("A.DBF"), bytes);

  t = d4open(&e.code, (dir.path() / "A").c_str());
  ASSERT_NE(t, nullptr);
  const long n = 5000;  // more than one batch of appends
  for (long i = 0; i < n; ++i) {
    f4assign_long(field(t, "A"), i % 1000);
    ASSERT_EQ(d4append(t), 0);
  }
  // Records still in the engine's batch read back too.
  ASSERT_EQ(d4go(t, n), 0);
  // The last value is 4999 % 1000 = 999, which fills the three characters, so no padding is needed
  // in the comparison.
  EXPECT_STREQ(f4str(field(t, "A")), std::to_string((n - 1) % 1000).c_str());
  ASSERT_EQ(d4close(t), 0);

  bytes = read_file(dir.file("A.DBF"));
  // Each record takes 4 bytes, so the size is 65 + 5000 * 4 + 1 = 20066. The single 1 at the end
  // shows that the batches left one end mark, not one after each batch.
  ASSERT_EQ(bytes.size(), 32u + 32 + 1 + n * 4 + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
  EXPECT_NE(bytes.substr(1, 3), hex_bytes({80, 1, 1}));
  // 5000 is 0x1388, stored as 0x88 0x13 0 0. The braces take these long values as int only because
  // n is a compile-time constant; with a run-time n they would not compile.
  EXPECT_EQ(bytes.substr(4, 4), hex_bytes({n & 0xFF, n >> 8, 0, 0}));
  // The first record begins at byte 65, after 32 + 32 + 1 bytes of header. In a C column the
  // number is left-aligned: " 0  " followed by " 1  ".
  EXPECT_EQ(bytes.substr(65, 8), " 0   1  ");
}

TEST(DbfHeader, OpeningAndClosingWithoutAppendsWritesNothing) {
  TempDir dir;
  testing_support::copy_fixture("types", dir.path());
  auto before = snapshot(dir.path());
  Engine e;
  D4DATA* t = d4open(&e.code, (dir.path() / "C_TYPES").c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4go(t, 2000), 0);
  // The result is not looked at. The call is here so that reading a memo, as well as moving to a
  // record, is covered by the comparison of the directory.
  m4str(field(t, "NOTES"));
  ASSERT_EQ(d4close(t), 0);
  EXPECT_EQ(snapshot(dir.path()), before);
}

// ---------------------------------------------------------------------------
// Create: field lists the engine refuses. Nothing may be left behind.

struct BadFields {
  // One refused field list: the label for the trace, the entries, and a part of the report that
  // d4create must print. The entries point to their names and do not own them.
  const char* why;
  std::vector<F4FIELD_INFO> fields;  // the terminating entry is added
  const char* reported;
};

// Makes count fields like f, named F0, F1 and so on, so that no duplicate name is reported first.
// The names live in a static vector that the next call clears, so a result may be used only until
// then.
std::vector<F4FIELD_INFO> many(int count, F4FIELD_INFO f) {
  std::vector<F4FIELD_INFO> out;
  static std::vector<std::string> names;
  names.clear();
  names.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) names.push_back("F" + std::to_string(i));
  // The pointers are taken in a second loop, once the vector of names is full. Taken while it
  // grows, they could be left dangling if the strings moved.
  for (int i = 0; i < count; ++i) {
    f.name = names[static_cast<size_t>(i)].c_str();
    out.push_back(f);
  }
  return out;
}

// Several cases sit just past a limit: 16 fields of 250 plus the delete flag make 4001 bytes, and
// 4 decimals in width 5 would need 4 + 2 = 6 places. Each list has one thing wrong, so the
// reported text shows which rule refused it.
TEST(DbfCreate, RefusesBadFieldListsAndLeavesNoFile) {
  const std::vector<BadFields> cases = {
      {"empty list", {}, "field list is empty"},
      {"width 0", {{"A", 'C', 0, 0}}, "width 0 is below 1"},
      {"negative width", {{"A", 'N', -3, 0}}, "width -3 is below 1"},
      {"C over 254", {{"A", 'C', 255, 0}}, "over 254"},
      {"N over 20", {{"A", 'N', 21, 0}}, "over 20"},
      {"F over 20", {{"A", 'F', 21, 0}}, "over 20"},
      {"negative decimals", {{"A", 'N', 5, -1}}, "decimals -1"},
      {"decimals without room for a digit and the point", {{"A", 'N', 5, 4}}, "4 decimals do not fit width 5"},
      {"record over 4000 bytes", many(16, {nullptr, 'C', 250, 0}), "record length 4001"},
      {"duplicate name after trimming and upper case", {{"AB", 'C', 1, 0}, {"ab  ", 'N', 2, 0}},
       "field name AB appears twice"},
      {"blank name", {{"   ", 'C', 1, 0}}, "empty name"},
      {"name of 11 characters", {{"ABCDEFGHIJK", 'C', 1, 0}}, "longer than 10"},
      {"name starting with a digit", {{"1A", 'C', 1, 0}}, "does not start with a letter"},
      {"name with a hyphen", {{"A-B", 'C', 1, 0}}, "other than a letter"},
      {"unknown type", {{"A", 'X', 1, 0}}, "unknown type 'X'"},
      {"width beyond a byte for a date", {{"A", 'D', 300, 0}}, "over 254"},
  };
  for (const BadFields& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    Engine e;
    std::vector<F4FIELD_INFO> list = c.fields;
    // The null name ends the list for d4create. It is added to a copy here, so the empty case
    // becomes a list of the terminator alone.
    list.push_back({nullptr, 0, 0, 0});
    StderrCapture err;
    EXPECT_EQ(d4create(&e.code, (dir.path() / "BAD").c_str(), list.data(), nullptr), nullptr);
    EXPECT_TRUE(is_one_report(err.take(), c.reported));
    EXPECT_TRUE(table_test::file_names(dir.path()).empty());
  }
}

TEST(DbfCreate, ANullFieldListFails) {
  TempDir dir;
  Engine e;
  StderrCapture err;
  // A null list gives the same report as one that holds only its terminator, so callers need not
  // tell the two apart.
  EXPECT_EQ(d4create(&e.code, (dir.path() / "BAD").c_str(), nullptr, nullptr), nullptr);
  EXPECT_TRUE(is_one_report(err.take(), "field list is empty"));
}

TEST(DbfCreate, AMissingDirectoryFailsWithAReport) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"A", 'C', 1, 0}, {nullptr, 0, 0, 0}};
  StderrCapture err;
  // NO is not made first: the create reports the failure and does not make missing directories on
  // the way.
  EXPECT_EQ(d4create(&e.code, (dir.path() / "NO" / "T").c_str(), fields, nullptr), nullptr);
  EXPECT_TRUE(is_one_report(err.take(), "T.DBF: cannot create"));
}

TEST(DbfCreate, AMemoFileThatCannotBeMadeTakesTheDataFileWithIt) {
  TempDir dir;
  Engine e;
  // With safety on, a name already taken by a file of the table stops the create early. It is off
  // here so that the create goes on to the memo file and fails there.
  e.code.safety = 0;
  // A directory where the memo file should go: it can be neither removed nor
  // replaced by a file.
  std::filesystem::create_directory(dir.path() / "T.DBT");
  const F4FIELD_INFO fields[] = {{"A", 'C', 1, 0}, {"M", 'M', 10, 0}, {nullptr, 0, 0, 0}};
  StderrCapture err;
  EXPECT_EQ(d4create(&e.code, (dir.path() / "T").c_str(), fields, nullptr), nullptr);
  EXPECT_TRUE(is_one_report(err.take(), "T.DBT"));
  // The directory T.DBT still exists, but file_names lists files only. An empty list therefore
  // means that neither T.DBF nor a staged file remains.
  EXPECT_TRUE(table_test::file_names(dir.path()).empty());
}

// The catalogue hands on names read from blank-padded columns, in DOS form.
TEST(DbfCreate, DosPathWithTrailingBlanksMakesAnUpperCaseFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "TMP");
  Engine e;
  const F4FIELD_INFO fields[] = {{"name  ", 'c', 4, 0}, {nullptr, 0, 0, 0}};
  // Three conversions are tried at once: backslashes separate directories, trailing blanks are
  // dropped and the file name is put in upper case. The field above does the same for its
  // blank-padded name and lower-case type.
  std::string dos = dir.path().string() + "\\TMP\\rates   ";
  D4DATA* t = d4create(&e.code, dos.c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(d4field(t, "Name"), nullptr);
  ASSERT_EQ(d4close(t), 0);
  EXPECT_EQ(table_test::file_names(dir.path() / "TMP"), std::vector<std::string>{"RATES.DBF"});
  std::string dbf = read_file((dir.path() / "TMP" / "RATES.DBF").string());
  // The length 5 is given so that the NUL is part of the expected text. It shows that the blanks
  // after "name" were trimmed, not stored.
  EXPECT_EQ(dbf.substr(32, 5), std::string("NAME\0", 5));
  EXPECT_EQ(dbf[32 + 11], 'C');
  // Found again whatever the case of the name asked for.
  t = d4open(&e.code, (dir.path().string() + "\\TMP\\Rates").c_str());
  EXPECT_NE(t, nullptr);
}

// ---------------------------------------------------------------------------
// Safety: a create never replaces a file, whatever the case of its name.

TEST(DbfSafety, AnyExistingFileOfTheTableStopsTheCreate) {
  // The memo column and the tag make the create need all three files, so that each name in the
  // loop below is one it would write.
  const F4FIELD_INFO fields[] = {{"A", 'C', 1, 0}, {"NOTES", 'M', 10, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"A", "A", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  for (const char* existing : {"T.DBF", "T.DBT", "T.MDX", "t.dbf", "t.dbt", "t.mdx", "T.dbf"}) {
    SCOPED_TRACE(existing);
    TempDir dir;
    write_file(dir.file(existing), "old contents");
    auto before = snapshot(dir.path());
    Engine e;
    StderrCapture err;
    EXPECT_EQ(d4create(&e.code, (dir.path() / "T").c_str(), fields, tags), nullptr);
    // The report gives the name as it stands in the directory, such as t.dbf, although the create
    // would write T.DBF. That lets a user find the file in the way.
    EXPECT_TRUE(is_one_report(err.take(), std::string(existing) + ": exists"));
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// Without a memo column or a tag, the create writes T.DBF alone. The old memo and index files are
// neither a reason to refuse nor touched, even though they bear the table's name.
TEST(DbfSafety, FilesTheCreateWouldNotWriteDoNotStopIt) {
  TempDir dir;
  write_file(dir.file("T.DBT"), "old");
  write_file(dir.file("T.MDX"), "old");
  Engine e;
  const F4FIELD_INFO fields[] = {{"A", 'C', 1, 0}, {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, (dir.path() / "T").c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4close(t), 0);
  EXPECT_EQ(read_file(dir.file("T.DBT")), "old");
  EXPECT_EQ(read_file(dir.file("T.MDX")), "old");
}

TEST(DbfSafety, WithSafetyOffACreateReplacesTheOldFiles) {
  TempDir dir;
  write_file(dir.file("t.dbf"), "old");
  write_file(dir.file("T.DBT"), "old");
  Engine e;
  e.code.safety = 0;
  const F4FIELD_INFO fields[] = {{"A", 'C', 1, 0}, {"M", 'M', 10, 0}, {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, (dir.path() / "T").c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4close(t), 0);
  // The old t.dbf must be gone, not just joined by T.DBF: on a file system that tells case apart,
  // both could exist and an open by name would be ambiguous.
  EXPECT_EQ(table_test::file_names(dir.path()), (std::vector<std::string>{"T.DBF", "T.DBT"}));
  EXPECT_EQ(read_file(dir.file("T.DBT")).size(), 512u);
}

// ---------------------------------------------------------------------------
// Open and go: what is quiet and what is reported.

TEST(DbfOpen, AMissingDataFileIsQuietOnlyWithOpenErrorOff) {
  TempDir dir;
  Engine e;
  {
    e.code.open_error = 0;
    StderrCapture err;
    // The result is the same null in both blocks; open_error decides only whether a report is
    // printed.
    EXPECT_EQ(d4open(&e.code, (dir.path() / "NONE").c_str()), nullptr);
    EXPECT_EQ(err.take(), "");
  }
  {
    e.code.open_error = 1;
    StderrCapture err;
    EXPECT_EQ(d4open(&e.code, (dir.path() / "NONE").c_str()), nullptr);
    EXPECT_TRUE(is_one_report(err.take(), "NONE.DBF: no such data file"));
  }
  EXPECT_EQ(e.code.open_tables, nullptr);
}

TEST(DbfGo, PastTheEndIsQuietOnlyWithGoErrorOff) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"A", 'C', 2, 0}, {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, (dir.path() / "G").c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  f4assign(field(t, "A"), "x");
  ASSERT_EQ(d4append(t), 0);
  f4assign(field(t, "A"), "y");
  ASSERT_EQ(d4append(t), 0);

  e.code.go_error = 0;
  // The record just past the end, zero, a negative number and one far beyond the file: valid
  // numbers run from 1 to the record count, here 2.
  for (long recno : {3L, 0L, -1L, 1000000L}) {
    StderrCapture err;
    EXPECT_NE(d4go(t, recno), 0) << recno;
    EXPECT_EQ(err.take(), "") << recno;
  }
  e.code.go_error = 1;
  {
    StderrCapture err;
    EXPECT_NE(d4go(t, 3), 0);
    EXPECT_TRUE(is_one_report(err.take(), "G.DBF: no record 3 (2 records)"));
  }
  // The failed moves leave the table usable. Values come back padded to the column's width, hence
  // the blank after the y.
  ASSERT_EQ(d4go(t, 2), 0);
  EXPECT_STREQ(f4str(field(t, "A")), "y ");
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_STREQ(f4str(field(t, "A")), "x ");
}

TEST(DbfOpen, TheRootListsOpenTablesUntilTheyAreClosed) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"A", 'C', 2, 0}, {nullptr, 0, 0, 0}};
  D4DATA* a = d4create(&e.code, (dir.path() / "A").c_str(), fields, nullptr);
  D4DATA* b = d4create(&e.code, (dir.path() / "B").c_str(), fields, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Each table goes in at the head of the list, so closing b, the head, makes a the head again.
  EXPECT_EQ(e.code.open_tables, b);  // most recent first
  EXPECT_EQ(d4close(b), 0);
  EXPECT_EQ(e.code.open_tables, a);
  f4assign(field(a, "A"), "zz");
  ASSERT_EQ(d4append(a), 0);
  EXPECT_EQ(d4close_all(&e.code), 0);
  EXPECT_EQ(e.code.open_tables, nullptr);
  EXPECT_EQ(d4close_all(&e.code), 0);  // nothing open: nothing happens
  // The append reached the file through d4close_all.
  EXPECT_EQ(read_file(dir.file("A.DBF")).substr(65, 4), " zz\x1a");
}

// Records come from the file a window at a time, the window growing along
// a walk and small after a jump: every pattern of reads must deliver each
// record's own bytes, across window edges, at the file's end and with
// records still waiting in the appends in memory.
TEST(DbfRead, EveryRecordReadsBackWhateverTheOrderOfReads) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"K", 'C', 7, 0}, {"PAD", 'C', 29, 0}, {nullptr, 0, 0, 0}};
  std::string path = (dir.path() / "T").string();
  D4DATA* t = d4create(&e.code, path.c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  constexpr long kRecords = 3000;
  char key[16];
  for (long i = 1; i <= kRecords; ++i) {
    std::snprintf(key, sizeof key, "%07ld", i);
    f4assign(field(t, "K"), key);
    // PAD gets the last four digits of the key. K is 7 characters wide, as is the number, so f4str
    // returns it without padding and check can compare the two directly.
    f4assign(field(t, "PAD"), key + 3);
    ASSERT_EQ(d4append(t), 0);
  }
  ASSERT_EQ(d4close(t), 0);
  // Closing and reopening empties the appends in memory, so the reads that follow have to come
  // from the file.
  t = d4open(&e.code, path.c_str());
  ASSERT_NE(t, nullptr);
  F4FIELD* k = field(t, "K");
  // An ASSERT inside the lambda leaves only the lambda. A failed read is recorded with its record
  // number and the loops go on.
  auto check = [&](long recno) {
    ASSERT_EQ(d4go(t, recno), 0) << recno;
    std::snprintf(key, sizeof key, "%07ld", recno);
    ASSERT_EQ(std::string(f4str(k)), key) << recno;
  };
  for (long i = 1; i <= kRecords; ++i) check(i);           // a walk: the window grows
  for (long i = kRecords; i >= 1; i -= 3) check(i);        // backwards: every read a jump
  // A fixed scramble, so each run makes the same jumps: r stays in 0 to 2999 and r + 1 is a valid
  // record. It begins with 18, then 17 * 1103 + 7 = 18758, which leaves 758, so record 759.
  for (long i = 0, r = 17; i < 2000; ++i, r = (r * 1103 + 7) % kRecords) check(r + 1);
  for (long i = kRecords - 40; i <= kRecords; ++i) check(i);  // onward into the file's end
  check(1);
  check(kRecords);
  // Appends after the reads: the new records are read from the batch, the
  // old ones from the file as before.
  f4assign(k, "NEW");
  ASSERT_EQ(d4append(t), 0);
  // Record 3001 is not yet closed into the file, and the loop after it goes back to 2995 to 3000,
  // so reads switch between the two sources.
  ASSERT_EQ(d4go(t, kRecords + 1), 0);
  EXPECT_EQ(std::string(f4str(k)), "NEW    ");
  for (long i = kRecords - 5; i <= kRecords; ++i) check(i);
  e.code.go_error = 0;
  EXPECT_NE(d4go(t, kRecords + 2), 0);
}

TEST(DbfOpen, AReadOnlyTableReadsButRefusesAppends) {
  TempDir dir;
  testing_support::copy_fixture("types", dir.path());
  std::string dbf = (dir.path() / "C_TYPES.DBF").string();
  std::filesystem::permissions(dbf, std::filesystem::perms::owner_read);
  // Permissions do not stop root; the immutable attribute does, where the
  // file system has it. It is taken off again before the directory goes.
  struct Immutable {
    std::string path;
    bool set = false;
    // Destructors run in reverse order of declaration: the engine goes first, then this takes the
    // attribute off, then the TempDir removes its files. Declared before dir, it would run too
    // late for the removal.
    ~Immutable() {
      if (set) testing_support::run_command("chattr -i " + testing_support::shell_quote(path));
    }
  } immutable{dbf};
  // access gives 0 when the user can still write in spite of the permissions, as root can. Only
  // then is chattr tried, and set records whether there is anything to undo.
  if (::access(dbf.c_str(), W_OK) == 0) {
    immutable.set =
        testing_support::run_command("chattr +i " + testing_support::shell_quote(dbf)).status == 0;
    if (!immutable.set) GTEST_SKIP() << "the file cannot be made read-only for this user";
  }
  Engine e;
  D4DATA* t = d4open(&e.code, (dir.path() / "C_TYPES").c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_STREQ(f4str(field(t, "CODE")), "C1    ");
  // Assigning changes the record in memory only, so it works on a read-only table. The refusal
  // comes from d4append.
  f4assign(field(t, "CODE"), "X");
  StderrCapture err;
  EXPECT_LT(d4append(t), 0);
  EXPECT_TRUE(is_one_report(err.take(), "C_TYPES.DBF: file is read-only"));
  EXPECT_EQ(d4close(t), 0);  // nothing was added, so nothing to write
}

// ---------------------------------------------------------------------------
// Damaged files: refused with a report that names the file; nothing written.

// A table with every type and two records, one with a memo.
void write_good_table(const TempDir& dir) {
  // The tests below patch this table at fixed offsets, so a change to the order or width of its
  // fields moves them all. Only the first record has a memo, which lies in block 1, at byte 512 of
  // GOOD.DBT.
  Engine e;
  const F4FIELD_INFO fields[] = {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"BORN", 'D', 8, 0},
                                 {"OK", 'L', 1, 0},    {"NOTES", 'M', 10, 0}, {"RATE", 'F', 8, 2},
                                 {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, dir.file("GOOD").c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  f4assign(field(t, "NAME"), "first");
  f4assign(field(t, "NOTES"), "a memo");
  ASSERT_EQ(d4append(t), 0);
  f4assign(field(t, "NAME"), "second");
  ASSERT_EQ(d4append(t), 0);
  ASSERT_EQ(d4close(t), 0);
}

// One way to damage the table. apply edits the two files' bytes in memory, or sets drop_dbt to
// have the memo file removed; reported is a part of the one report expected.
struct Damage {
  const char* what;
  void (*apply)(std::string& dbf, std::string& dbt, bool& drop_dbt);
  const char* reported;
};

// Writes v low byte first, as the header stores its lengths. Both at and at + 1 must lie inside
// the string.
void put16(std::string& s, size_t at, int v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// The whole file is 225 + 2 * 43 + 1 = 312 bytes. Lengths are chosen to break one rule each: 6433
// means 200 fields, an allowed number, but passes the end; 8225 means 256 fields, one too many.
// Cutting to 288 bytes leaves the second record 23 short of 311.
TEST(DbfDamage, DamagedFilesAreRefusedReportedAndLeftAlone) {
  // GOOD: H = 32 + 6 * 32 + 1 = 225, R = 1 + 10 + 5 + 8 + 1 + 10 + 8 = 43.
  const std::vector<Damage> damages = {
      {"file shorter than a header", [](std::string& d, std::string&, bool&) { d.resize(20); },
       "too few for a data file header"},
      {"header cut inside the descriptors",
       [](std::string& d, std::string&, bool&) { d.resize(100); }, "passes the end of the file"},
      {"unknown version", [](std::string& d, std::string&, bool&) { d[0] = 0x05; },
       "unknown version byte 0x05"},
      {"header length not whole descriptors",
       [](std::string& d, std::string&, bool&) { put16(d, 8, 226); }, "does not hold whole field"},
      {"header length far past the file",
       [](std::string& d, std::string&, bool&) { put16(d, 8, 32 * 200 + 33); },
       "passes the end of the file"},
      {"header length over 255 fields",
       [](std::string& d, std::string&, bool&) { put16(d, 8, 32 * 256 + 33); },
       "more than 255"},
      {"no 0x0D after the descriptors", [](std::string& d, std::string&, bool&) { d[224] = ' '; },
       "no 0x0D"},
      {"descriptors end early",
       [](std::string& d, std::string&, bool&) { d[32 + 5 * 32] = 0x0D; }, "descriptors end before"},
      {"zero fields",
       [](std::string& d, std::string&, bool&) {
         // 33 is a header with no descriptors, and the 0x0D is put at byte 32 to agree with it, so
         // the lack of fields is what remains to be refused.
         put16(d, 8, 33);
         d[32] = 0x0D;
       },
       "leaves no room for a field"},
      {"record length disagrees",
       [](std::string& d, std::string&, bool&) { put16(d, 10, 44); },
       "record length 44 disagrees with fields (43)"},
      {"unknown type", [](std::string& d, std::string&, bool&) { d[32 + 11] = 'X'; },
       "unknown type 'X'"},
      {"zero width",
       [](std::string& d, std::string&, bool&) { d[32 + 32 + 16] = 0; }, "QTY has width 0"},
      {"name without its NUL",
       [](std::string& d, std::string&, bool&) { d.replace(32, 11, "ABCDEFGHIJK"); },
       "not NUL-terminated"},
      {"empty name", [](std::string& d, std::string&, bool&) { d[32] = 0; }, "field 1 has an empty name"},
      {"name with a control byte", [](std::string& d, std::string&, bool&) { d[33] = 0x07; },
       "byte 0x07"},
      {"duplicate name",
       [](std::string& d, std::string&, bool&) { d.replace(64, 4, std::string("NAME", 4)); },
       "NAME appears twice"},
      {"short last record",
       [](std::string& d, std::string&, bool&) { d.resize(225 + 43 + 20); },
       "2 records of 43 bytes need 311 bytes, the file has 288"},
      {"record count beyond the file",
       [](std::string& d, std::string&, bool&) { d[4] = 3; }, "3 records of 43 bytes"},
      {"memo file missing", [](std::string&, std::string&, bool& drop) { drop = true; },
       "GOOD.DBT: memo file missing"},
      {"memo file missing, version says memo and no memo column",
       [](std::string& d, std::string&, bool& drop) {
         drop = true;
         // This turns NOTES, the fifth field, into a C column of the same width, so the record
         // length still agrees. The version byte 0x8B alone then calls for the memo file.
         d[32 + 4 * 32 + 11] = 'C';
       },
       "memo file missing"},
      {"memo header cut short", [](std::string&, std::string& m, bool&) { m.resize(10); },
       "too few for a memo file header"},
      {"memo block size 0", [](std::string&, std::string& m, bool&) { put16(m, 20, 0); },
       "block size 0"},
      {"memo block size not a multiple of 512",
       [](std::string&, std::string& m, bool&) { put16(m, 20, 100); }, "block size 100"},
      {"memo next free block 0",
       [](std::string&, std::string& m, bool&) { m.replace(0, 4, std::string(4, '\0')); },
       "next free block 0"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    TempDir dir;
    write_good_table(dir);
    std::string dbf = read_file(dir.file("GOOD.DBF"));
    std::string dbt = read_file(dir.file("GOOD.DBT"));
    bool drop_dbt = false;
    damage.apply(dbf, dbt, drop_dbt);
    write_file(dir.file("GOOD.DBF"), dbf);
    if (drop_dbt)
      std::filesystem::remove(dir.file("GOOD.DBT"));
    else
      write_file(dir.file("GOOD.DBT"), dbt);
    // Taken after the damage is written, so the comparison shows that the refused open itself
    // changed nothing.
    auto before = snapshot(dir.path());

    Engine e;
    StderrCapture err;
    EXPECT_EQ(d4open(&e.code, dir.file("GOOD").c_str()), nullptr);
    std::string report = err.take();
    EXPECT_TRUE(is_one_report(report, damage.reported));
    // The text stops before the last letter so that it fits both GOOD.DBF and GOOD.DBT, whichever
    // file the damage is in.
    EXPECT_TRUE(is_one_report(report, "GOOD.DB"));  // names the file
    EXPECT_EQ(e.code.open_tables, nullptr);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// The control for the test above: since the table opens when left as written, the refusals there
// come from the damage and not from write_good_table.
TEST(DbfDamage, TheUndamagedTableOpens) {
  TempDir dir;
  write_good_table(dir);
  Engine e;
  D4DATA* t = d4open(&e.code, dir.file("GOOD").c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_STREQ(m4str(field(t, "NOTES")), "a memo");
}

// A data file that says it has a production index is not opened without it:
// appends would leave the index behind. With auto_open off the index is not
// wanted and the table opens.
TEST(DbfDamage, AProductionIndexFlagNeedsTheIndexFile) {
  TempDir dir;
  write_good_table(dir);
  std::string dbf = read_file(dir.file("GOOD.DBF"));
  // Byte 28 is the flag for a production index. It is set by hand, as the table was created
  // without tags and has no GOOD.MDX.
  dbf[28] = 1;
  write_file(dir.file("GOOD.DBF"), dbf);
  auto before = snapshot(dir.path());
  Engine e;
  {
    StderrCapture err;
    EXPECT_EQ(d4open(&e.code, dir.file("GOOD").c_str()), nullptr);
    EXPECT_TRUE(is_one_report(err.take(), "GOOD.MDX: production index missing"));
  }
  EXPECT_EQ(snapshot(dir.path()), before);
  e.code.auto_open = 0;
  D4DATA* t = d4open(&e.code, dir.file("GOOD").c_str());
  ASSERT_NE(t, nullptr);
  // With auto_open off no index is attached, so looking up a tag gives null although the header
  // flag is still set.
  EXPECT_EQ(d4tag(t, "ANY"), nullptr);
}

// Memo pointers and memo blocks that do not hold together: m4str gives ""
// and a report; the table stays usable.
TEST(DbtDamage, BadMemoPointersReadAsEmptyWithAReport) {
  // A case damages either the pointer in the data file or the block in the memo file. An empty
  // column leaves the pointer as written, and a null apply leaves the memo file as it is.
  struct Case {
    const char* what;
    std::string column;         // the memo column's 10 bytes, or empty
    void (*apply)(std::string& dbt);
    const char* reported;
  };
  // The memo begins at byte 512 with its header, whose length field is at offset 4, low byte
  // first: 00 10 00 00 is 4096. The pointer with a NUL is built with its length, 10, or the string
  // would end at the NUL.
  const std::vector<Case> cases = {
      {"letters", "      abc ", nullptr, "memo pointer \"      abc \" is not a block number"},
      {"block 0", "         0", nullptr, "is not a block number"},
      {"a NUL byte", std::string("   1\0     ", 10), nullptr, "\\x00"},
      {"beyond the file", "      9999", nullptr, "memo at block 9999 lies past the end"},
      {"no memo header", "", [](std::string& m) { m[512] = 'x'; },
       "does not start with a memo header"},
      {"length below 8", "", [](std::string& m) { m[512 + 4] = 3; }, "length 3 is below 8"},
      {"length past the end", "",
       [](std::string& m) { m.replace(512 + 4, 4, std::string("\x00\x10\x00\x00", 4)); },
       "length 4096 passes the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_good_table(dir);
    // NOTES lies at record offset 1 + 10 + 5 + 8 + 1 = 25.
    std::string dbf = read_file(dir.file("GOOD.DBF"));
    // The first record starts at 225, so its memo column is at 250. Exactly 10 bytes are
    // exchanged, which keeps the file's size and the other columns in place.
    if (!c.column.empty()) dbf.replace(225 + 25, 10, c.column);
    write_file(dir.file("GOOD.DBF"), dbf);
    std::string dbt = read_file(dir.file("GOOD.DBT"));
    if (c.apply != nullptr) c.apply(dbt);
    write_file(dir.file("GOOD.DBT"), dbt);

    Engine e;
    D4DATA* t = d4open(&e.code, dir.file("GOOD").c_str());
    // The open succeeds in each case: a bad memo pointer or block is found when the memo is read,
    // not before.
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(d4go(t, 1), 0);
    StderrCapture err;
    EXPECT_STREQ(m4str(field(t, "NOTES")), "");
    EXPECT_TRUE(is_one_report(err.take(), c.reported));
    ASSERT_EQ(d4go(t, 2), 0);
    EXPECT_STREQ(f4str(field(t, "NAME")), "second    ");
  }
}

}  // namespace
