// tests/e2e/zemta_test.cc: the zemta program as a user runs it. Each case
// runs the real binary in a fresh directory and compares its standard
// output, its standard error and its exit status byte for byte: the streams
// are the program's interface, down to the banner's CR and the misspelt
// messages. What the run leaves in TMP is read back by DBD::XBase, an
// independent reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::RunResult;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kBanner = "Varnel v. 1.0\r\n";
const std::string kUsage =
    "Usage:  zemta [commands] schema-file\ncommands are ...\n  -trace trace-value, from 0 to 9\n"
    "  -parse, parses the given schema file\n  -create, crates the database in TMP\n"
    "  -update, updates the database\n  -beautify, beautify schema file - generate .BEA file.\n"
    "  -generate, generate C code(s)\n\n* NOTE: for some detail information, look at ZEMTA.DOC.\n";
const std::string kCreated = "Create Proecess completed!\n";
const std::string kNotInitialized = "** OLex Not Initialized!\n";
const std::string kBreak = "Control Break received ... Exiting program!\n";

std::string pass(int n, const std::string& file = "SHOP") {
  return "PASS " + std::to_string(n) + " through the schema file: " + file + ".SCH OK!\n";
}

std::string shop_schema() { return read_file(std::string(ZEMTA_EXAMPLES_DIR) + "/SHOP.SCH"); }

// A schema whose header is sound and whose definition section is not: the
// first pass accepts it, the full pass fails at line 4.
const std::string kBadType =
    "#SCHEMA SHOP\n#DEFINITION\n  CUST_ID C 6\n  NAME X 30\n#END DEFINITION\n#END SCHEMA\n";
const std::string kBadTypeMessage =
    "Line 4, Invalid field type (X)!\nField type is one character either C, D, L, M, N, or F\n"
    "C stands for character, D for date, L for logic,\nM for memo, N for numeric, and F for "
    "floating point\n";

// `redirect` applies to zemta alone, inside the streams run_command collects.
RunResult zemta(const TempDir& dir, const std::vector<std::string>& args,
                const std::string& redirect = "") {
  std::string command = "cd " + shell_quote(dir.path().string()) + " && " + shell_quote(ZEMTA_BINARY);
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  return run_command("(" + command + redirect + ")");
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// One run: the schema written to SHOP.SCH (none when empty), earlier runs in
// the same directory that must succeed, then the run under test.
struct Case {
  std::string schema;
  std::vector<std::vector<std::string>> before;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  bool catalogue;  // whether TMP exists afterwards
};

void check(const Case& c) {
  TempDir dir;
  if (!c.schema.empty()) write_file(dir.file("SHOP.SCH"), c.schema);
  for (const auto& args : c.before) {
    RunResult r = zemta(dir, args);
    ASSERT_EQ(r.status, 0) << "earlier run: " << joined(args) << "\n" << r.out << r.err;
  }
  SCOPED_TRACE("zemta " + joined(c.args));
  RunResult r = zemta(dir, c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(fs::exists(dir.path() / "TMP"), c.catalogue);
}

void check_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) check(c);
}

// --- The command line ------------------------------------------------------

// A rejected command line writes the banner and the usage text, touches
// nothing and ends with status 2; an accepted one goes on to the first pass.
TEST(CommandLine, RejectedWordsGetTheUsageText) {
  const std::string shop = shop_schema();
  const std::string long_name(76, 'a');
  check_all({
      {shop, {}, {}, "", kBanner + kUsage, 2, false},
      {shop, {}, {"-par", "SHOP"}, "", kBanner + "Unkown argument -par\n" + kUsage, 2, false},
      {shop, {}, {"-cre", "SHOP"}, "", kBanner + "Unkown argument -cre\n" + kUsage, 2, false},
      {shop, {}, {"/create", "SHOP"}, "", kBanner + "Unkown argument /create\n" + kUsage, 2, false},
      {shop, {}, {"-", "SHOP"}, "", kBanner + "Unkown argument -\n" + kUsage, 2, false},
      {shop, {}, {"-parse", "-parsex", "SHOP"}, "", kBanner + "Unkown argument -parsex\n" + kUsage,
       2, false},
      // -TRACE must have its value; as the last word it has none.
      {shop, {}, {"-parse", "SHOP", "-trace"}, pass(1) + pass(2), kBanner, 0, true},
      {shop, {}, {"-parse", "-trace"}, "", kBanner + kUsage, 2, false},
      // The parser forms NAME.SCH in 80 bytes: 75 characters fit, 76 do not.
      {shop, {}, {"-parse", long_name}, "",
       kBanner + "Schema file name too long: " + long_name + "\n" + kUsage, 2, false},
      {shop, {}, {"-parse", std::string(75, 'a')}, "", kBanner + kNotInitialized, 1, false},
  });
}

// Option words match whole and in any case; the first other word is the
// schema file and nothing after it is read.
TEST(CommandLine, OptionsInAnyCaseAndNothingAfterTheSchemaName) {
  const std::string shop = shop_schema();
  check_all({
      {shop, {}, {"-PaRsE", "-cReAtE", "SHOP"}, pass(1) + pass(2), kBanner + kCreated, 0, true},
      {shop, {}, {"SHOP", "-parse", "-nonsense"}, pass(1), kBanner, 0, true},
      {shop, {}, {"SHOP", "OTHER"}, pass(1), kBanner, 0, true},
      // Without a schema name the first pass looks for ".SCH".
      {shop, {}, {"-parse"}, "", kBanner + kNotInitialized, 1, false},
  });
}

// The word after -trace is always its value, read as atoi reads it.
TEST(CommandLine, TraceValues) {
  const std::string shop = shop_schema();
  const std::string level1 = "do_preparation()\n" + pass(1) + "do_task()\ndo_clean_up()\n";
  const std::string level2 = "do_preparation()\nparse_schema(0x1)\n" + pass(1) +
                             "open_dbase(path=TMP)\ninit_dbf_fields()\ndo_task()\n"
                             "parse_schema(0x2)\n" + pass(2) +
                             "generate_code()\ndo_clean_up()\nclose_dbase()\n";
  const std::string passes = pass(1) + pass(2);
  // Alone, -beautify, -generate and -update make passes of their own into a
  // scratch catalogue: their traces are tested with the tasks. After -parse,
  // -generate's own pass shows nothing.
  const std::vector<std::string> tasks = {"-parse", "-generate", "SHOP"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), tasks.begin(), tasks.end());
    return head;
  };
  check_all({
      {shop, {}, {"-trace", "1", "SHOP"}, level1, kBanner, 0, true},
      {shop, {}, {"-trace", "  +1x", "SHOP"}, level1, kBanner, 0, true},
      {shop, {}, with({"-trace", "2"}), level2, kBanner, 0, true},
      {shop, {}, with({"-trace", "0"}), passes, kBanner, 0, true},
      {shop, {}, with({"-trace", "abc"}), passes, kBanner, 0, true},
      {shop, {}, with({"-trace", "-1"}), passes, kBanner, 0, true},
      // A later -trace replaces an earlier one.
      {shop, {}, with({"-trace", "2", "-trace", "0"}), passes, kBanner, 0, true},
      // -parse is taken as the trace value here, so no parse runs.
      {shop, {}, {"-trace", "-parse", "SHOP"}, pass(1), kBanner, 0, true},
  });
}

// Beyond 16 bits the level stays high instead of wrapping round to 0.
TEST(CommandLine, HugeTraceValueTracesEverything) {
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), shop_schema());
  RunResult r = zemta(dir, {"-trace", "65536", "SHOP"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("do_preparation()\n"), std::string::npos) << r.out;
}

// The tasks run parse, beautify, generate, create, update, whatever the
// order of the options.
TEST(Tasks, RunInTheirFixedOrder) {
  const std::string shop = shop_schema();
  check_all({
      {shop,
       {},
       {"-update", "-generate", "-create", "-beautify", "-parse", "-trace", "2", "SHOP"},
       "do_preparation()\nparse_schema(0x1)\n" + pass(1) +
           "open_dbase(path=TMP)\ninit_dbf_fields()\ndo_task()\nparse_schema(0x2)\n" + pass(2) +
           "beautify_schema()\ngenerate_code()\ncreate_database()\nupdate_database()\n"
           // The update reads the schema into a catalogue of its own, finds
           // the database just created in line with it, and puts that
           // catalogue in place.
           "close_dbase()\nopen_dbase(path=TMP\\UPDATE.DIR)\ninit_dbf_fields()\nparse_schema(0x2)\n" +
           pass(4) + "Nothing to change: every data file follows the schema\nclose_dbase()\nopen_dbase(path=TMP)\ninit_dbf_fields()\ndo_clean_up()\nclose_dbase()\n",
       kBanner + kCreated,
       0,
       true},
  });
}

// --- The typical run -------------------------------------------------------

TEST(TypicalRun, ParsesCreatesAndLeavesTheDatabaseInTmp) {
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), shop_schema());
  RunResult r = zemta(dir, {"-parse", "-create", "SHOP"});
  EXPECT_EQ(r.out, pass(1) + pass(2));
  EXPECT_EQ(r.err, kBanner + kCreated);
  EXPECT_EQ(r.status, 0);

  fs::path tmp = dir.path() / "TMP";
  for (const char* name : {"CUSTOMER.DBF", "CUSTOMER.DBT", "CUSTOMER.MDX", "RATES.DBF"})
    EXPECT_TRUE(fs::exists(tmp / name)) << name;
  // RATES has no memo field and no tag.
  for (const char* name : {"RATES.DBT", "RATES.MDX"}) EXPECT_FALSE(fs::exists(tmp / name)) << name;

  EXPECT_EQ(table_test::xbase_dump((tmp / "CUSTOMER.DBF").string()),
            "TABLE 0\nFIELD CUST_ID C 6 0\nFIELD NAME C 30 0\nFIELD BORN D 8 0\n"
            "FIELD ACTIVE L 1 0\nFIELD NOTES M 10 0\nFIELD BALANCE N 10 2\n");
  EXPECT_EQ(table_test::xbase_dump((tmp / "RATES.DBF").string()),
            "TABLE 0\nFIELD CUST_ID C 6 0\nFIELD RATE F 8 3\n");

  RunResult tags = run_command("perl " + shell_quote(std::string(ZEMTA_E2E_DIR) + "/mdx_tags.pl") +
                               " " + shell_quote((tmp / "CUSTOMER.MDX").string()));
  EXPECT_EQ(tags.status, 0) << tags.err;
  EXPECT_EQ(tags.out, "BY_NAME 0\nCUST_ID 1\n");
}

// Both streams in one file keep the order in which the lines were written.
TEST(TypicalRun, StreamsKeepTheirOrderInOneFile) {
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), shop_schema());
  RunResult r = zemta(dir, {"-parse", "-create", "SHOP"}, " 2>&1");
  EXPECT_EQ(r.out, kBanner + pass(1) + pass(2) + kCreated);
  EXPECT_EQ(r.status, 0);
}

// --- Failures and later runs -----------------------------------------------

// A first pass that fails ends the run before the catalogue is opened; a
// full pass that fails stops the tasks after it.
TEST(Failures, FirstAndFullPass) {
  const std::string bad_name = "#SCHEMA LONGNAME9 \n#END SCHEMA\n";
  check_all({
      // No SHOP.SCH at all.
      {"", {}, {"-parse", "SHOP"}, "", kBanner + kNotInitialized, 1, false},
      {" \n\n\t \n", {}, {"-parse", "SHOP"}, "", kBanner + kNotInitialized, 1, false},
      {bad_name,
       {},
       {"-parse", "-create", "SHOP"},
       "",
       kBanner +
           "Line 1, Invalid schema name: LONGNAME9\nSchema name must be 8 characters long\n"
           "and contain only \"_\", and alphanumeric characters.\n",
       1,
       false},
      // A file without #SCHEMA ends early, which is no failure.
      {"no schema here\n", {}, {"SHOP"}, "", kBanner + "** Unexpected EOF!\n", 0, true},
      {kBadType, {}, {"-parse", "-create", "-trace", "2", "-update", "SHOP"},
       "do_preparation()\nparse_schema(0x1)\n" + pass(1) +
           "open_dbase(path=TMP)\ninit_dbf_fields()\ndo_task()\nparse_schema(0x2)\n"
           "do_clean_up()\nclose_dbase()\n",
       kBanner + kBadTypeMessage, 1, true},
  });
}

// A catalogue that cannot be opened ends the run in its preparation: no
// task runs, and the clean-up still does.
TEST(Failures, CatalogueCannotBeOpened) {
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), shop_schema());
  write_file(dir.file("TMP"), "a file where the directory should be");
  RunResult r = zemta(dir, {"-parse", "-create", "-trace", "1", "SHOP"});
  EXPECT_EQ(r.out, "do_preparation()\n" + pass(1) + "do_clean_up()\n");
  EXPECT_EQ(r.err.substr(0, kBanner.size()), kBanner);
  EXPECT_NE(r.err.find("dBASE engine: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kCreated), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST(LaterRuns, SecondParseWarnsAndCreateUsesTheStoredCatalogue) {
  const std::string shop = shop_schema();
  auto warn = [](const std::string& what, const std::string& name, int line) {
    return "WARNING!  Not unique " + what + " " + name + " at line " + std::to_string(line) + "\n";
  };
  std::string warnings;
  int line = 4;
  for (const char* field : {"CUST_ID", "NAME", "BORN", "ACTIVE", "NOTES", "BALANCE", "RATE"})
    warnings += warn("field", field, line++);
  // A name that ends its line counts as standing on the next one.
  warnings += warn("datafile", "CUSTOMER", 13);
  for (const char* field : {"CUST_ID", "NAME", "BORN", "ACTIVE", "NOTES"})
    warnings += warn("data field", field, 14);
  warnings += warn("data field", "BALANCE", 15);
  // An index entry is written, with its line, when its key (last on the line) is read.
  warnings += warn("indexfile", "CUST_ID", 17) + warn("indexfile", "BY_NAME", 18);
  warnings += warn("datafile", "RATES", 20);
  warnings += warn("data field", "CUST_ID", 21) + warn("data field", "RATE", 22);

  check_all({
      {shop, {{"-parse", "SHOP"}}, {"-parse", "SHOP"}, pass(1) + warnings + pass(2), kBanner, 0,
       true},
      {shop, {{"-parse", "SHOP"}}, {"-create", "SHOP"}, pass(1), kBanner + kCreated, 0, true},
  });
}

// A create never replaces a file: the second one fails at CUSTOMER, and
// update, after create in the sequence, does not run.
TEST(LaterRuns, SecondCreateFails) {
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), shop_schema());
  ASSERT_EQ(zemta(dir, {"-parse", "-create", "SHOP"}).status, 0);
  // The created files, not the catalogue tables, which every run opens.
  auto created = [&] {
    auto files = table_test::snapshot(dir.path() / "TMP");
    std::erase_if(files, [](const auto& file) { return file.first.rfind("__", 0) == 0; });
    return files;
  };
  auto before = created();
  ASSERT_EQ(before.size(), 4u);
  RunResult r = zemta(dir, {"-create", "-update", "-trace", "2", "SHOP"});
  EXPECT_EQ(r.out, "do_preparation()\nparse_schema(0x1)\n" + pass(1) +
                       "open_dbase(path=TMP)\ninit_dbf_fields()\ndo_task()\ncreate_database()\n"
                       "do_clean_up()\nclose_dbase()\n");
  // The engine may name the cause on a line of its own before the builder's.
  std::string engine_line;
  const std::string prefix = "dBASE engine: ";
  if (r.err.compare(kBanner.size(), prefix.size(), prefix) == 0)
    engine_line = r.err.substr(kBanner.size(), r.err.find('\n', kBanner.size()) + 1 - kBanner.size());
  EXPECT_EQ(r.err, kBanner + engine_line + "Error creating dbase file: TMP\\CUSTOMER\n" + kCreated +
                       "To go on: fix the schema and run zemta -update SHOP, which brings TMP in line with it\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(created(), before);
}

// A create that failed on a bad key leaves the key in the catalogue, and a
// -parse keeps what the catalogue holds: the corrected schema gets no
// further by -parse -create, and each failed create says the way on.
// -update takes the corrected schema: the data files are created with the
// corrected key, and the catalogue holds it from then on.
TEST(LaterRuns, AfterACreateThatFailedOnABadKeyUpdateTakesTheCorrectedSchema) {
  TempDir dir;
  std::string bad = shop_schema();
  const std::string key = "BY_NAME N UPPER(NAME)";
  ASSERT_NE(bad.find(key), std::string::npos);
  bad.replace(bad.find(key), key.size(), "BY_NAME N UPPER(NAMEX)");
  write_file(dir.file("SHOP.SCH"), bad);
  const std::string way_on =
      "To go on: fix the schema and run zemta -update SHOP, which brings TMP in line with it\n";
  RunResult first = zemta(dir, {"-parse", "-create", "SHOP"});
  EXPECT_EQ(first.status, 1);
  EXPECT_NE(first.err.find("Error creating dbase file: TMP\\CUSTOMER\n" + kCreated + way_on), std::string::npos)
      << first.err;
  write_file(dir.file("SHOP.SCH"), shop_schema());
  RunResult again = zemta(dir, {"-parse", "-create", "SHOP"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("WARNING!  Not unique indexfile BY_NAME at line 18\n"), std::string::npos);
  EXPECT_NE(again.err.find(kCreated + way_on), std::string::npos) << again.err;
  RunResult update = zemta(dir, {"-update", "SHOP"});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(update.out, pass(1) + pass(2) + "CUSTOMER: created\nRATES: created\n");
  C4CODE code;
  d4init(&code);
  D4DATA* customer = d4open(&code, (dir.path() / "TMP" / "CUSTOMER").c_str());
  ASSERT_NE(customer, nullptr);
  ASSERT_NE(d4tag(customer, "BY_NAME"), nullptr);
  EXPECT_STREQ(t4expr(d4tag(customer, "BY_NAME")), "UPPER(NAME)");
  d4close(customer);
}

// --- Ctrl-Break ------------------------------------------------------------

// Starts zemta in `dir` with its streams in files there; returns its pid.
pid_t spawn_zemta(const TempDir& dir, const std::vector<std::string>& args) {
  return testing_support::spawn_in(ZEMTA_BINARY, dir, args);
}

// Waits up to `limit` for the process; kills it when it is still running.
int wait_status(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int raw = 0;
  while (waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Whether the process holds `file` open (Linux: /proc/PID/fd).
bool holds_open(pid_t pid, const fs::path& file) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ignored;
    if (fs::read_symlink(fd.path(), ignored) == file) return true;
  }
  return false;
}

// Waits until `ready` holds, or fails the test after 20 s.
template <typename Ready>
void wait_until(Ready ready) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the run never got there";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A break in the first pass, which holds the schema file open while it skips
// the words before #SCHEMA: the run ends before the catalogue exists.
TEST(CtrlBreak, DuringTheFirstPass) {
  TempDir dir;
  std::string big;
  for (int i = 0; i < 400000; ++i) big += "skipped words\n";
  write_file(dir.file("BIG.SCH"), big + "#SCHEMA BIG\n#END SCHEMA\n");
  pid_t pid = spawn_zemta(dir, {"-trace", "1", "-parse", "BIG"});
  ASSERT_GT(pid, 0);
  fs::path schema = fs::canonical(dir.path()) / "BIG.SCH";
  wait_until([&] { return holds_open(pid, schema); });
  kill(pid, SIGINT);
  EXPECT_EQ(wait_status(pid, std::chrono::seconds(30)), 130);
  EXPECT_EQ(read_file(dir.file("out")), "do_preparation()\ndo_clean_up()\n");
  EXPECT_EQ(read_file(dir.file("err")), kBanner + kBreak);
  EXPECT_FALSE(fs::exists(dir.path() / "TMP"));
}

// A break during a long parse: one message, the clean-up once, status
// 128 + the signal, and the catalogue closed so that a reader opens it with
// every record written so far.
TEST(CtrlBreak, DuringALongParse) {
  constexpr int kFields = 200000;  // far more than a parse gets through before the break
  std::string big = "#SCHEMA BIG\n#DEFINITION\n";
  char line[32];
  for (int i = 1; i <= kFields; ++i) {
    std::snprintf(line, sizeof line, "F%06d C 10\n", i);
    big += line;
  }
  big += "#END DEFINITION\n#END SCHEMA\n";

  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    TempDir dir;
    write_file(dir.file("BIG.SCH"), big);
    pid_t pid = spawn_zemta(dir, {"-trace", "1", "-parse", "BIG"});
    ASSERT_GT(pid, 0);
    // The catalogue's last table appears when preparation is over and the
    // parse is about to start.
    fs::path last_table = dir.path() / "TMP" / "__DF.DBF";
    wait_until([&] { return fs::exists(last_table); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, signal);
    // Once the message is out, another kind of break comes while the run
    // unwinds and cleans up: it neither writes again nor changes the status.
    wait_until([&] { return read_file(dir.file("err")).find(kBreak) != std::string::npos; });
    kill(pid, signal == SIGINT ? SIGTERM : SIGINT);
    EXPECT_EQ(wait_status(pid, std::chrono::seconds(30)), 128 + signal);

    EXPECT_EQ(read_file(dir.file("out")),
              "do_preparation()\n" + pass(1, "BIG") + "do_task()\ndo_clean_up()\n");
    EXPECT_EQ(read_file(dir.file("err")), kBanner + kBreak);

    // Every table reads back whole; the field definitions hold the first
    // fields of the schema, in order.
    for (const char* table : {"__DFILE.DBF", "__IFILE.DBF", "__DF.DBF"})
      EXPECT_EQ(table_test::xbase_dump((dir.path() / "TMP" / table).string()).substr(0, 8),
                "TABLE 0\n")
          << table;
    std::string dump = table_test::xbase_dump((dir.path() / "TMP" / "__FDEF.DBF").string());
    long records = -1;
    ASSERT_EQ(std::sscanf(dump.c_str(), "TABLE %ld", &records), 1) << dump.substr(0, 200);
    EXPECT_GT(records, 0);
    EXPECT_LT(records, kFields);
    long seen = 0;
    for (size_t at = dump.find("\nFNAME="); at != std::string::npos; at = dump.find("\nFNAME=", at + 1)) {
      std::snprintf(line, sizeof line, "F%06ld   ", ++seen);
      if (dump.compare(at + 7, 10, line) != 0) {
        ADD_FAILURE() << "record " << seen << ": " << dump.substr(at + 1, 20);
        break;
      }
    }
    EXPECT_EQ(seen, records);
  }
}

}  // namespace
