// tests/zdbf/company_test.cc: several changes of one table at once. Imports,
// packs and reindexes of one table started together take turns: each says
// what it did, the table holds exactly the rows of the changes that said
// they were done, and every tag agrees. A change that finds the table held
// past its wait says so and changes nothing. In one process, two opens of a
// table exclude each other the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;
using zdbf_test::in_dir;
using zdbf_test::zdbf;

std::string rows(const std::string& prefix, int n) {
  std::string csv = "CUST_ID,NAME,NOTES\n";
  for (int i = 0; i < n; ++i)
    csv += prefix + std::to_string(i) + ",Name " + std::to_string(i % 41) + ",memo " + prefix + "\n";
  return csv;
}

// The customer ids the table holds, each once, or "" and a failure.
std::set<std::string> ids(const TempDir& dir) {
  auto r = zdbf(dir, "export TMP/CUSTOMER");
  std::set<std::string> out;
  size_t at = r.out.find('\n');
  while (at != std::string::npos && at + 1 < r.out.size()) {
    size_t end = r.out.find('\n', at + 1);
    std::string id = r.out.substr(at + 1, r.out.find(',', at + 1) - at - 1);
    EXPECT_TRUE(out.insert(id).second) << id << " twice";
    at = end;
  }
  return out;
}

// Commands run at once in the background of one shell, each with its own
// output, status and error files, the shell waiting for all.
std::vector<testing_support::RunResult> at_once(const TempDir& dir, const std::vector<std::string>& commands) {
  std::string script;
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string n = std::to_string(i);
    script += "(" + shell_quote(ZDBF_BINARY) + " " + commands[i] + " >out" + n + " 2>err" + n + "; echo $? >rc" + n +
              ") & ";
  }
  script += "wait";
  run_command(in_dir(dir, "{ " + script + "; }"));
  std::vector<testing_support::RunResult> results;
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string n = std::to_string(i);
    testing_support::RunResult r;
    r.status = std::stoi(read_file(dir.file("rc" + n)));
    r.out = read_file(dir.file("out" + n));
    r.err = read_file(dir.file("err" + n));
    results.push_back(r);
  }
  return results;
}

TEST(Company, ImportsPacksAndReindexesAtOnceTakeTurnsAndEachTellsTheTruth) {
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempDir dir;
    zdbf_test::create_shop(dir);
    write_file(dir.file("a.csv"), rows("A", 1500));
    write_file(dir.file("b.csv"), rows("B", 1500));
    write_file(dir.file("c.csv"), rows("C", 700));
    const std::vector<std::string> commands = {"import TMP/CUSTOMER a.csv", "import TMP/CUSTOMER b.csv",
                                               "pack TMP/CUSTOMER", "import TMP/CUSTOMER c.csv",
                                               "reindex TMP/CUSTOMER"};
    auto results = at_once(dir, commands);
    std::set<std::string> expected;
    for (size_t i = 0; i < commands.size(); ++i) {
      SCOPED_TRACE(commands[i]);
      const auto& r = results[i];
      // With the default wait every one of them gets its turn.
      EXPECT_EQ(r.status, 0) << r.err;
      if (commands[i].rfind("import", 0) == 0 && r.status == 0) {
        const char prefix = static_cast<char>(std::toupper(static_cast<unsigned char>(commands[i][20])));
        const int n = prefix == 'C' ? 700 : 1500;
        EXPECT_EQ(r.out, std::to_string(n) + " records imported into TMP/CUSTOMER\n");
        for (int k = 0; k < n; ++k) expected.insert(std::string(1, prefix) + std::to_string(k));
      }
    }
    EXPECT_EQ(ids(dir), expected);
    auto check = zdbf(dir, "check TMP/CUSTOMER");
    EXPECT_EQ(check.out, "OK\n") << check.err;
    EXPECT_EQ(check.err, "");
    // Nothing staged is left beside the table.
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "TMP"))
      EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
  }
}

// An import of 8000 rows that reads a pipe and holds the table all the while:
// it starts its batch once it has read its first rows, then waits for the
// rest, which it gets when finish() closes the pipe.
class HeldByAnImport {
 public:
  explicit HeldByAnImport(const TempDir& dir) : dir_(dir) {
    if (::mkfifo(dir.file("slow.csv").c_str(), 0600) != 0) return;
    import_ = ::popen(in_dir(dir, shell_quote(ZDBF_BINARY) + " import TMP/CUSTOMER slow.csv >slow.out 2>&1").c_str(),
                      "r");
    feed_ = std::fopen(dir.file("slow.csv").c_str(), "w");
    if (import_ == nullptr || feed_ == nullptr) return;
    std::fputs(rows("S", 8000).c_str(), feed_);
    std::fflush(feed_);
    // Its batch has begun once its copies are there.
    for (int i = 0; i < 500 && !held_; ++i) {
      held_ = std::filesystem::exists(dir.path() / "TMP" / "CUSTOMER.DBF.new~");
      if (!held_) ::usleep(10'000);
    }
  }
  ~HeldByAnImport() { end(); }
  bool held() const { return held_; }
  // Lets the import end; what it said.
  std::string finish() {
    end();
    return read_file(dir_.file("slow.out"));
  }

 private:
  void end() {
    if (feed_ != nullptr) std::fclose(std::exchange(feed_, nullptr));
    if (import_ != nullptr) ::pclose(std::exchange(import_, nullptr));
  }

  const TempDir& dir_;
  std::FILE* import_ = nullptr;
  std::FILE* feed_ = nullptr;
  bool held_ = false;
};

// An import that reads a pipe nobody writes yet holds the table all the
// while: another change waits for it, and with a short wait gives up, says
// so, and changes nothing.
TEST(Company, AChangeThatFindsTheTableHeldPastItsWaitSaysSoAndChangesNothing) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  write_file(dir.file("b.csv"), rows("B", 10));
  // A backup to restore, as an update leaves one.
  for (auto [from, to] : {std::pair{"CUSTOMER.DBF", "CUSTOMER.DBK"}, std::pair{"CUSTOMER.DBT", "CUSTOMER.TBK"}})
    std::filesystem::copy_file(dir.path() / "TMP" / from, dir.path() / "TMP" / to);
  HeldByAnImport holder(dir);
  ASSERT_TRUE(holder.held());
  for (const char* command : {"import TMP/CUSTOMER b.csv --wait 1", "pack TMP/CUSTOMER --wait 0",
                              "reindex TMP/CUSTOMER --wait 0", "restore TMP/CUSTOMER --wait 0"}) {
    SCOPED_TRACE(command);
    auto r = zdbf(dir, command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("zdbf: TMP/CUSTOMER is in use by another program; nothing changed\n"), std::string::npos)
        << r.err;
  }
  EXPECT_EQ(holder.finish(), "8000 records imported into TMP/CUSTOMER\n");
  EXPECT_EQ(ids(dir).size(), 8000u);
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
}

// -update holds every table it may replace from before it reads them until
// the switch: beside an import still running it refuses, changing nothing,
// and once the import is done it carries every row the import reported.
TEST(Company, AnUpdateBesideAnImportWaitsForItOrRefusesAndLosesNoRow) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  HeldByAnImport holder(dir);
  ASSERT_TRUE(holder.held());
  std::string schema = read_file(dir.file("SHOP.SCH"));
  const std::string name = "NAME      C 30";
  ASSERT_NE(schema.find(name), std::string::npos);
  schema.replace(schema.find(name), name.size(), "NAME      C 34");
  write_file(dir.file("SHOP.SCH"), schema);
  auto update = run_command(in_dir(dir, shell_quote(ZEMTA_BINARY) + " -update SHOP"));
  EXPECT_EQ(update.status, 1);
  EXPECT_NE(update.err.find("Update failed: TMP\\CUSTOMER is in use by another program; nothing was changed\n"),
            std::string::npos)
      << update.err;
  EXPECT_EQ(holder.finish(), "8000 records imported into TMP/CUSTOMER\n");
  auto again = run_command(in_dir(dir, shell_quote(ZEMTA_BINARY) + " -update SHOP"));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("CUSTOMER: restructured, 8000 records carried"), std::string::npos) << again.out;
  EXPECT_EQ(ids(dir).size(), 8000u);
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
}

// For a bounded time, imports, changes, packs, reindexes and exports of one
// table run side by side with a program on d4.h (batches and plain
// appends) and zemta -update restructuring the table back and forth, each
// logging what it reported. Afterwards the table holds exactly what the
// reported successes made of it: every row of every import or append that
// said it was done and no row of any other, every change that said it was
// done (the last one of each record), and check passes. No status lied.
void many_commands(bool restructure) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  write_file(dir.file("base.csv"), rows("I", 40));
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER base.csv").status, 0);
  // Every worker loops for about three seconds, logging one line a command:
  // the command's words, its status, its first output line.
  auto worker = [&](const std::string& name, const std::string& body) {
    write_file(dir.file(name + ".why"), "");
    return "( end=$(( $(date +%s) + 3 )); n=0; while [ $(date +%s) -lt $end ] && [ $n -lt 400 ]; do n=$((n+1)); " +
           body + "; done ) >" + name + ".log 2>" + name + ".err & ";
  };
  const std::string z = shell_quote(ZDBF_BINARY);
  std::string script = "{ ";
  for (const char* w : {"a", "b", "c"}) {
    for (int n = 1; n <= 400; ++n) {
      const std::string id = w + std::to_string(n);
      write_file(dir.file(id + ".csv"), "CUST_ID,NAME\n" + id + "x1,x\n" + id + "x2,y\n");
    }
    script += worker(w, z + " import TMP/CUSTOMER " + w + "$n.csv --wait 20 >/dev/null 2>>" + w + ".why; echo \"import " +
                            w + "$n $?\"");
  }
  script += worker("s", "r=$(( (n % 40) + 1 )); " + z + " set TMP/CUSTOMER $r NAME=set$n --wait 20 >/dev/null 2>>s.why; echo \"set $r set$n $?\"");
  script += worker("p", z + " pack TMP/CUSTOMER --wait 20 >/dev/null 2>>p.why; echo \"pack $?\"");
  script += worker("r", z + " reindex TMP/CUSTOMER --wait 20 >/dev/null 2>>r.why; echo \"reindex $?\"");
  script += worker("e", z + " export TMP/CUSTOMER --tag BY_NAME >/dev/null 2>>e.why; echo \"export $?\"");
  for (const char* w : {"d", "u"}) {
    write_file(dir.file(std::string(w) + ".log"), "");
    write_file(dir.file(std::string(w) + ".why"), "");
  }
  if (restructure) {
    script += worker("d", shell_quote(ZDBF_COMPANY_PROBE) + " TMP/CUSTOMER d$n $([ $((n % 2)) = 0 ] && echo batch || "
                          "echo plain) 2>>d.why; echo \"append d$n $?\"");
    // NAME widened and narrowed again (every name fits both): the records
    // and their numbers stay, the files are replaced each time.
    const std::string schema = read_file(dir.file("SHOP.SCH"));
    std::string wide = schema;
    wide.replace(wide.find("NAME      C 30"), 14, "NAME      C 40");
    write_file(dir.file("NARROW.SCH"), schema);
    write_file(dir.file("WIDE.SCH"), wide);
    script += worker("u", "if [ $((n % 2)) = 0 ]; then cp NARROW.SCH SHOP.SCH; else cp WIDE.SCH SHOP.SCH; fi; " +
                              shell_quote(ZEMTA_BINARY) + " -update SHOP >/dev/null 2>>u.why; echo \"update $?\"");
  }
  script += "wait; }";
  run_command(in_dir(dir, script));

  // The model: the base rows, every import that said 0, the last set of each
  // record that said 0 (records keep their numbers: nothing is deleted).
  std::set<std::string> expected;
  for (int i = 0; i < 40; ++i) expected.insert("I" + std::to_string(i));
  std::map<int, std::string> names;  // record -> NAME its last successful set gave
  long commands = 0;
  std::map<std::string, long> refused;  // by worker
  for (const char* w : {"a", "b", "c", "s", "p", "r", "e", "d", "u"}) {
    std::string log = read_file(dir.file(std::string(w) + ".log"));
    size_t at = 0;
    while (at < log.size()) {
      const size_t end = log.find('\n', at);
      const std::string line = log.substr(at, end - at);
      at = end == std::string::npos ? log.size() : end + 1;
      ++commands;
      std::vector<std::string> words;
      for (size_t p = 0; p <= line.size();) {
        size_t q = line.find(' ', p);
        if (q == std::string::npos) q = line.size();
        words.push_back(line.substr(p, q - p));
        p = q + 1;
      }
      const std::string status = words.back();
      EXPECT_TRUE(status == "0" || status == "1") << line;  // never a crash or a bad command line
      if ((words[0] == "import" || words[0] == "append") && status == "0") {
        expected.insert(words[1] + "x1");
        expected.insert(words[1] + "x2");
      }
      if (words[0] == "set" && status == "0") names[std::stoi(words[1])] = words[2];
      if (status != "0") ++refused[w];
    }
  }
  // With a wait longer than any other command runs, a change is refused
  // only when a restructure replaced the table's files under the open it
  // made first (its columns changed, or its files moved on while it
  // stood on them), and then it says that nothing changed, which the model
  // below holds it to.
  for (const auto& [w, n] : refused) {
    const std::string why = read_file(dir.file(w + ".why"));
    if (w == "d") continue;  // the probe says nothing of its own
    // An export changes nothing; it may give up on a table that kept
    // changing under it, or whose columns a restructure changed while it
    // read, and says so. A restructure that finds the table held past its
    // wait says so before it changes anything.
    // A change that gives up waiting for a table that kept changing says
    // that it is in use and that nothing changed.
    const std::vector<std::string> said =
        w == "e"   ? std::vector<std::string>{"in use by another program\n",
                                              "in use by another program; nothing changed\n",
                                              "another program changed the table's columns or tags; open it again\n"}
        : w == "u" ? std::vector<std::string>{"Update failed: "}
                   : std::vector<std::string>{"is as it was\n", "is in use by another program; nothing changed\n"};
    long lines = 0;
    for (const std::string& one : said)
      for (size_t at = 0; (at = why.find(one, at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, n) << w << ": " << why;
  }
  EXPECT_GT(commands, 20);
  // No command took another's switch for a foreign change, or met a mixture
  // of old and new files.
  for (const char* w : {"a", "b", "c", "s", "p", "r", "e", "d", "u"}) {
    const std::string why = read_file(dir.file(std::string(w) + ".why"));
    EXPECT_EQ(why.find("by another program; its index was rebuilt"), std::string::npos) << w << ": " << why;
    EXPECT_EQ(why.find("damaged"), std::string::npos) << w << ": " << why;
  }
  EXPECT_EQ(ids(dir), expected);
  auto exported = zdbf(dir, "export TMP/CUSTOMER").out;
  for (const auto& [recno, name] : names) {
    // Record recno is the recno-th data row of the export.
    size_t at = 0;
    for (int i = 0; i < recno && at != std::string::npos; ++i) at = exported.find('\n', at + 1);
    ASSERT_NE(at, std::string::npos);
    const std::string row = exported.substr(at + 1, exported.find('\n', at + 1) - at - 1);
    EXPECT_NE(row.find("," + name + ","), std::string::npos) << "record " << recno << ": " << row;
  }
  auto check = zdbf(dir, "check TMP/CUSTOMER");
  EXPECT_EQ(check.out, "OK\n") << check.err;
}

TEST(Company, ManyCommandsForABoundedTimeLeaveExactlyWhatTheyReported) { many_commands(false); }

TEST(Company, BesideARestructureAndAProgramOnD4hEveryStatusStillTellsTheTruth) { many_commands(true); }

TEST(Company, TwoOpensInOneProcessTakeTurnsForABatch) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  const std::string path = (dir.path() / "TMP" / "CUSTOMER").string();
  table_test::Engine first, second;
  second.code.lock_wait = 50;
  D4DATA* a = d4open(&first.code, path.c_str());
  D4DATA* b = d4open(&second.code, path.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(d4begin(a), 0);
  f4assign(d4field(a, "CUST_ID"), "A1");
  ASSERT_EQ(d4append(a), 0);
  {
    table_test::StderrCapture err;
    EXPECT_EQ(d4begin(b), D4_BUSY);
    EXPECT_EQ(d4pack(b), D4_BUSY);
    const std::string lines = err.take();
    EXPECT_NE(lines.find("CUSTOMER.DBF: in use by another program\n"), std::string::npos) << lines;
  }
  ASSERT_EQ(d4commit(a), 0);
  // The second open stands on the files the first one's batch put in place.
  ASSERT_EQ(d4begin(b), 0);
  EXPECT_EQ(d4reccount(b), 1);
  f4assign(d4field(b, "CUST_ID"), "B1");
  ASSERT_EQ(d4append(b), 0);
  ASSERT_EQ(d4commit(b), 0);
  EXPECT_EQ(d4reccount(b), 2);
  EXPECT_EQ(d4check(b), 0);
}

}  // namespace
