// tests/zdbf/journal_test.cc: small changes written in place through the
// rollback journal (FORMAT.md section 6), end to end through zdbf: the same
// bytes as a change on copies switched in, a few kilobytes written for one
// field of a large table, a kill at any call ending in the old table or the
// new one, a torn journal ignored, and a live writer's journal left alone.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbase/d4.h"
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
using zdbf_test::create_shop;
using zdbf_test::in_dir;
using zdbf_test::zdbf;

bool have_strace() { return run_command("command -v strace").status == 0; }

// CSV rows of `n` customers, every fourth with a memo.
std::string customers(int n) {
  std::string csv = "CUST_ID,NAME,BALANCE,NOTES\n";
  for (int i = 1; i <= n; ++i)
    csv += std::to_string(i) + ",Name " + std::to_string(i % 97) + "," + std::to_string(i * 7 % 400) + "," +
           (i % 4 == 0 ? "note " + std::to_string(i) : "") + "\n";
  return csv;
}

// The example's CUSTOMER with 300 records, every fifth deleted.
void create_customers(const TempDir& dir) {
  create_shop(dir);
  write_file(dir.file("rows.csv"), customers(300));
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER rows.csv").status, 0);
  std::string recnos;
  for (int r = 5; r <= 300; r += 5) recnos += " " + std::to_string(r);
  ASSERT_EQ(zdbf(dir, "delete TMP/CUSTOMER" + recnos).status, 0);
  write_file(dir.file("more.csv"), "CUST_ID,NAME,NOTES\nM1,Mia,a memo\nM2,Max,\nM3,Ann,\n");
}

// zdbf with the engine's journal setting: "" its default, "0" every batch
// on copies.
testing_support::RunResult zdbf_with(const TempDir& dir, const std::string& journal_kib, const std::string& args,
                                     const std::string& strace = "") {
  std::string env = journal_kib.empty() ? "" : "ZEMTA_JOURNAL_KIB=" + journal_kib + " ";
  return run_command(in_dir(dir, "ASAN_OPTIONS=detect_leaks=0 " + env + strace + shell_quote(ZDBF_BINARY) + " " + args));
}

// How many times a log of strace names `call`.
int count_calls(const std::string& log, const std::string& call) {
  int n = 0;
  for (size_t at = 0; (at = log.find(call + "(", at)) != std::string::npos; ++at)
    if (at == 0 || log[at - 1] == '\n' || log[at - 1] == ' ') ++n;
  return n;
}

// What the table holds, and that check passes, once the next open settled
// whatever a run left.
std::string contents(const TempDir& dir) {
  auto check = zdbf(dir, "check TMP/CUSTOMER");
  EXPECT_EQ(check.out, "OK\n") << check.err;
  return zdbf(dir, "export TMP/CUSTOMER --deleted").out;
}

const char* const kChanges[] = {
    "set TMP/CUSTOMER 7 NAME=Changed",
    "set TMP/CUSTOMER 8 NOTES='a memo that is new' BALANCE=12.5",
    "delete TMP/CUSTOMER 3 4 299",
    "recall TMP/CUSTOMER 5 10",
    "replace TMP/CUSTOMER NAME='UPPER(NAME)' BALANCE=BALANCE+1 --for 'BALANCE > 380'",
    "delete TMP/CUSTOMER --for 'BALANCE < 20'",
    "import TMP/CUSTOMER more.csv",
};

// Each small change, written in place, leaves the table's files byte for
// byte as the same change on copies switched in does, and renames nothing;
// so does each with a budget of 16 KiB, which the larger ones outgrow half
// way (their batch goes over to copies with what it held).
TEST(Journal, AChangeInPlaceGivesTheBytesOfTheChangeOnCopies) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  TempDir base;
  create_customers(base);
  int outgrown = 0;  // changes that outgrew the small budget
  for (const std::string change : kChanges) {
    SCOPED_TRACE(change);
    std::map<std::string, std::map<std::string, std::string>> files;
    for (const std::string kib : {"", "0", "16"}) {
      TempDir dir;
      fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
      auto r = zdbf_with(dir, kib, change, "strace -f -qq -o calls.log -e trace=rename,pwrite64 ");
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string log = read_file(dir.file("calls.log"));
      if (kib.empty()) {
        EXPECT_EQ(count_calls(log, "rename"), 0) << "a change in place renames nothing";
      } else if (kib == "0") {
        EXPECT_GT(count_calls(log, "rename"), 0);
      } else if (count_calls(log, "rename") > 0) {
        ++outgrown;
      }
      fs::remove(dir.file("calls.log"));
      files[kib] = table_test::snapshot(dir.path() / "TMP");
      EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
    }
    EXPECT_EQ(zdbf_test::changed(files["0"], files[""]), std::vector<std::string>{});
    EXPECT_EQ(zdbf_test::changed(files["0"], files["16"]), std::vector<std::string>{});
    EXPECT_NE(zdbf_test::changed(table_test::snapshot(base.path() / "TMP"), files[""]), std::vector<std::string>{});
  }
  EXPECT_GT(outgrown, 0);
}

// One field of one record of a table of 100,000 changed: the data file,
// the index and the journal together take a few kilobytes of writes, not
// a copy of the table.
TEST(Journal, ASetOnAHundredThousandRecordsWritesAFewKilobytes) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  create_shop(dir);
  write_file(dir.file("rows.csv"), customers(100000));
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER rows.csv").status, 0);
  uint64_t table_bytes = 0;
  for (const char* f : {"CUSTOMER.DBF", "CUSTOMER.DBT", "CUSTOMER.MDX"}) table_bytes += fs::file_size(dir.path() / "TMP" / f);
  ASSERT_GT(table_bytes, 10'000'000u);
  auto r = zdbf_with(dir, "", "set TMP/CUSTOMER 54321 NAME=Changed", "strace -f -qq -o calls.log -e trace=pwrite64,rename ");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = read_file(dir.file("calls.log"));
  uint64_t written = 0;
  for (size_t at = 0; (at = log.find("pwrite64(", at)) != std::string::npos; ++at) {
    const size_t end = log.find('\n', at);
    const size_t eq = log.rfind(" = ", end);
    ASSERT_NE(eq, std::string::npos);
    written += std::stoull(log.substr(eq + 3, end - eq - 3));
  }
  EXPECT_GT(written, 0u);
  // The journal (the pages' old bytes), the pages again in place: the data
  // file's header and the record, the index's headers and the leaves the
  // key leaves and enters.
  EXPECT_LT(written, 32u * 1024) << log;
  EXPECT_LT(written, table_bytes / 400) << log;
  EXPECT_EQ(count_calls(log, "rename"), 0);
  EXPECT_EQ(zdbf(dir, "list TMP/CUSTOMER --for 'RECNO() = 54321' --fields NAME").out, "NAME\r\nChanged\r\n");
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
}

// A set killed before each of its writes, flushes, renames and removals:
// the next commands find the table as it was or wholly changed, check
// passes, no journal is left, and a run that said it was done was.
TEST(Journal, ASetKilledAtAnyCallEndsOldOrNew) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  TempDir base;
  create_customers(base);
  const std::string change = "set TMP/CUSTOMER 8 NOTES='a memo that is new' NAME=Changed";
  TempDir ref;
  fs::copy(base.path(), ref.path(), fs::copy_options::recursive);
  const std::string old_contents = contents(ref);
  ASSERT_EQ(zdbf(ref, change).status, 0);
  const std::string new_contents = contents(ref);
  ASSERT_NE(old_contents, new_contents);
  for (const std::string call : {"pwrite64", "fsync", "unlink", "rename"}) {
    int n = 1;
    bool journal_seen = false;
    for (;; ++n) {
      SCOPED_TRACE(call + " " + std::to_string(n));
      ASSERT_LT(n, 100) << "the set never finished";
      TempDir dir;
      fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
      auto r = zdbf_with(dir, "", change,
                         "strace -f -qq -o /dev/null -e trace=" + call + " -e inject=" + call +
                             ":signal=SIGKILL:when=" + std::to_string(n) + " ");
      const bool killed = r.status != 0;
      const bool journal = fs::exists(dir.path() / "TMP" / "CUSTOMER.jnl~");
      journal_seen = journal_seen || journal;
      // The next command of any kind settles the table first.
      auto info = zdbf(dir, "info TMP/CUSTOMER");
      EXPECT_EQ(info.status, 0) << info.err;
      EXPECT_FALSE(fs::exists(dir.path() / "TMP" / "CUSTOMER.jnl~"));
      const std::string now = contents(dir);
      if (!killed) {
        EXPECT_EQ(now, new_contents);
        break;
      }
      EXPECT_EQ(r.out, "") << "a killed run said nothing of success";
      if (journal) {
        EXPECT_EQ(now, old_contents) << "a journal always puts the table back";
      } else {
        EXPECT_TRUE(now == old_contents || now == new_contents) << "neither the old table nor the new one";
      }
    }
    if (call != "rename") {
      EXPECT_GT(n, 1) << call << " was never called";
    }
    if (call == "pwrite64" || call == "fsync") {
      EXPECT_TRUE(journal_seen) << "no kill left a journal";
    }
  }
}

// The run of `change` killed at its first write of the table after the
// journal: the journal is whole and the table not yet touched. Returns the
// journal's bytes ("" when it was not there).
std::string journal_left_whole(const TempDir& dir, const std::string& change) {
  // The journal's own write is the first write after the table's pages are
  // held in memory; find it by the name of the file written.
  TempDir trial;
  fs::copy(dir.path(), trial.path(), fs::copy_options::recursive);
  auto r = zdbf_with(trial, "", change, "strace -f -qq -y -o calls.log -e trace=pwrite64 ");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = read_file(trial.file("calls.log"));
  int n = 0, journal_at = 0;
  for (size_t at = 0; (at = log.find("pwrite64(", at)) != std::string::npos; ++at) {
    ++n;
    const size_t end = log.find('\n', at);
    if (journal_at == 0 && log.substr(at, end - at).find(".jnl~>") != std::string::npos) journal_at = n;
  }
  EXPECT_GT(journal_at, 0) << log;
  zdbf_with(dir, "", change,
            "strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=" +
                std::to_string(journal_at + 1) + " ");
  const fs::path journal = dir.path() / "TMP" / "CUSTOMER.jnl~";
  return fs::exists(journal) ? read_file(journal.string()) : "";
}

// A journal cut short, or with a byte of its saved pages or its header
// changed, is one whose writer never got to touch the table: it is removed
// and the table stays as it is. A whole one is put back.
TEST(Journal, ATornJournalIsRemovedAndAWholeOnePutBack) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  TempDir base;
  create_customers(base);
  const std::string change = "set TMP/CUSTOMER 9 NAME=Changed";
  const auto before = table_test::snapshot(base.path() / "TMP");
  TempDir left;
  fs::copy(base.path(), left.path(), fs::copy_options::recursive);
  const std::string whole = journal_left_whole(left, change);
  ASSERT_GT(whole.size(), 100u);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string flipped_page = whole, flipped_header = whole;
  flipped_page[whole.size() - 20] ^= 0x01;
  flipped_header[26] ^= 0x01;
  const Case cases[] = {{"whole", whole},
                        {"cut by one byte", whole.substr(0, whole.size() - 1)},
                        {"cut to its header", whole.substr(0, 60)},
                        {"empty", ""},
                        {"a saved byte changed", flipped_page},
                        {"a header byte changed", flipped_header}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
    write_file(dir.file("TMP/CUSTOMER.jnl~"), c.bytes);
    auto r = zdbf(dir, "check TMP/CUSTOMER");
    EXPECT_EQ(r.out, "OK\n") << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "TMP" / "CUSTOMER.jnl~"));
    EXPECT_EQ(zdbf_test::changed(before, table_test::snapshot(dir.path() / "TMP")), std::vector<std::string>{});
  }
}

// A journal beside a table whose writer still holds the table's lock is
// its writer's: another program's open waits for it and is refused past
// its wait, and nothing is put back. Once the writer is gone, the next
// open puts the table back.
TEST(Journal, ALiveWritersJournalIsLeftAlone) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  create_customers(dir);
  const auto before = table_test::snapshot(dir.path() / "TMP");
  const std::string whole = journal_left_whole(dir, "set TMP/CUSTOMER 9 NAME=Changed");
  ASSERT_FALSE(whole.empty());
  const fs::path journal = dir.path() / "TMP" / "CUSTOMER.jnl~";
  fs::rename(journal, dir.file("saved.jnl"));
  // A writer that holds the lock and stops there.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(ready[0]);
    C4CODE code;
    d4init(&code);
    D4DATA* t = d4open(&code, (dir.path() / "TMP" / "CUSTOMER").c_str());
    const char ok = t != nullptr && d4lock(t) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');
  fs::rename(dir.file("saved.jnl"), journal);
  const std::string journal_bytes = read_file(journal.string());
  for (const char* command : {"info TMP/CUSTOMER --wait 1", "check TMP/CUSTOMER --wait 1",
                              "set TMP/CUSTOMER 3 NAME=Other --wait 1"}) {
    SCOPED_TRACE(command);
    auto r = zdbf(dir, command);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.err.find("in use by another program"), std::string::npos) << r.err;
    ASSERT_TRUE(fs::exists(journal));
    EXPECT_EQ(read_file(journal.string()), journal_bytes);
  }
  ::kill(writer, SIGKILL);
  int raw = 0;
  ASSERT_EQ(::waitpid(writer, &raw, 0), writer);
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(zdbf_test::changed(before, table_test::snapshot(dir.path() / "TMP")), std::vector<std::string>{});
}

}  // namespace
