// tests/zdbf/talk_test.cc: zdbf as a tool that talks like one, through the
// real binary: a help page for every command however it is asked for, "-"
// for standard input, a directory refused as a file, every failure one line
// that names the user's table and never a staged copy (the engine's own
// report only with --verbose), list's aligned table on a terminal, and a
// reindex's progress naming its tags.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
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
using zdbf_test::changed_since;
using zdbf_test::in_dir;
using zdbf_test::zdbf;

const char* const kCommands[] = {"info",    "check", "reindex", "export", "import", "list",   "count",
                                 "set",     "replace", "delete", "recall", "pack",  "recount"};

TEST(ZdbfHelp, EveryCommandHasAPageHoweverItIsAskedFor) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    auto page = zdbf(dir, std::string("help ") + command);
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.err, "");
    EXPECT_EQ(page.out.rfind(std::string("usage: zdbf ") + command + " TABLE", 0), 0u) << page.out;
    // After the command, with or without a table and other arguments.
    for (const std::string& args : {std::string(" --help"), std::string(" TMP/CUSTOMER --help"),
                                   std::string(" TMP/CUSTOMER --for '.T.' -h")}) {
      auto again = zdbf(dir, command + args);
      EXPECT_EQ(again.status, 0) << args;
      EXPECT_EQ(again.out, page.out) << args;
    }
    // The usage text lists it.
    EXPECT_NE(zdbf(dir, "--help").out.find(std::string("\n  ") + command + " TABLE"), std::string::npos);
  }
  auto unknown = zdbf(dir, "help frob");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "zdbf: help: unknown command 'frob'\nTry 'zdbf --help'.\n");
}

TEST(ZdbfFiles, StandardInputIsADashAndADirectoryIsNoFile) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  auto piped = run_command(in_dir(dir, "printf 'CUST_ID,NAME\\nC1,Ann\\nC2,Bob\\n' | " + shell_quote(ZDBF_BINARY) +
                                           " import TMP/CUSTOMER -"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "2 records imported into TMP/CUSTOMER\n");
  EXPECT_EQ(zdbf(dir, "list TMP/CUSTOMER --fields CUST_ID,NAME").out, "CUST_ID,NAME\r\nC1,Ann\r\nC2,Bob\r\n");

  const auto before = table_test::snapshot(dir.path() / "TMP");
  auto bad = run_command(in_dir(dir, "printf 'CUST_ID,NAME\\nC3,Cleo\\nC1,Again\\n' | " + shell_quote(ZDBF_BINARY) +
                                         " import TMP/CUSTOMER -"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "zdbf: standard input line 3: field CUST_ID: value \"C1\": already held by unique tag CUST_ID\n"
            "zdbf: nothing imported: TMP/CUSTOMER is as it was\n");
  fs::create_directory(dir.path() / "rows.csv");
  auto directory = zdbf(dir, "import TMP/CUSTOMER rows.csv");
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "zdbf: rows.csv is a directory, not a CSV file\n");
  EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{});
}

// The refusals the engine reports as well: zdbf's one line alone, the
// engine's before it only when asked for.
TEST(ZdbfMessages, AFailureIsOneLineNamingTheUsersTableAndVerboseAddsTheEngines) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  write_file(dir.file("rows.csv"), "CUST_ID,NAME\nC1,Ann\nC2,Bob\n");
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER rows.csv").status, 0);
  write_file(dir.file("clash.csv"), "CUST_ID,NAME\nC1,Again\n");
  struct Case {
    std::string args, line;
  };
  const Case cases[] = {
      {"replace TMP/CUSTOMER CUST_ID='\"C1\"' --for 'RECNO() = 2'",
       "zdbf: TMP/CUSTOMER record 2: field CUST_ID: value \"C1\": already held by unique tag CUST_ID\n"},
      {"set TMP/CUSTOMER 2 CUST_ID=C1",
       "zdbf: TMP/CUSTOMER record 2: field CUST_ID: value \"C1\": already held by unique tag CUST_ID\n"},
      {"import TMP/CUSTOMER clash.csv",
       "zdbf: clash.csv line 2: field CUST_ID: value \"C1\": already held by unique tag CUST_ID\n"
       "zdbf: nothing imported: TMP/CUSTOMER is as it was\n"},
  };
  const auto before = table_test::snapshot(dir.path() / "TMP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto quiet = zdbf(dir, c.args);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err, c.line);
    auto verbose = zdbf(dir, c.args + " --verbose");
    EXPECT_EQ(verbose.status, 1);
    ASSERT_EQ(verbose.err.rfind("dBASE engine: ", 0), 0u) << verbose.err;
    EXPECT_EQ(verbose.err.substr(verbose.err.find('\n') + 1), c.line);
  }
  EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{});

  // A write the disk refuses (a file-size limit) in the middle of a
  // replace: one line, with the engine's reason, naming the user's files
  // and what became of the table, no staged name.
  std::string csv = "CUST_ID,NAME\n";
  for (int i = 0; i < 3000; ++i) csv += "R" + std::to_string(i) + ",Name " + std::to_string(i) + "\n";
  write_file(dir.file("many.csv"), csv);
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER many.csv").status, 0);
  const auto full = table_test::snapshot(dir.path() / "TMP");
  auto limited = run_command(in_dir(dir, "ulimit -f 300; " + shell_quote(ZDBF_BINARY) +
                                             " replace TMP/CUSTOMER NOTES='NAME + NAME + NAME'"));
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.out, "");
  EXPECT_EQ(std::count(limited.err.begin(), limited.err.end(), '\n'), 1) << limited.err;
  EXPECT_EQ(limited.err.rfind("zdbf: ", 0), 0u) << limited.err;
  EXPECT_EQ(limited.err.find(".new~"), std::string::npos) << limited.err;
  EXPECT_NE(limited.err.find("TMP/CUSTOMER"), std::string::npos) << limited.err;
  EXPECT_NE(limited.err.find("nothing changed: TMP/CUSTOMER is as it was"), std::string::npos) << limited.err;
  EXPECT_EQ(changed_since(full, dir), std::vector<std::string>{});
}

// On a terminal list aligns a table for reading: columns as wide as their
// values can be, numbers to the right, control bytes as '?', a memo cut to
// its column, deleted records marked; through a pipe the same records are
// CSV.
TEST(ZdbfList, OnATerminalTheRecordsComeAsAnAlignedTable) {
  if (run_command("command -v script").status != 0) GTEST_SKIP() << "script is not installed";
  TempDir dir;
  zdbf_test::create_shop(dir);
  write_file(dir.file("rows.csv"),
             "CUST_ID,NAME,NOTES,BALANCE\nC1,Ann Lee,\"two\nlines\",12.5\nC2,A name of exactly thirty chars,,-3\n"
             "C3,Cleo,\"a memo longer than twenty-four characters\",\n");
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER rows.csv").status, 0);
  ASSERT_EQ(zdbf(dir, "delete TMP/CUSTOMER 2").status, 0);
  const std::string args = " list TMP/CUSTOMER --recno --deleted --fields CUST_ID,NAME,BALANCE,NOTES,ACTIVE";
  const pid_t pid = testing_support::spawn_in("/usr/bin/script", dir, {"-qefc", shell_quote(ZDBF_BINARY) + args, "/dev/null"});
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  // The terminal turns each line end into CR LF.
  EXPECT_EQ(read_file(dir.file("out")),
            "  RECNO  CUST_ID  NAME                               BALANCE  NOTES                     ACTIVE\r\n"
            "      1  C1       Ann Lee                              12.50  two?lines\r\n"
            "*     2  C2       A name of exactly thirty chars       -3.00\r\n"
            "      3  C3       Cleo                                        a memo longer than tw...\r\n");
  EXPECT_EQ(zdbf(dir, args.substr(1)).out,
            "_RECNO,_DELETED,CUST_ID,NAME,BALANCE,NOTES,ACTIVE\r\n1,,C1,Ann Lee,12.50,\"two\nlines\",\r\n"
            "2,*,C2,A name of exactly thirty chars,-3.00,,\r\n3,,C3,Cleo,,a memo longer than twenty-four characters,\r\n");
}

// On a terminal a reindex that runs long names the tag at work. Each read
// of the files is slowed under strace (by enough for the hundred or so a
// rebuild of this table makes), so the rebuild runs for seconds; every
// line drawn names one of the table's tags in turn.
TEST(ZdbfProgress, AReindexOnATerminalNamesTheTagAtWork) {
  if (run_command("command -v script").status != 0) GTEST_SKIP() << "script is not installed";
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  zdbf_test::create_shop(dir);
  std::string csv = "CUST_ID,NAME\n";
  for (int i = 0; i < 30000; ++i) csv += "R" + std::to_string(i) + ",Name " + std::to_string(i % 977) + "\n";
  write_file(dir.file("many.csv"), csv);
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER many.csv").status, 0);
  const std::string command = testing_support::under_strace("-o /dev/null -e trace=pread64 -e inject=pread64:delay_enter=30000") +
                              shell_quote(ZDBF_BINARY) + " reindex TMP/CUSTOMER";
  const pid_t pid = testing_support::spawn_in("/usr/bin/script", dir, {"-qefc", command, "/dev/null"});
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  const std::string shown = read_file(dir.file("out"));
  // The summary after the erased line.
  EXPECT_NE(shown.find("\r\033[KCUST_ID: unchanged\r\nBY_NAME: unchanged\r\n"), std::string::npos) << shown;
  size_t lines = 0, at = 0;
  std::string last_tag;
  while ((at = shown.find("\rreindex: ", at)) != std::string::npos) {
    const size_t end = shown.find("\033[K", at);
    const std::string line = shown.substr(at + 1, end - at - 1);
    ++lines;
    const bool first = line.rfind("reindex: tag 1 of 2 CUST_ID, ", 0) == 0;
    const bool second = line.rfind("reindex: tag 2 of 2 BY_NAME, ", 0) == 0;
    EXPECT_TRUE(first || second) << line;
    EXPECT_FALSE(first && last_tag == "BY_NAME") << "the tags come in their order";
    last_tag = first ? "CUST_ID" : "BY_NAME";
    EXPECT_NE(line.find("%, "), std::string::npos) << line;
    EXPECT_NE(line.find(" records/s, "), std::string::npos) << line;
    EXPECT_NE(line.find(" s left"), std::string::npos) << line;
    at = end;
  }
  EXPECT_GT(lines, 0u) << shown;
}

}  // namespace
