// tests/dbase/values_test.cc: what the f4 calls write into a column and read
// out of it, checked on real files after a close and a fresh open: text cut
// or blank-padded, numbers right-aligned with their decimals and rounded,
// asterisks for numbers too wide and their reading as 0, the bytes the
// catalogue stores in a logical column, and memos of every size, including
// the memos of files another engine wrote with 1024-byte blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/support/tempdir.h"

namespace {

using table_test::Engine;
using table_test::field;
using table_test::is_one_report;
using table_test::StderrCapture;
using testing_support::read_file;
using testing_support::TempDir;

// The same array creates the table and drives the checks that walk the columns, so the entry with
// a null name must stay last: both loops stop on it. The widths add up to 70, and the deletion
// flag makes a record 71 bytes.
const F4FIELD_INFO kColumns[] = {
    {"C5", 'C', 5, 0},   {"N5", 'N', 5, 0},     {"N82", 'N', 8, 2},  {"F93", 'F', 9, 3},
    {"N1", 'N', 1, 0},   {"N20", 'N', 20, 0},   {"D", 'D', 8, 0},    {"L", 'L', 1, 0},
    {"L3", 'L', 3, 0},   {"M", 'M', 10, 0},     {nullptr, 0, 0, 0}};

// One case becomes one record, so a case's position in the list, counted from 1, is its record
// number.
struct ValueCase {
  const char* column;
  std::function<void(F4FIELD*)> assign;
  // It must be exactly as long as the column is wide, because its size decides how many bytes are
  // compared.
  std::string stored;  // the column's bytes after the assignment
  long number;         // f4long of the column
};

// The lambda keeps the pointer, not a copy of the text, so the argument must outlive the case.
// String literals do.
std::function<void(F4FIELD*)> text(const char* s) {
  return [s](F4FIELD* f) { f4assign(f, s); };
}
std::function<void(F4FIELD*)> integer(long v) {
  return [v](F4FIELD* f) { f4assign_long(f, v); };
}
std::function<void(F4FIELD*)> small(int v) {
  return [v](F4FIELD* f) { f4assign_int(f, v); };
}
// Goes through f4assign_char, which can store a zero byte. The text helper cannot, since a NUL
// ends its string.
std::function<void(F4FIELD*)> byte(int c) {
  return [c](F4FIELD* f) { f4assign_char(f, c); };
}

// All records are written first and checked only after a close and a reopen, so the expected bytes
// have been through the file and are not leftovers in the buffer.
TEST(Values, EachAssignmentStoresTheDocumentedBytesAndReadsBack) {
  // Storing rounds half away from zero, while f4long drops the decimals: 12.5 goes into N5 as 13,
  // but 2.675 in N82 is stored as 2.68 and read as 2. Width is judged after rounding: 99999.995
  // becomes 100000.00, nine characters for eight places, hence asterisks. A minus sign takes a
  // place too, so -9999 fits N5 and -10000 does not. A negative that rounds to zero loses its
  // sign.
  const std::vector<ValueCase> cases = {
      // Character: left-aligned, blank-padded, cut.
      {"C5", text("abc"), "abc  ", 0},
      {"C5", text("abcdefgh"), "abcde", 0},
      {"C5", text(""), "     ", 0},
      {"C5", text("  x"), "  x  ", 0},
      {"C5", integer(-12), "-12  ", -12},
      {"C5", byte('Q'), "Q    ", 0},
      // Numbers: right-aligned, with the column's decimals.
      {"N5", small(42), "   42", 42},
      {"N5", small(0), "    0", 0},
      {"N5", small(-42), "  -42", -42},
      {"N5", integer(99999), "99999", 99999},
      {"N5", integer(100000), "*****", 0},
      {"N5", integer(-9999), "-9999", -9999},
      {"N5", integer(-10000), "*****", 0},
      {"N1", integer(7), "7", 7},
      {"N1", integer(-1), "*", 0},
      {"N20", integer(LONG_MIN), "-9223372036854775808", LONG_MIN},
      {"N20", integer(LONG_MAX), " 9223372036854775807", LONG_MAX},
      {"N20", text("99999999999999999999"), "99999999999999999999", LONG_MAX},
      {"N82", integer(5), "    5.00", 5},
      {"N82", integer(-928), " -928.00", -928},
      {"N82", integer(1000000), "********", 0},
      {"N82", text("-928.04"), " -928.04", -928},
      {"N82", text("  12.7  "), "   12.70", 12},
      {"N82", text("2.675"), "    2.68", 2},  // decimal rounding, not binary
      {"N82", text("2.674999"), "    2.67", 2},
      {"N82", text("-0.005"), "   -0.01", 0},
      {"N82", text("-0.004"), "    0.00", 0},
      {"N82", text("99999.994"), "99999.99", 99999},
      {"N82", text("99999.995"), "********", 0},
      {"N82", text("+3"), "    3.00", 3},
      {"N82", text(".5"), "    0.50", 0},
      {"N82", text("12abc"), "   12.00", 12},
      {"N82", text("abc"), "    0.00", 0},
      {"N82", text("   "), "        ", 0},
      {"N5", text("12.5"), "   13", 13},
      {"N5", text("-12.5"), "  -13", -13},
      {"N5", text("-0.4"), "    0", 0},
      {"F93", text("-2.5"), "   -2.500", -2},
      {"F93", text("123456.7891"), "*********", 0},
      {"F93", integer(12345), "12345.000", 12345},
      // Dates: the YYYYMMDD text.
      {"D", text("20010203"), "20010203", 20010203},
      {"D", text(""), "        ", 0},
      // Logical: the first character; the catalogue's bytes 20 and 0.
      {"L", text("T"), "T", 0},
      {"L", text("false"), "f", 0},
      {"L", text(""), " ", 0},
      {"L", byte(20), "\x14", 0},
      {"L", byte(0), std::string(1, '\0'), 0},
      {"L3", text("Yes"), "Y  ", 0},
      {"L3", byte('F'), "F  ", 0},
  };
  TempDir dir;
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("V").c_str(), kColumns, nullptr);
  ASSERT_NE(t, nullptr);
  for (const ValueCase& c : cases) {
    // Only one column is set per record. The others are blank because d4append leaves a blank
    // buffer behind, and the check of the other columns relies on that.
    c.assign(field(t, c.column));
    ASSERT_EQ(d4append(t), 0);
  }
  ASSERT_EQ(d4close(t), 0);

  t = d4open(&e.code, dir.file("V").c_str());
  ASSERT_NE(t, nullptr);
  for (size_t i = 0; i < cases.size(); ++i) {
    const ValueCase& c = cases[i];
    SCOPED_TRACE(std::string(c.column) + " case " + std::to_string(i + 1) + ", stored [" +
                 c.stored + "]");
    ASSERT_EQ(d4go(t, static_cast<long>(i + 1)), 0);
    F4FIELD* f = field(t, c.column);
    // The explicit length lets the comparison include a stored zero byte, where a plain C string
    // would end early.
    EXPECT_EQ(std::string(f4str(f), c.stored.size()), c.stored);
    // f4str must end right after the column's width, so strlen gives the width. The case that
    // stores a zero byte is the exception: its text ends at that byte, and the expected length is
    // 0.
    EXPECT_EQ(std::strlen(f4str(f)), c.stored.find('\0') == std::string::npos ? c.stored.size()
                                                                               : c.stored.find('\0'));
    EXPECT_EQ(f4long(f), c.number);
    // f4int saturates instead of wrapping: the N20 cases holding LONG_MAX and LONG_MIN must read
    // as INT_MAX and INT_MIN.
    EXPECT_EQ(f4int(f), static_cast<int>(std::clamp<long>(c.number, INT_MIN, INT_MAX)));
    EXPECT_EQ(f4char(f), static_cast<unsigned char>(c.stored[0]));
    // Every other column of the record stayed blank.
    for (const F4FIELD_INFO* other = kColumns; other->name != nullptr; ++other) {
      if (std::string(other->name) == c.column) continue;
      EXPECT_EQ(std::string(f4str(field(t, other->name))), std::string(other->len, ' '))
          << other->name;
    }
    // The buffer whole holds the flag, then each column as f4str reads it.
    ASSERT_NE(d4record(t), nullptr);
    // Copied by width rather than as a C string, because a record may contain a zero byte.
    const std::string record(d4record(t), static_cast<size_t>(d4record_width(t)));
    EXPECT_EQ(record[0], ' ');
    // Offset 0 is the deletion flag, so the first column starts at 1.
    size_t at = 1;
    for (const F4FIELD_INFO* each = kColumns; each->name != nullptr; ++each) {
      const size_t len = static_cast<size_t>(each->len);
      EXPECT_EQ(record.substr(at, len), std::string(f4str(field(t, each->name)), len)) << each->name;
      at += len;
    }
    // The column widths and the flag must account for the whole record, with no gap between
    // columns and no bytes after the last.
    EXPECT_EQ(at, record.size());
  }
}

TEST(Values, TheBufferIsBlankAfterOpenCreateAndAppendAndGoLoadsIt) {
  TempDir dir;
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("B").c_str(), kColumns, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(f4str(field(t, "C5")), "     ");
  f4assign(field(t, "C5"), "one");
  f4assign_int(field(t, "N5"), 1);
  ASSERT_EQ(d4append(t), 0);
  EXPECT_STREQ(f4str(field(t, "C5")), "     ");
  EXPECT_STREQ(f4str(field(t, "N5")), "     ");
  f4assign(field(t, "C5"), "two");
  ASSERT_EQ(d4append(t), 0);
  // d4go replaces the whole buffer, assigned columns included.
  f4assign(field(t, "N82"), "1");
  // Record 1 never had N82 set, so the "1" assigned just before must be gone afterwards.
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_STREQ(f4str(field(t, "N82")), "        ");
  EXPECT_STREQ(f4str(field(t, "C5")), "one  ");
  // An append after a d4go appends the buffer and leaves record 1 alone.
  f4assign(field(t, "C5"), "three");
  ASSERT_EQ(d4append(t), 0);
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_STREQ(f4str(field(t, "C5")), "one  ");
  ASSERT_EQ(d4go(t, 3), 0);
  EXPECT_STREQ(f4str(field(t, "C5")), "three");
  EXPECT_EQ(f4long(field(t, "N5")), 1);  // loaded from record 1, appended with it
  // d4record sees the buffer as it is now: an assignment, a deletion.
  f4assign(field(t, "C5"), "four");
  // The current record is 3. The deletion writes the whole buffer, so the pending "four" is stored
  // along with the flag, as the last check of this test shows.
  ASSERT_EQ(d4delete(t), 0);
  // Six bytes are the flag and the five of C5, the first column.
  EXPECT_EQ(std::string(d4record(t), 6), "*four ");
  // Moving to another record replaces the buffer, so the later return to record 3 has to load what
  // was stored.
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_EQ(std::string(d4record(t), 6), " one  ");
  ASSERT_EQ(d4go(t, 3), 0);
  EXPECT_EQ(std::string(d4record(t), 6), "*four ");
}

// With a null handle, text readers return an empty string and number readers 0, while append, go
// and seek return a failure code, so callers can pass on a failed lookup without a check of their
// own.
TEST(Values, NullHandlesAreHarmless) {
  f4assign(nullptr, "x");
  f4assign_char(nullptr, 'x');
  f4assign_int(nullptr, 1);
  f4assign_long(nullptr, 1);
  EXPECT_STREQ(f4str(nullptr), "");
  EXPECT_EQ(d4record(nullptr), nullptr);
  EXPECT_EQ(d4record_width(nullptr), 0);
  EXPECT_STREQ(m4str(nullptr), "");
  EXPECT_EQ(f4char(nullptr), 0);
  EXPECT_EQ(f4long(nullptr), 0);
  EXPECT_EQ(d4field(nullptr, "A"), nullptr);
  EXPECT_LT(d4append(nullptr), 0);
  EXPECT_NE(d4go(nullptr, 1), 0);
  EXPECT_EQ(d4tag(nullptr, "A"), nullptr);
  EXPECT_NE(d4seek(nullptr, "A"), 0);
  TempDir dir;
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("N").c_str(), kColumns, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(d4field(t, "NOPE"), nullptr);
  // Null text on a valid column counts as empty text, and the column stays blank.
  f4assign(field(t, "C5"), nullptr);
  EXPECT_STREQ(f4str(field(t, "C5")), "     ");
}

// ---------------------------------------------------------------------------
// Memos.

TEST(Memo, MemosOfEverySizeRoundTripAndTakeWholeBlocks) {
  std::string binary;
  // Zero is left out because the memo is handed over as a C string and would be cut there.
  for (int b = 1; b < 256; ++b) binary += static_cast<char>(b);
  const std::vector<std::string> memos = {
      "short memo text",
      std::string(504, 'a'),   // header and text fill one block exactly
      std::string(505, 'b'),   // one byte into a second block
      std::string(7000, 'c'),  // blocks 1-14 in the documented example
      "two\r\nlines\x1a with an end-of-file byte inside",
      binary,
      "   blanks around   ",
  };
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"ID", 'N', 3, 0}, {"NOTES", 'M', 10, 0}, {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, dir.file("MEMO").c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  for (size_t i = 0; i < memos.size(); ++i) {
    f4assign_long(field(t, "ID"), static_cast<long>(i));
    f4assign(field(t, "NOTES"), memos[i].c_str());
    ASSERT_EQ(d4append(t), 0);
  }
  f4assign(field(t, "NOTES"), "");  // empty text: no memo
  ASSERT_EQ(d4append(t), 0);
  ASSERT_EQ(d4close(t), 0);

  t = d4open(&e.code, dir.file("MEMO").c_str());
  ASSERT_NE(t, nullptr);
  // Block 0 is the file's header, so the first memo starts at block 1.
  uint32_t expected_block = 1;
  for (size_t i = 0; i < memos.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(d4go(t, static_cast<long>(i + 1)), 0);
    // The column itself holds only the number of the memo's first block. The text is reached
    // through m4str.
    EXPECT_EQ(f4long(field(t, "NOTES")), expected_block);
    EXPECT_EQ(m4str(field(t, "NOTES")), memos[i]);
    // Eight bytes of memo header are added and the sum is rounded up to 512-byte blocks: 504
    // characters give 1023 / 512 = 1, 505 give 1024 / 512 = 2, and 7000 give 7519 / 512 = 14.
    expected_block += static_cast<uint32_t>((memos[i].size() + 8 + 511) / 512);
  }
  ASSERT_EQ(d4go(t, static_cast<long>(memos.size() + 1)), 0);
  EXPECT_STREQ(f4str(field(t, "NOTES")), "          ");
  EXPECT_STREQ(m4str(field(t, "NOTES")), "");
  ASSERT_EQ(d4close(t), 0);

  std::string dbt = read_file(dir.file("MEMO.DBT"));
  // The seven memos take 21 blocks and the header one, so the file is 22 blocks long. The empty
  // text added none.
  EXPECT_EQ(dbt.size(), expected_block * 512u);
  // The header starts with the next free block, low byte first.
  EXPECT_EQ(static_cast<uint8_t>(dbt[0]) | static_cast<uint8_t>(dbt[1]) << 8, expected_block);
  // The first memo, byte for byte: marker, offset 8, length 15 + 8, text, NULs.
  EXPECT_EQ(dbt.substr(512, 32), std::string("\xff\xff\x08\x00\x17\x00\x00\x00short memo text", 23) +
                                     std::string(9, '\0'));
}

TEST(Memo, TheDocumentedSevenThousandByteExample) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"NOTES", 'M', 10, 0}, {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, dir.file("BIG").c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  for (const std::string& memo : {std::string(7000, 'x'), std::string("short memo text"),
                                  std::string("third")}) {
    f4assign(field(t, "NOTES"), memo.c_str());
    ASSERT_EQ(d4append(t), 0);
  }
  ASSERT_EQ(d4close(t), 0);
  std::string dbt = read_file(dir.file("BIG.DBT"));
  // The long memo takes blocks 1-14 and the two short ones 15 and 16. The next free block is
  // therefore 17, hex 11 in the header, and 17 * 512 = 8704.
  EXPECT_EQ(dbt.size(), 8704u);
  EXPECT_EQ(dbt.substr(0, 4), std::string("\x11\x00\x00\x00", 4));
  // The length field counts the eight header bytes: 7000 + 8 = 7008, hex 1B60, stored low byte
  // first.
  EXPECT_EQ(dbt.substr(512, 8), std::string("\xff\xff\x08\x00\x60\x1b\x00\x00", 8));
  // Offset 0x1e00 is 7680, the start of block 15.
  EXPECT_EQ(dbt.substr(0x1e00, 32), std::string("\xff\xff\x08\x00\x17\x00\x00\x00short memo text", 23) +
                                        std::string(9, '\0'));
  std::string dbf = read_file(dir.file("BIG.DBF"));
  // The table header is 32 bytes, plus 32 for the single column and 1 for the terminator, so
  // records start at 65. Each is 11 bytes long: the flag and ten for the block number.
  EXPECT_EQ(dbf.substr(65, 11), "          1");
  EXPECT_EQ(dbf.substr(76, 11), "         15");
  EXPECT_EQ(dbf.substr(87, 11), "         16");
}

TEST(Memo, ANarrowMemoColumnRefusesABlockItCannotHold) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"NOTES", 'M', 1, 0}, {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, dir.file("NARROW").c_str(), fields, nullptr);
  ASSERT_NE(t, nullptr);
  // 4600 characters and the 8-byte header fill exactly nine blocks, so the next memo would need
  // block 10, whose two digits do not fit a width of 1.
  f4assign(field(t, "NOTES"), std::string(9 * 512 - 8, 'x').c_str());  // blocks 1-9
  ASSERT_EQ(d4append(t), 0);
  StderrCapture err;
  f4assign(field(t, "NOTES"), "does not fit");
  EXPECT_TRUE(is_one_report(err.take(), "memo block 10 does not fit column NOTES of width 1"));
  EXPECT_STREQ(f4str(field(t, "NOTES")), " ");
  ASSERT_EQ(d4close(t), 0);
  // The header block and the nine of the first memo.
  EXPECT_EQ(read_file(dir.file("NARROW.DBT")).size(), 10u * 512);  // nothing written for it
}

// A memo file whose header points inside its data, or far past its end: a new
// memo still goes to the end of the file, so nothing written is overwritten
// and no gap opens.
TEST(Memo, NewMemosGoToTheEndOfTheFileWhateverTheHeaderSays) {
  // Blocks 1 and 2 belong to the first memo and 1000000 lies far beyond the file. The right answer
  // is 3 in each case.
  for (uint32_t stated : {1u, 2u, 1000000u}) {
    SCOPED_TRACE(stated);
    TempDir dir;
    Engine e;
    const F4FIELD_INFO fields[] = {{"NOTES", 'M', 10, 0}, {nullptr, 0, 0, 0}};
    D4DATA* t = d4create(&e.code, dir.file("M").c_str(), fields, nullptr);
    ASSERT_NE(t, nullptr);
    f4assign(field(t, "NOTES"), std::string(600, 'a').c_str());  // blocks 1-2
    ASSERT_EQ(d4append(t), 0);
    ASSERT_EQ(d4close(t), 0);
    std::string dbt = read_file(dir.file("M.DBT"));
    ASSERT_EQ(dbt.size(), 3u * 512);
    // Replaces the four-byte next-free-block number, low byte first, while the table is closed.
    for (int i = 0; i < 4; ++i) dbt[i] = static_cast<char>((stated >> (8 * i)) & 0xFF);
    testing_support::write_file(dir.file("M.DBT"), dbt);

    t = d4open(&e.code, dir.file("M").c_str());
    ASSERT_NE(t, nullptr);
    f4assign(field(t, "NOTES"), "second");
    // The block is chosen at the assignment, before the record is appended.
    EXPECT_STREQ(f4str(field(t, "NOTES")), "         3");
    ASSERT_EQ(d4append(t), 0);
    ASSERT_EQ(d4go(t, 1), 0);
    EXPECT_EQ(m4str(field(t, "NOTES")), std::string(600, 'a'));
    ASSERT_EQ(d4go(t, 2), 0);
    EXPECT_STREQ(m4str(field(t, "NOTES")), "second");
    ASSERT_EQ(d4close(t), 0);
    dbt = read_file(dir.file("M.DBT"));
    EXPECT_EQ(dbt.size(), 4u * 512);
    // Writing the memo also puts the header right: it now names block 4, the new end of the file.
    EXPECT_EQ(dbt.substr(0, 4), std::string("\x04\x00\x00\x00", 4));
  }
}

// ---------------------------------------------------------------------------
// Files another engine wrote.

TEST(Fixtures, KnownValuesOfTheTypesTable) {
  TempDir dir;
  testing_support::copy_fixture("types", dir.path());
  Engine e;
  D4DATA* t = d4open(&e.code, (dir.path() / "C_TYPES").c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->dbf->production_index());
  EXPECT_EQ(t->dbt->block_size(), 1024u);
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_STREQ(f4str(field(t, "CODE")), "C1    ");
  EXPECT_STREQ(f4str(field(t, "NAME")), "ROZUQILOMIZUB       ");
  EXPECT_STREQ(f4str(field(t, "AMOUNT")), "  12089.64");
  // The decimals are cut, not rounded: 12089.64 reads as 12089.
  EXPECT_EQ(f4long(field(t, "AMOUNT")), 12089);
  EXPECT_EQ(f4int(field(t, "QTY")), 406);
  EXPECT_STREQ(f4str(field(t, "BORN")), "20910121");
  EXPECT_EQ(f4char(field(t, "ACTIVE")), 'T');
  EXPECT_STREQ(m4str(field(t, "NOTES")), "short memo 1");
  ASSERT_EQ(d4go(t, 2), 0);
  EXPECT_STREQ(m4str(field(t, "NOTES")), "two\r\nlines 2");
  ASSERT_EQ(d4go(t, 3), 0);
  EXPECT_EQ(f4long(field(t, "QTY")), -523);
  {
    StderrCapture err;
    // The table has 2000 records, so this is the first number past the end.
    EXPECT_NE(d4go(t, 2001), 0);
    EXPECT_TRUE(is_one_report(err.take(), "C_TYPES.DBF: no record 2001 (2000 records)"));
  }
  ASSERT_EQ(t->dbf->fields().size(), 7u);
  EXPECT_EQ(t->dbf->fields()[2].name, "AMOUNT");
  // The flag takes 1 byte, CODE 6 and NAME 20, so the third column starts at 27.
  EXPECT_EQ(t->dbf->fields()[2].offset, 27);
  EXPECT_EQ(t->dbf->fields()[2].dec, 2);
}

TEST(Fixtures, TheEmptyCatalogueOpensAndAcceptsAppends) {
  TempDir dir;
  testing_support::copy_fixture("catalogue-empty", dir.path());
  Engine e;
  e.code.go_error = 0;  // as the catalogue runs
  D4DATA* t = d4open(&e.code, (dir.path() / "__IFILE").c_str());
  ASSERT_NE(t, nullptr);
  // The table has no records yet, so even record 1 cannot be reached.
  EXPECT_NE(d4go(t, 1), 0);
  f4assign(field(t, "DNAME"), "CUSTOMER");
  f4assign(field(t, "INAME"), "CUST_ID");
  f4assign_char(field(t, "UNIQUE"), 20);
  f4assign(field(t, "KEY"), "CUST_ID");
  f4assign_int(field(t, "PRIOR"), 1);
  f4assign_long(field(t, "LINE"), 123456);  // six digits: asterisks, read as 0
  ASSERT_EQ(d4append(t), 0);
  ASSERT_EQ(d4close(t), 0);
  // The fixture's empty file had no end mark; the engine's append adds one.
  std::string dbf = read_file((dir.path() / "__IFILE.DBF").string());
  // The header is 32 bytes, plus 32 for each of six columns and 1 for the terminator, 225 in all.
  // One 112-byte record and the end mark follow.
  ASSERT_EQ(dbf.size(), 225u + 112 + 1);
  EXPECT_EQ(dbf.back(), 0x1A);

  t = d4open(&e.code, (dir.path() / "__IFILE").c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4go(t, 1), 0);
  EXPECT_EQ(f4char(field(t, "UNIQUE")), 20);
  EXPECT_EQ(f4int(field(t, "PRIOR")), 1);
  EXPECT_EQ(f4long(field(t, "LINE")), 0);
  EXPECT_STREQ(f4str(field(t, "LINE")), "*****");
  EXPECT_STREQ(f4str(field(t, "DNAME")), "CUSTOMER");
}

}  // namespace
