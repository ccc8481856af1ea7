// tests/zdbf/dbase3_test.cc: dBASE III PLUS tables that other programs wrote
// (tests/fixtures/dbase3: DBD::XBase's and Python dbf's, with a memo file,
// version 0x83, and without, 0x03) go through every zdbf command and stay in
// their own format: the program that wrote each reads it back afterwards,
// and so do the other readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;
using Record = std::map<std::string, std::string>;
using zdbf_test::zdbf;

struct Fixture {
  const char* name;
  bool memo;
  const char* reader;  // the writer, as a reader of the canonical dump
};

const Fixture kFixtures[] = {
    {"XB_MEMO", true, "perl"},
    {"PY_MEMO", true, "python"},
    {"XB_PLAIN", false, "perl"},
    {"PY_PLAIN", false, "python"},
};

// The table as the program that wrote it reads it.
std::string writer_dump(const Fixture& f, const std::string& dbf) {
  if (std::string(f.reader) == "perl") return table_test::xbase_dump(dbf);
  auto r = run_command("/usr/bin/python3 " +
                       shell_quote(std::string(ZEMTA_INTEROP_DIR) + "/pydbf_dump.py") + " " +
                       shell_quote(dbf));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void copy_table(const char* name, const TempDir& dir) {
  for (const char* ext : {".DBF", ".DBT"}) {
    fs::path from = fs::path(ZEMTA_FIXTURES_DIR) / "dbase3" / (std::string(name) + ext);
    if (!fs::exists(from)) continue;
    fs::path to = dir.path() / from.filename();
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
  }
}

uint32_t u32_at(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

TEST(DbaseThree, ForeignTablesAreReadAsTheirWritersWroteThem) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    copy_table(f.name, dir);
    auto info = zdbf(dir, std::string("info ") + f.name);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(f.memo ? "version:  0x83 (dBASE III PLUS, memo file)"
                                   : "version:  0x03 (dBASE III PLUS/IV, no memo file)"),
              std::string::npos)
        << info.out;
    auto check = zdbf(dir, std::string("check ") + f.name);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "OK\n");
    auto out = zdbf(dir, std::string("export ") + f.name + " --deleted");
    ASSERT_EQ(out.status, 0) << out.err;
    if (f.memo) {
      const std::string filler(700, f.name[0] == 'X' ? 'x' : 'y');
      EXPECT_EQ(out.out,
                "_DELETED,NAME,NOTE,BORN,OK,AMOUNT\r\n"
                ",alpha,\"first memo\nline two\",1999-12-31,T,12.50\r\n"
                ",beta," + filler + ",2000-01-01,F,-3.25\r\n"
                ",gamma,,,?,\r\n"  // the logical as stored: not yet known
                "*,delta,deleted one,2001-02-03,T,1.00\r\n");
    } else {
      EXPECT_EQ(out.out, "_DELETED,NAME,N\r\n,one,1\r\n,two,2\r\n");
    }
    // Reading changes nothing: the writer's bytes stay as they were.
    for (const char* ext : {".DBF", ".DBT"}) {
      fs::path from = fs::path(ZEMTA_FIXTURES_DIR) / "dbase3" / (std::string(f.name) + ext);
      if (!fs::exists(from)) continue;
      EXPECT_EQ(read_file(dir.file(std::string(f.name) + ext)), read_file(from.string())) << ext;
    }
  }
}

TEST(DbaseThree, ChangedTablesKeepTheirFormatAndTheirWritersReadThem) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    copy_table(f.name, dir);
    const std::string t = f.name;
    const std::string dbt = dir.file(t + ".DBT");
    // An index of the writer's own kind, which the engine does not keep:
    // no change touches it.
    const std::string ndx(1024, '\x5A');
    write_file(dir.file(t + ".NDX"), ndx);
    const std::string before_block0 = f.memo ? read_file(dbt).substr(0, 512) : "";
    const std::string long_memo = std::string(3000, 'm') + "\nend";
    if (f.memo) {
      write_file(dir.file("rows.csv"), "NAME,NOTE,BORN,OK,AMOUNT\n"
                                       "eps,\"" + long_memo + "\",2002-03-04,F,7.75\n"
                                       "zeta,,,,\n");
    } else {
      write_file(dir.file("rows.csv"), "NAME,N\neps,3\nzeta,\n");
    }
    for (const std::string& args :
         {"import " + t + " rows.csv", "set " + t + " 2 NAME=BETA2",
          std::string(f.memo ? "set " + t + " 1 NOTE=changed" : "set " + t + " 1 N=11"),
          "delete " + t + " 3", "pack " + t}) {
      auto r = zdbf(dir, args);
      ASSERT_EQ(r.status, 0) << args << "\n" << r.out << r.err;
    }
    auto check = zdbf(dir, "check " + t);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(read_file(dir.file(t + ".NDX")), ndx);

    const std::string dbf_bytes = read_file(dir.file(t + ".DBF"));
    EXPECT_EQ(static_cast<unsigned char>(dbf_bytes[0]), f.memo ? 0x83 : 0x03);
    if (f.memo) {
      // The pack wrote the memo file afresh in its own layout: block 0 as
      // the writer left it but for the next block, each kept text at a
      // block of its own ended by 1A 1A, the header's next block after them.
      const std::string memo = read_file(dbt);
      const size_t at = memo.find(long_memo + "\x1A\x1A");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(at % 512, 0u);
      EXPECT_EQ(u32_at(memo, 0), (memo.size() + 511) / 512);
      EXPECT_EQ(memo.substr(4, 508), before_block0.substr(4, 508));
      EXPECT_EQ(memo.find("deleted one"), std::string::npos);  // the packed record's memo went with it
    }

    // Record 3 and the fixture's deleted record are gone; the rows
    // imported follow.
    const std::vector<std::string> names = f.memo ? std::vector<std::string>{"alpha", "BETA2", "eps", "zeta"}
                                                  : std::vector<std::string>{"one", "BETA2", "zeta"};
    for (const std::string& dump :
         {writer_dump(f, dir.file(t + ".DBF")), table_test::dbfread_dump(dir.file(t + ".DBF"))}) {
      std::vector<Record> records = table_test::parse_dump(dump);
      ASSERT_EQ(records.size(), names.size()) << dump;
      for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(trimmed(records[i]["NAME"]), names[i]) << i;
      if (f.memo) {
        EXPECT_EQ(records[0]["NOTE"], "changed");
        EXPECT_EQ(records[1]["NOTE"], std::string(700, f.name[0] == 'X' ? 'x' : 'y'));
        EXPECT_EQ(records[2]["NOTE"], std::string(3000, 'm') + "\\x0Aend");
        EXPECT_EQ(records[2]["BORN"], "20020304");
        EXPECT_EQ(records[2]["AMOUNT"], "7.75");
      } else {
        EXPECT_EQ(records[0]["N"], "11");
      }
    }
  }
}

TEST(DbaseThree, AMemoHoldingItsEndByteIsRefusedAndNothingChanges) {
  TempDir dir;
  copy_table("XB_MEMO", dir);
  auto before = table_test::snapshot(dir.path());
  auto r = zdbf(dir, std::string("set XB_MEMO 1 NOTE=") + shell_quote("one\x1Atwo"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("0x1A"), std::string::npos) << r.err;
  EXPECT_TRUE(zdbf_test::changed(before, table_test::snapshot(dir.path())).empty());
}

TEST(DbaseThree, OtherProgramsVersionBytesAreNamedInTheRefusal) {
  struct Case {
    unsigned char byte;
    const char* says;
  };
  for (const Case& c : {Case{0x30, "version byte 0x30 (Visual FoxPro)"},
                        Case{0xF5, "version byte 0xF5 (FoxPro with a memo file)"},
                        Case{0x04, "version byte 0x04 (dBASE 7)"},
                        Case{0x8C, "version byte 0x8C (dBASE 7 with a memo file)"},
                        Case{0x05, "unknown version byte 0x05"}}) {
    SCOPED_TRACE(c.says);
    TempDir dir;
    copy_table("XB_PLAIN", dir);
    std::string bytes = read_file(dir.file("XB_PLAIN.DBF"));
    bytes[0] = static_cast<char>(c.byte);
    write_file(dir.file("XB_PLAIN.DBF"), bytes);
    for (const char* command : {"info", "check", "export"}) {
      auto r = zdbf(dir, std::string(command) + " XB_PLAIN");
      EXPECT_EQ(r.status, 1) << command;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << command << ": " << r.err;
    }
  }
}

}  // namespace
