// tests/zdbf/check_notes_test.cc: what zdbf check and info tell without
// failing: index blocks nobody uses (space lost, no wrong answer) and D, L
// or M columns of widths other than 8, 1 and 10, which some readers refuse.
// A fault that can give a wrong answer still fails beside them.
#include <gtest/gtest.h>

#include <string>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using zdbf_test::zdbf;

void put_u32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// `blocks` zeroed blocks added at the end of the index and counted by its
// header, in no tree and not on the free list: what a library that never
// reuses emptied nodes leaves behind.
void add_orphan_blocks(const std::string& mdx, uint32_t blocks) {
  std::string bytes = read_file(mdx) + std::string(1024 * blocks, '\0');
  put_u32(bytes, 32, static_cast<uint32_t>(bytes.size() / 512));
  write_file(mdx, bytes);
}

TEST(CheckNotes, OrphanIndexBlocksAreANoteThatDoesNotFail) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  write_file(dir.file("rows.csv"), "CUST_ID,NAME\nC1,Ann\nC2,Bob\n");
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER rows.csv").status, 0);
  add_orphan_blocks(dir.file("TMP/CUSTOMER.MDX"), 3);

  auto r = zdbf(dir, "check TMP/CUSTOMER");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("note: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CUSTOMER.MDX: 3 blocks (the first at page "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("in no tag and not on the free list"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 3), "OK\n");
  // The tags still answer: a seek through the index finds every record.
  auto out = zdbf(dir, "export TMP/CUSTOMER --tag CUST_ID");
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_NE(out.out.find("C1,Ann"), std::string::npos);
  EXPECT_NE(out.out.find("C2,Bob"), std::string::npos);
  // A reindex gives the space back; the note goes with it.
  ASSERT_EQ(zdbf(dir, "reindex TMP/CUSTOMER").status, 0);
  r = zdbf(dir, "check TMP/CUSTOMER");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "OK\n");
}

TEST(CheckNotes, AWrongAnswerStillFailsBesideTheNote) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  write_file(dir.file("rows.csv"), "CUST_ID,NAME\nC1,Ann\nC2,Bob\n");
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER rows.csv").status, 0);
  // A record another program appended, which no tag holds: a seek would
  // miss it.
  std::string dbf = read_file(dir.file("TMP/CUSTOMER.DBF"));
  const uint16_t h = static_cast<uint8_t>(dbf[8]) | static_cast<uint8_t>(dbf[9]) << 8;
  const uint16_t rl = static_cast<uint8_t>(dbf[10]) | static_cast<uint8_t>(dbf[11]) << 8;
  std::string copy = dbf.substr(h, rl);
  copy.replace(1, 2, "C3");
  dbf.insert(dbf.size() - 1, copy);
  put_u32(dbf, 4, 3);
  write_file(dir.file("TMP/CUSTOMER.DBF"), dbf);
  table_test::forget_data_stamp(dir.file("TMP/CUSTOMER.MDX"));
  add_orphan_blocks(dir.file("TMP/CUSTOMER.MDX"), 1);
  auto r = zdbf(dir, "check TMP/CUSTOMER");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("note: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("record 3 has no entry"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("OK\n"), std::string::npos) << r.out;
}

TEST(CheckNotes, UnusualWidthsOfDatesLogicalsAndMemosAreWarnedOf) {
  TempDir dir;
  {
    C4CODE code;
    d4init(&code);
    const F4FIELD_INFO fields[] = {{"NAME", 'C', 10, 0}, {"BORN", 'D', 10, 0}, {"OK", 'L', 2, 0},
                                   {"NOTE", 'M', 12, 0}, {"SEEN", 'D', 8, 0},  {nullptr, 0, 0, 0}};
    D4DATA* t = d4create(&code, dir.file("ODD").c_str(), fields, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(f4assign(d4field(t, "NAME"), "x"), 0);
    ASSERT_EQ(m4assign(d4field(t, "NOTE"), "memo"), 0);
    ASSERT_EQ(d4append(t), 0);
    ASSERT_EQ(d4close(t), 0);
  }
  const char* warnings[] = {"column BORN is D of width 10, not 8: some readers refuse such a table",
                            "column OK is L of width 2, not 1: some readers refuse such a table",
                            "column NOTE is M of width 12, not 10: some readers refuse such a table"};
  auto check = zdbf(dir, "check ODD");
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  auto info = zdbf(dir, "info ODD");
  EXPECT_EQ(info.status, 0) << info.err;
  for (const char* w : warnings) {
    EXPECT_NE(check.out.find(std::string("warning: ODD.DBF: ") + w), std::string::npos)
        << check.out;
    EXPECT_NE(info.out.find(std::string("warning:  ") + w), std::string::npos) << info.out;
  }
  EXPECT_EQ(check.out.find("SEEN"), std::string::npos);
  EXPECT_EQ(check.out.substr(check.out.size() - 3), "OK\n");
  // What the warning is about: dbfread refuses the table.
  auto r = testing_support::run_command(
      "/usr/bin/python3 " + testing_support::shell_quote(std::string(ZEMTA_INTEROP_DIR) + "/dbfread_dump.py") +
      " " + testing_support::shell_quote(dir.file("ODD.DBF")));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("must have length"), std::string::npos) << r.err;
}

// The repair an unfinished writer's table gets at open names the fault that
// made it rebuild the index, never a warning that is none.
TEST(CheckNotes, TheRepairAtOpenNamesAFaultNotAWarning) {
  TempDir dir;
  {
    C4CODE code;
    d4init(&code);
    const F4FIELD_INFO fields[] = {{"NAME", 'C', 10, 0}, {"OK", 'L', 2, 0}, {nullptr, 0, 0, 0}};
    const T4TAG_INFO tags[] = {{"BY_NAME", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    D4DATA* t = d4create(&code, dir.file("ODD").c_str(), fields, tags);
    ASSERT_NE(t, nullptr);
    for (const char* name : {"b", "a"}) {
      ASSERT_EQ(f4assign(d4field(t, "NAME"), name), 0);
      ASSERT_EQ(d4append(t), 0);
    }
    ASSERT_EQ(d4close(t), 0);
  }
  // A third record reached the file, its header and index did not: what a
  // writer killed in the middle leaves.
  std::string dbf = read_file(dir.file("ODD.DBF"));
  dbf.insert(dbf.size() - 1, " c         T ");
  dbf[12] = 1;
  write_file(dir.file("ODD.DBF"), dbf);
  auto r = zdbf(dir, "check ODD");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("tag BY_NAME: record 3 has no entry"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("warning: ODD.DBF: column OK is L of width 2"), std::string::npos) << r.out;
}

}  // namespace
