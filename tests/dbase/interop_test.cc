// tests/dbase/interop_test.cc: the engine's files as independent readers see
// them, and other writers' files as the engine sees them. Perl's XBase
// module and Python's dbfread read what the engine writes and must give the
// same columns and values, memos included; the fixtures written by another
// engine must read the same in the engine as in XBase, accept appends, and
// still read right in XBase afterwards. The readers' dumps are described in
// tests/interop/xbase_dump.pl.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/support/tempdir.h"

namespace {

using table_test::dbfread_dump;
using table_test::engine_dump;
using table_test::Engine;
using table_test::escaped;
using table_test::field;
using table_test::xbase_dump;
using testing_support::TempDir;

const F4FIELD_INFO kAllTypes[] = {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0},  {"PRICE", 'N', 10, 2},
                                  {"BORN", 'D', 8, 0},  {"OK", 'L', 1, 0},   {"NOTES", 'M', 10, 0},
                                  {"RATE", 'F', 9, 3},  {nullptr, 0, 0, 0}};

// One record: what is assigned to each column, and what the readers give.
struct Column {
  const char* name;
  std::string assigned;  // f4assign text; empty leaves the column blank
  std::string read;      // the canonical value; for C columns with trailing blanks
};

std::string varied_text(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

const std::string kLongMemo = varied_text(7000);

const std::vector<std::vector<Column>> kRecords = {
    {{"NAME", "Alice", "Alice     "},
     {"QTY", "42", "42"},
     {"PRICE", "-928.04", "-928.04"},
     {"BORN", "20010203", "20010203"},
     {"OK", "T", "T"},
     {"NOTES", "short memo text", "short memo text"},
     {"RATE", "-2.5", "-2.500"}},
    {{"NAME", "", "          "},
     {"QTY", "", "null"},
     {"PRICE", "", "null"},
     {"BORN", "", "null"},
     {"OK", "", "null"},
     {"NOTES", "", "null"},
     {"RATE", "", "null"}},
    {{"NAME", "cut at ten chars", "cut at ten"},
     {"QTY", "123456", "null"},  // asterisks: no number for either reader
     {"PRICE", "0.005", "0.01"},
     {"BORN", "19991231", "19991231"},
     {"OK", "F", "F"},
     {"NOTES", kLongMemo, kLongMemo},
     {"RATE", "0", "0.000"}},
    {{"NAME", "caf\xe9", "caf\\xE9      "},
     {"QTY", "-99", "-99"},
     {"PRICE", "9999999.99", "9999999.99"},
     {"BORN", "20261220", "20261220"},
     {"OK", "Y", "T"},
     {"NOTES", "line1\r\nline2", "line1\\x0D\\x0Aline2"},
     {"RATE", "12345.6785", "12345.679"}},
};

enum class Reader { XBase, Dbfread };

std::string expected_dump(Reader reader) {
  std::string out = "TABLE " + std::to_string(kRecords.size()) + "\n";
  for (const F4FIELD_INFO* f = kAllTypes; f->name != nullptr; ++f)
    out += std::string("FIELD ") + f->name + " " + f->type + " " + std::to_string(f->len) + " " +
           std::to_string(f->dec) + "\n";
  for (size_t i = 0; i < kRecords.size(); ++i) {
    out += "RECORD " + std::to_string(i + 1) + "\n";
    for (const Column& c : kRecords[i]) {
      std::string value = c.read;
      if (reader == Reader::Dbfread && std::string(c.name) == "NAME")
        while (!value.empty() && value.back() == ' ') value.pop_back();
      out += std::string(c.name) + "=" + value + "\n";
    }
  }
  return out;
}

void write_all_types(const std::string& path) {
  Engine e;
  D4DATA* t = d4create(&e.code, path.c_str(), kAllTypes, nullptr);
  ASSERT_NE(t, nullptr);
  for (const auto& record : kRecords) {
    for (const Column& c : record)
      if (!c.assigned.empty()) f4assign(field(t, c.name), c.assigned.c_str());
    ASSERT_EQ(d4append(t), 0);
  }
  ASSERT_EQ(d4close(t), 0);
}

TEST(Interop, BothReadersReadEveryTypeTheEngineWrites) {
  TempDir dir;
  write_all_types(dir.file("ALLTYPES"));
  EXPECT_EQ(xbase_dump(dir.file("ALLTYPES.DBF")), expected_dump(Reader::XBase));
  EXPECT_EQ(dbfread_dump(dir.file("ALLTYPES.DBF")), expected_dump(Reader::Dbfread));
  // The engine reads its own file the same way.
  Engine e;
  D4DATA* t = d4open(&e.code, dir.file("ALLTYPES").c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(engine_dump(t), expected_dump(Reader::XBase));
}

TEST(Interop, ReadersAgreeOnAnEmptyTable) {
  TempDir dir;
  {
    Engine e;
    D4DATA* t = d4create(&e.code, dir.file("EMPTY").c_str(), kAllTypes, nullptr);
    ASSERT_NE(t, nullptr);
  }
  std::string header = "TABLE 0\n";
  for (const F4FIELD_INFO* f = kAllTypes; f->name != nullptr; ++f)
    header += std::string("FIELD ") + f->name + " " + f->type + " " + std::to_string(f->len) +
              " " + std::to_string(f->dec) + "\n";
  EXPECT_EQ(xbase_dump(dir.file("EMPTY.DBF")), header);
  EXPECT_EQ(dbfread_dump(dir.file("EMPTY.DBF")), header);
}

// The catalogue's logical column holds the bytes 20 and 0, which dbfread
// refuses; XBase reads the table and sees no truth value in either.
TEST(Interop, XBaseReadsTheCatalogueUniqueBytes) {
  TempDir dir;
  {
    Engine e;
    const F4FIELD_INFO fields[] = {{"INAME", 'C', 12, 0}, {"UNIQUE", 'L', 1, 0}, {nullptr, 0, 0, 0}};
    D4DATA* t = d4create(&e.code, dir.file("__IFILE").c_str(), fields, nullptr);
    ASSERT_NE(t, nullptr);
    f4assign(field(t, "INAME"), "CUST_ID");
    f4assign_char(field(t, "UNIQUE"), 20);
    ASSERT_EQ(d4append(t), 0);
    f4assign(field(t, "INAME"), "BY_NAME");
    f4assign_char(field(t, "UNIQUE"), 0);
    ASSERT_EQ(d4append(t), 0);
  }
  EXPECT_EQ(xbase_dump(dir.file("__IFILE.DBF")),
            "TABLE 2\nFIELD INAME C 12 0\nFIELD UNIQUE L 1 0\n"
            "RECORD 1\nINAME=CUST_ID     \nUNIQUE=null\n"
            "RECORD 2\nINAME=BY_NAME     \nUNIQUE=null\n");
}

// ---------------------------------------------------------------------------
// Files another engine wrote: the same reading in the engine and in XBase,
// before and after the engine appends to them.

std::string engine_dump_of(const std::string& path) {
  Engine e;
  D4DATA* t = d4open(&e.code, path.c_str());
  EXPECT_NE(t, nullptr) << path;
  return t != nullptr ? engine_dump(t) : "";
}

TEST(Interop, FixturesReadTheSameInTheEngineAsInXBase) {
  const std::vector<std::pair<std::string, std::string>> tables = {
      {"types", "C_TYPES"},          {"catalogue-filled", "__FDEF"},
      {"catalogue-filled", "__DFILE"}, {"catalogue-filled", "__IFILE"},
      {"catalogue-filled", "__DF"},  {"catalogue-empty", "__FDEF"}};
  for (const auto& [fixture, table] : tables) {
    SCOPED_TRACE(fixture + "/" + table);
    TempDir dir;
    testing_support::copy_fixture(fixture, dir.path());
    std::string path = (dir.path() / table).string();
    std::string xbase = xbase_dump(path + ".DBF");
    ASSERT_FALSE(xbase.empty());
    EXPECT_EQ(engine_dump_of(path), xbase);
  }
}

TEST(Interop, AppendsToFixturesReadRightInXBase) {
  struct Append {
    const char* fixture;
    const char* table;
    std::vector<std::pair<const char*, std::string>> values;  // f4assign per column
    std::string dumped;  // the new record's lines in the dump
  };
  const std::vector<Append> appends = {
      {"types",
       "C_TYPES",
       {{"CODE", "Z9"}, {"NAME", "APPENDED"}, {"AMOUNT", "-1.5"}, {"QTY", "7"},
        {"BORN", "20261220"}, {"ACTIVE", "F"}, {"NOTES", "a memo in a 1024-byte block file"}},
       "CODE=Z9    \nNAME=APPENDED            \nAMOUNT=-1.50\nQTY=7\nBORN=20261220\n"
       "ACTIVE=F\nNOTES=a memo in a 1024-byte block file\n"},
      {"catalogue-filled",
       "__FDEF",
       {{"FNAME", "NEWFIELD"}, {"FTYPE", "C"}, {"FWID", "12"}, {"FDEC", "0"},
        {"FCOM", kLongMemo}, {"LINE", "4001"}},
       "FNAME=NEWFIELD  \nFTYPE=C\nFWID=12\nFDEC=0\nFCOM=" + kLongMemo + "\nLINE=4001\n"},
      {"catalogue-empty",
       "__DF",
       {{"DNAME", "RATES"}, {"FNAME", "RATE"}, {"PRIOR", "2"}},
       "DNAME=RATES   \nFNAME=RATE      \nPRIOR=2\n"},
  };
  for (const Append& a : appends) {
    SCOPED_TRACE(a.table);
    TempDir dir;
    testing_support::copy_fixture(a.fixture, dir.path());
    std::string path = (dir.path() / a.table).string();
    std::string before = xbase_dump(path + ".DBF");
    size_t count_end = before.find('\n');
    long count = std::stol(before.substr(6, count_end - 6));
    {
      Engine e;
      D4DATA* t = d4open(&e.code, path.c_str());
      ASSERT_NE(t, nullptr);
      for (const auto& [column, value] : a.values) f4assign(field(t, column), value.c_str());
      ASSERT_EQ(d4append(t), 0);
      ASSERT_EQ(d4close(t), 0);
    }
    std::string expected = "TABLE " + std::to_string(count + 1) + before.substr(count_end) +
                           "RECORD " + std::to_string(count + 1) + "\n" + a.dumped;
    std::string after = xbase_dump(path + ".DBF");
    EXPECT_EQ(after, expected);
    EXPECT_EQ(engine_dump_of(path), after);
  }
}

}  // namespace
