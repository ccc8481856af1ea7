// tests/zdbf/dbase3_test.cc: dBASE III PLUS tables that other programs wrote
// (tests/fixtures/dbase3: DBD::XBase's and Python dbf's, with a memo file,
// version 0x83, and without, 0x03) go through every zdbf command and stay in
// their own format: the program that wrote each reads it back afterwards,
// and so do the other readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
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

// A pack of a table with a dBASE III memo file writes that memo file
// afresh (block 0 copied from the old one but for its next block, then the
// kept records' texts) and switches it in with the data file. The calls the
// pack makes on the table's files and their directory fail in turn: each
// open or create, stat of an open file, read, write, cut, flush, rename and
// removal with an I/O error; those that change a file (a read changes
// nothing, so a kill there is a kill at the next write) with a kill; the
// switch's flushes, renames and removals, which it tries once more, with an
// I/O error that lasts. The status tells the truth, and the next command
// finds the table as it was or packed: zdbf checks it and exports every
// record, and the table's own writer and dbfread read the same records and
// memos. The second table is walked at every other call: its pack makes
// the same calls.
TEST(DbaseThree, APackKilledOrFailingAtAnyCallEndsInTheOldTableOrThePackedOne) {
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  struct Call {
    const char* name;
    bool changes;  // whether it can change a file: a kill there is walked
    bool retried;  // a step of the switch, tried once more when it fails
  };
  const Call kCalls[] = {{"openat", true, false},     {"newfstatat", false, false}, {"pread64", false, false},
                         {"pwrite64", true, false},   {"ftruncate", true, false},   {"fsync", true, true},
                         {"rename", true, true},      {"unlink", true, true}};
  int stride = 1;
  for (const Fixture& f : kFixtures) {
    if (!f.memo) continue;
    SCOPED_TRACE(f.name);
    const std::string t = f.name;
    // What a command finds once its open has finished or undone what a run
    // left: zdbf's check and export, and the two outside readers' dumps.
    struct State {
      std::string records, writer, dbfread;
      bool operator==(const State&) const = default;
    };
    auto state_of = [&](const TempDir& dir) {
      State s;
      auto check = zdbf(dir, "check " + t);
      EXPECT_EQ(check.out, "OK\n") << check.err;
      s.records = zdbf(dir, "export " + t + " --deleted").out;
      s.writer = writer_dump(f, dir.file(t + ".DBF"));
      s.dbfread = table_test::dbfread_dump(dir.file(t + ".DBF"));
      return s;
    };
    TempDir base;
    copy_table(f.name, base);
    const State old_state = state_of(base);
    // The pack nobody stops, traced: per kind of call, which of its calls
    // name the table's files or their directory (the others load the
    // program and its locale, before it reads a byte of the table). A stat
    // is walked on an open file alone (as the memo file's create makes).
    std::map<std::string, std::vector<int>> walked;
    TempDir ref;
    copy_table(f.name, ref);
    {
      std::string calls;
      for (const Call& c : kCalls) calls += std::string(calls.empty() ? "" : ",") + c.name;
      auto r = run_command(zdbf_test::in_dir(ref, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -o calls.log -e trace=" +
                                                     calls + " " + shell_quote(ZDBF_BINARY) + " pack " + t));
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(r.out, "1 deleted record removed, 3 remain\n");
      const std::string dir_path = fs::canonical(ref.path()).string();
      std::map<std::string, int> seen;
      std::istringstream log(read_file(ref.file("calls.log")));
      // strace counts each thread's calls apart: the main thread's (the
      // first to appear) are walked.
      std::string main_pid;
      for (std::string line; std::getline(log, line);)
        for (const Call& c : kCalls) {
          const std::string pid = line.substr(0, line.find(' '));
          if (main_pid.empty()) main_pid = pid;
          if (pid != main_pid) continue;
          const std::string name = c.name;
          const size_t at = line.find(name + "(");
          if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) continue;
          const int nth = ++seen[name];
          const std::string args = line.substr(at + name.size() + 1);
          // The call's first argument, a path or a file as -y shows it
          // ("4</dir/T.DBF>"), names the table's file or the directory.
          const std::string first = args.substr(0, args.find_first_of(",)"));
          const bool on_table = first.find(t) != std::string::npos || args.find("\"" + t) == first.size() + 2;
          const bool on_directory = args.find("\".\"") != std::string::npos ||
                                    (first.find('<') != std::string::npos &&
                                     first.find_first_not_of("0123456789") == first.find('<') &&
                                     first.substr(first.find('<')) == "<" + dir_path + ">");
          if (name == "newfstatat" ? on_table && line.find("AT_EMPTY_PATH") != std::string::npos
                                   : on_table || on_directory)
            walked[name].push_back(nth);
        }
      fs::remove(ref.file("calls.log"));
    }
    const State new_state = state_of(ref);
    ASSERT_FALSE(new_state == old_state);
    // Among them, every call the memo file's create makes.
    for (const char* c : {"openat", "newfstatat", "pread64", "pwrite64", "fsync", "rename"})
      EXPECT_FALSE(walked[c].empty()) << c;

    int points = 0;
    for (const Call& call : kCalls)
      for (const std::string how : {"signal=SIGKILL", "error=EIO", "error=EIO twice"}) {
        const bool twice = how == "error=EIO twice";
        if ((how == "signal=SIGKILL" && !call.changes) || (twice && !call.retried)) continue;
        const std::vector<int>& nths = walked[call.name];
        for (size_t i = points % stride; i < nths.size(); i += stride) {
          const std::string name = call.name;
          const int nth = nths[i];
          SCOPED_TRACE(name + " " + how + " at call " + std::to_string(nth));
          ++points;
          TempDir dir;
          copy_table(f.name, dir);
          auto r = run_command(zdbf_test::in_dir(
              dir, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=" + name + " -e inject=" + name +
                       ":" + how.substr(0, how.find(' ')) + ":when=" + std::to_string(nth) +
                       (twice ? ".." + std::to_string(nth + 1) : "") + " " + shell_quote(ZDBF_BINARY) + " pack " + t));
          const State now = state_of(dir);
          EXPECT_TRUE(now == old_state || now == new_state) << r.err << now.records;
          if (how == "signal=SIGKILL") {
            EXPECT_NE(r.status, 0);
          } else if (r.status == 0) {
            EXPECT_EQ(r.out, "1 deleted record removed, 3 remain\n");
            EXPECT_TRUE(now == new_state) << r.err;
          } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.err.starts_with("zdbf: ")) << r.err;
            if (r.err.find("is as it was") != std::string::npos) {
              EXPECT_TRUE(now == old_state) << r.err;
            } else if (zdbf_test::says_change_stands(r.err)) {
              EXPECT_TRUE(now == new_state) << r.err;
            }
          }
          // Once opened, nothing staged is left beside the table.
          for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string file = e.path().filename().string();
            EXPECT_EQ(file.find('~'), std::string::npos) << file;
          }
        }
      }
    EXPECT_GT(points, 0);
    stride = 2;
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
