// tests/update/update_crash_test.cc: an update stopped at any moment. A
// table of 200,000 records is restructured (one field widened, one added)
// while the run is killed, interrupted or terminated at seeded moments, and
// a smaller one while the run is killed at each rename in turn. After every
// stop each table and the catalogue are, as any later opener finds them,
// wholly the old files or wholly the new ones; one more -update then
// succeeds and leaves exactly what an update that was never stopped leaves.
// A table with a memo file is killed, or fails, at each link that keeps its
// old files as the backups and at each removal. A file-size limit and a full disk make a clear failure that changes
// nothing.
//
// UPDATE_STOP_TRIALS=N runs N seeded stops instead of the default few.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/people.h"
#include "dbase/util/switch.h"
#include "tests/update/update_support.h"

namespace {

using namespace update_test;
using robust::kBanner;
using robust::kBreak;

const std::string kSchema = testing_support::kPeopleSchema;

std::string big_pass(int n) {
  return "PASS " + std::to_string(n) + " through the schema file: BIG.SCH OK!\n";
}

const std::vector<std::string> kTableFiles = {"PEOPLE.DBF", "PEOPLE.MDX"};
const std::vector<std::string> kCatalogueFiles = {"__FDEF.DBF",  "__FDEF.DBT",  "__FDEF.MDX",
                                                  "__DFILE.DBF", "__DFILE.MDX", "__IFILE.DBF",
                                                  "__IFILE.MDX", "__DF.DBF",    "__DF.MDX"};

using Files = std::map<std::string, std::string>;

Files files_of(const fs::path& tmp, const std::vector<std::string>& names) {
  Files files;
  for (const std::string& name : names)
    files[name] = !fs::exists(tmp / name) ? "<none>" : table_test::comparable(name, read_file((tmp / name).string()));
  return files;
}

// A database of `records` people, made by -parse -create and filled through
// the engine; every thousandth record deleted.
void make_people(const TempDir& dir, long records) {
  write_file(dir.file("BIG.SCH"), kSchema);
  ASSERT_EQ(robust::zemta(dir, {"-parse", "-create", "BIG"}).status, 0);
  C4CODE code;
  d4init(&code);
  D4DATA* people = d4open(&code, table_path(dir, "PEOPLE").c_str());
  ASSERT_NE(people, nullptr);
  EXPECT_TRUE(testing_support::fill_people(people, records, 1000));
  ASSERT_EQ(d4close_all(&code), 0);
}

// A database before and after an update that nobody stopped.
struct Reference {
  TempDir before;
  Files old_table, old_catalogue, new_table, new_catalogue;
  std::string old_dbf;
  double seconds = 0;  // how long the update took

  explicit Reference(long records) {
    make_people(before, records);
    fs::path tmp = before.path() / "TMP";
    old_table = files_of(tmp, kTableFiles);
    old_catalogue = files_of(tmp, kCatalogueFiles);
    TempDir after;
    copy_to(after);
    auto start = std::chrono::steady_clock::now();
    RunResult run = robust::zemta(after, {"-update", "BIG"});
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, big_pass(1) + big_pass(2) + "PEOPLE: restructured, " +
                           std::to_string(records) +
                           " records carried (NAME C 20 to C 24; NOTE added)\n"
                           "PEOPLE: the old table is kept as PEOPLE.DBK; zdbf restore TMP/PEOPLE puts it back\n");
    expect_table_sound(after, "PEOPLE", {"BY_ID", "BY_NAME"}, static_cast<size_t>(records));
    new_table = files_of(after.path() / "TMP", kTableFiles);
    new_catalogue = files_of(after.path() / "TMP", kCatalogueFiles);
    EXPECT_NE(new_table, old_table);
    EXPECT_NE(new_catalogue, old_catalogue);
  }

  // The database before the update, in `dir`, with the edited schema.
  void copy_to(const TempDir& dir) const {
    fs::copy(before.path() / "TMP", dir.path() / "TMP", fs::copy_options::recursive);
    write_file(dir.file("BIG.SCH"), testing_support::kPeopleEdited);
  }

  // As a later opener finds `tmp`: a copy, every recorded switch finished
  // as the engine finishes it when it opens the table. Wholly old or wholly
  // new, table and catalogue each.
  void expect_whole(const fs::path& tmp) const {
    TempDir probe;
    fs::copy(tmp, probe.path() / "TMP", fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(probe.path() / "TMP")) {
      std::string name = entry.path().filename().string();
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".switch~") == 0) {
        bool found = false;
        EXPECT_TRUE(dbase::recover_switch(entry.path().string(), &found).ok()) << name;
      }
    }
    Files table = files_of(probe.path() / "TMP", kTableFiles);
    EXPECT_TRUE(table == old_table || table == new_table) << "PEOPLE is a mix";
    Files catalogue = files_of(probe.path() / "TMP", kCatalogueFiles);
    EXPECT_TRUE(catalogue == old_catalogue || catalogue == new_catalogue) << "the catalogue is a mix";
  }

  // One more -update after a stop succeeds and leaves what an update never
  // stopped leaves, with the old data file as its backup and nothing aside.
  // A switch the stop left recorded is finished first, in so many words.
  void expect_finished_by_next_run(const TempDir& dir) const {
    fs::path tmp = dir.path() / "TMP";
    std::string finished;
    if (fs::exists(tmp / "__CATALOG.switch~"))
      finished = "Finished the switch of the catalogue in TMP that an interrupted run left.\n";
    else if (fs::exists(tmp / "PEOPLE.switch~"))
      finished = "Finished the switch of TMP\\PEOPLE that an interrupted run left.\n";
    RunResult run = robust::zemta(dir, {"-update", "BIG"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, kBanner);
    EXPECT_EQ(run.out.rfind(big_pass(1) + finished + big_pass(2), 0), 0u) << run.out;
    EXPECT_TRUE(files_of(tmp, kTableFiles) == new_table);
    EXPECT_TRUE(files_of(tmp, kCatalogueFiles) == new_catalogue);
    EXPECT_TRUE(table_test::comparable("PEOPLE.DBK", read_file((tmp / "PEOPLE.DBK").string())) ==
                old_table.at("PEOPLE.DBF"));
    for (const auto& entry : fs::directory_iterator(tmp)) {
      std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find('~'), std::string::npos) << name << " left behind";
      EXPECT_NE(name, "UPDATE.DIR");
    }
  }
};

const Reference& large() {
  static const Reference reference(200000);
  return reference;
}

// For trials whose moment does not depend on the size of the table.
const Reference& small() {
  static const Reference reference(2000);
  return reference;
}

int trials() {
  const char* wanted = std::getenv("UPDATE_STOP_TRIALS");
  return wanted != nullptr ? std::atoi(wanted) : 4;
}

TEST(UpdateStopped, AtSeededMomentsEachTableIsOldOrNewAndTheNextRunFinishes) {
  const Reference& ref = large();
  ASSERT_FALSE(HasFailure());
  std::mt19937 random(20261220);
  std::uniform_real_distribution<double> moment(0.0, ref.seconds * 1.1);
  const int signals[] = {SIGKILL, SIGINT, SIGKILL, SIGTERM};
  for (int trial = 0; trial < trials(); ++trial) {
    int signal = signals[trial % 4];
    double at = moment(random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ": signal " + std::to_string(signal) +
                 " after " + std::to_string(at) + " s");
    TempDir dir;
    ref.copy_to(dir);
    pid_t pid = robust::spawn_zemta(dir, {"-update", "BIG"});
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    ::kill(pid, signal);
    robust::Ending ending = robust::wait_for(pid);
    // A signal soon enough finds the child before it has opened its files.
    std::string err = fs::exists(dir.file("err")) ? read_file(dir.file("err")) : "";
    EXPECT_FALSE(robust::has_sanitizer_report(err)) << err;
    if (ending.exited && ending.status == 0) {
      // The update was over before the signal came.
    } else if (signal == SIGKILL || !ending.exited) {
      // Killed, or stopped before the program set its handler.
      EXPECT_FALSE(ending.exited);
      EXPECT_EQ(ending.status, signal);
    } else {
      // A break is honoured at a safe point, with its one message.
      EXPECT_TRUE(ending.exited);
      EXPECT_EQ(ending.status, 128 + signal);
      EXPECT_EQ(err, kBanner + kBreak);
    }
    ref.expect_whole(dir.path() / "TMP");
    ref.expect_finished_by_next_run(dir);
  }
}

// Every rename the update makes, in turn, is the moment of a kill: the
// switch of a table and that of the catalogue are each one step. strace
// counts each call apart, so each kind is walked on its own: rename(2) for
// the switches, renameat2 for the engine's creates in the scratch
// directory.
TEST(UpdateStopped, KilledAtEachRenameEachTableIsOldOrNew) {
  const Reference& ref = small();
  ASSERT_FALSE(HasFailure());
  for (const std::string call : {"rename", "renameat2"})
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("killed at " + call + " " + std::to_string(nth));
      ASSERT_LT(nth, 100) << "the update never ran to its end";
      TempDir dir;
      ref.copy_to(dir);
      RunResult run = testing_support::run_command(
          "cd " + testing_support::shell_quote(dir.path().string()) +
          // LeakSanitizer cannot run under a tracer.
          " && ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=" + call + " -e inject=" +
          call + ":signal=SIGKILL:when=" + std::to_string(nth) + " " + ZEMTA_BINARY + " -update BIG");
      if (run.status == 0) break;  // fewer calls than nth: nothing left to kill
      ref.expect_whole(dir.path() / "TMP");
      ref.expect_finished_by_next_run(dir);
    }
}

// How many calls of `call` an update that nobody stops makes.
int calls_of_update(const Reference& ref, const std::string& call) {
  TempDir dir;
  ref.copy_to(dir);
  RunResult run = testing_support::run_command(
      "cd " + testing_support::shell_quote(dir.path().string()) +
      " && ASAN_OPTIONS=detect_leaks=0 strace -o calls.log -e trace=" + call + " " + ZEMTA_BINARY +
      " -update BIG");
  EXPECT_EQ(run.status, 0) << run.err;
  std::string log = read_file(dir.file("calls.log"));
  int n = 0;
  for (size_t at = 0; (at = log.find("\n" + call + "(", at)) != std::string::npos; ++at) ++n;
  return n + (log.rfind(call + "(", 0) == 0 ? 1 : 0);
}

// One call of the update fails (an I/O error or a full disk at a rename, a
// flush or a write), each in turn. The run's status tells the truth: 0 only
// when both switches are whole; else 1, and then each table is as it was or
// its switch is recorded with every staged file it needs, so that a later
// opener finds it old or new and one more -update finishes it.
TEST(UpdateStopped, AFailedCallAtEachStepLeavesAStatusThatTellsTheTruth) {
  const Reference& ref = small();
  ASSERT_FALSE(HasFailure());
  for (const std::string call : {"rename", "fsync", "pwrite64"}) {
    const int calls = calls_of_update(ref, call);
    ASSERT_GT(calls, 0) << call;
    // A fault that lasts: the call fails again when it is tried once more.
    for (const std::string error : {"EIO", "ENOSPC", "EIO twice"})
      // Every rename and flush; writes at a spread of moments.
      for (int nth = 1; nth <= calls; nth += call == "pwrite64" ? 1 + nth / 3 : 1) {
        SCOPED_TRACE(call + " failing with " + error + " at call " + std::to_string(nth) + " of " +
                     std::to_string(calls));
        const bool twice = error == "EIO twice";
        if (twice && call == "pwrite64") break;
        TempDir dir;
        ref.copy_to(dir);
        fs::path tmp = dir.path() / "TMP";
        RunResult run = testing_support::run_command(
            "cd " + testing_support::shell_quote(dir.path().string()) +
            " && ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=" + call + " -e inject=" + call +
            ":error=" + error.substr(0, error.find(' ')) + ":when=" + std::to_string(nth) +
            (twice ? ".." + std::to_string(nth + 1) : "") + " " + ZEMTA_BINARY + " -update BIG");
        bool recorded = fs::exists(tmp / "PEOPLE.switch~") || fs::exists(tmp / "__CATALOG.switch~");
        if (run.status == 0) {
          EXPECT_FALSE(recorded);
          EXPECT_TRUE(files_of(tmp, kTableFiles) == ref.new_table) << run.out << run.err;
          EXPECT_TRUE(files_of(tmp, kCatalogueFiles) == ref.new_catalogue) << run.out << run.err;
          continue;
        }
        EXPECT_EQ(run.status, 1) << run.err;
        // Said on standard error: the update's own line, or the engine's
        // when the scratch catalogue could not even be written.
        EXPECT_TRUE(run.err.find("Update failed") != std::string::npos ||
                    run.err.find("dBASE engine: ") != std::string::npos)
            << run.out << run.err;
        if (recorded) {
          EXPECT_NE(run.err.find("stays recorded"), std::string::npos) << run.err;
        }
        ref.expect_whole(tmp);
        ref.expect_finished_by_next_run(dir);
      }
  }
}

// The shop's CUSTOMER, which has a memo file, before and after an update
// that adds a column: the switch keeps its old data file and memo file as
// CUSTOMER.DBK and CUSTOMER.TBK, each by a hard link before the new file is
// renamed over the old name. With `earlier`, an update before (NAME
// widened) has left such backups, which this switch removes first.
struct BackupReference {
  TempDir before;
  std::string schema;  // the one the update follows
  Files old_table, new_table, new_catalogue;
  std::string old_records, new_records;  // every record, as zdbf exports them

  static const std::vector<std::string>& table_files() {
    static const std::vector<std::string> names = {"CUSTOMER.DBF", "CUSTOMER.DBT", "CUSTOMER.MDX"};
    return names;
  }

  explicit BackupReference(bool earlier) {
    make_shop(before);
    std::string start = shop_schema();
    if (earlier) {
      start = edited(start, "NAME      C 30", "NAME      C 40");
      write_file(before.file("SHOP.SCH"), start);
      EXPECT_EQ(robust::zemta(before, {"-update", "SHOP"}).status, 0);
      EXPECT_TRUE(fs::exists(before.path() / "TMP" / "CUSTOMER.TBK"));
    }
    schema = edited(edited(start, "  RATE      F 8 3\n", "  RATE      F 8 3\n  PHONE     C 12\n"),
                    "CUST_ID NAME BORN", "CUST_ID NAME PHONE BORN");
    old_table = files_of(before.path() / "TMP", table_files());
    old_records = records(before);
    TempDir after;
    copy_to(after);
    RunResult run = robust::zemta(after, {"-update", "SHOP"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, pass(1) + pass(2) + "CUSTOMER: restructured, 3 records carried (PHONE added)\n"
                       "CUSTOMER: the old table is kept as CUSTOMER.DBK and CUSTOMER.TBK; zdbf restore "
                       "TMP/CUSTOMER puts it back\n");
    new_table = files_of(after.path() / "TMP", table_files());
    new_catalogue = files_of(after.path() / "TMP", kCatalogueFiles);
    new_records = records(after);
    EXPECT_NE(new_table, old_table);
    EXPECT_NE(new_records, old_records);
    expect_backups(after);
  }

  void copy_to(const TempDir& dir) const {
    fs::copy(before.path() / "TMP", dir.path() / "TMP", fs::copy_options::recursive);
    write_file(dir.file("SHOP.SCH"), schema);
  }

  static RunResult zdbf(const TempDir& dir, const std::string& args) {
    return testing_support::run_command("cd " + testing_support::shell_quote(dir.path().string()) + " && " +
                                        testing_support::shell_quote(ZDBF_BINARY) + " " + args);
  }

  // The table's records, deleted ones too, once its check has passed.
  static std::string records(const TempDir& dir) {
    RunResult check = zdbf(dir, "check TMP/CUSTOMER");
    EXPECT_EQ(check.out, "OK\n") << check.err;
    return zdbf(dir, "export TMP/CUSTOMER --deleted").out;
  }

  // The backups hold the old table, whole: its files as they were, and
  // zdbf reads its every record from them.
  void expect_backups(const TempDir& dir) const {
    fs::path tmp = dir.path() / "TMP";
    EXPECT_TRUE(table_test::comparable("CUSTOMER.DBK", read_file((tmp / "CUSTOMER.DBK").string())) ==
                old_table.at("CUSTOMER.DBF"));
    EXPECT_TRUE(fs::exists(tmp / "CUSTOMER.TBK") &&
                read_file((tmp / "CUSTOMER.TBK").string()) == old_table.at("CUSTOMER.DBT"));
    EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER.DBK").out, "OK\n");
    EXPECT_EQ(zdbf(dir, "export TMP/CUSTOMER.DBK --deleted").out, old_records);
  }

  // As the next opener finds it (the copy's recorded switches finished as
  // an open finishes them), CUSTOMER is wholly the old table or the new.
  void expect_whole(const fs::path& tmp) const {
    TempDir probe;
    fs::copy(tmp, probe.path() / "TMP", fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(probe.path() / "TMP")) {
      std::string name = entry.path().filename().string();
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".switch~") == 0) {
        bool found = false;
        EXPECT_TRUE(dbase::recover_switch(entry.path().string(), &found).ok()) << name;
      }
    }
    Files table = files_of(probe.path() / "TMP", table_files());
    EXPECT_TRUE(table == old_table || table == new_table) << "CUSTOMER is a mix";
    const std::string now = records(probe);
    EXPECT_TRUE(now == old_records || now == new_records) << now;
  }

  // One more -update finishes what the stop left: the new table, every
  // record in it, the old one in its backups, nothing aside.
  void expect_finished_by_next_run(const TempDir& dir) const {
    fs::path tmp = dir.path() / "TMP";
    RunResult run = robust::zemta(dir, {"-update", "SHOP"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, kBanner);
    EXPECT_TRUE(files_of(tmp, table_files()) == new_table);
    EXPECT_TRUE(files_of(tmp, kCatalogueFiles) == new_catalogue);
    EXPECT_EQ(records(dir), new_records);
    expect_backups(dir);
    for (const auto& entry : fs::directory_iterator(tmp)) {
      std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find('~'), std::string::npos) << name << " left behind";
      EXPECT_NE(name, "UPDATE.DIR");
    }
  }
};

// How many calls of `call` the update of `ref` makes when nobody stops it.
int calls_of_backup_update(const BackupReference& ref, const std::string& call) {
  TempDir dir;
  ref.copy_to(dir);
  RunResult run = testing_support::run_command(
      "cd " + testing_support::shell_quote(dir.path().string()) +
      " && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o calls.log -e trace=" + call + " " + ZEMTA_BINARY +
      " -update SHOP");
  EXPECT_EQ(run.status, 0) << run.err;
  // strace counts each thread's calls apart: the main thread's (the first
  // to appear) are the ones walked.
  std::istringstream log(read_file(dir.file("calls.log")));
  int n = 0;
  std::string main_pid;
  for (std::string line; std::getline(log, line);) {
    const std::string pid = line.substr(0, line.find(' '));
    if (main_pid.empty()) main_pid = pid;
    if (pid == main_pid && line.find(call + "(") != std::string::npos) ++n;
  }
  return n;
}

// The links that keep the old files as backups, and every removal (an
// older backup, the scratch catalogue, the record of intent), each in turn
// killed or failing with an I/O error (once, or again when the switch tries
// the step once more). The status tells the truth: 0 only when the switch
// is whole, with both backups made (its record may stay when removing it
// failed twice: it names a done switch, which the next open retires); else
// 1, the switch said to stay recorded when it does. Either way the next
// opener finds CUSTOMER old or new with every record, and one more -update
// ends in the new table with the old one in its backups.
TEST(UpdateStopped, KilledOrFailingAtEachLinkOrRemovalOfABackupSwitchEndsWhole) {
  if (testing_support::run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "replacing an earlier update's backups" : "the first backups");
    const bool failed_before = HasFailure();
    const BackupReference ref(earlier);
    ASSERT_EQ(HasFailure(), failed_before) << "the update that nobody stops went wrong";
    int links = 0;
    for (const std::string call : {"link", "linkat", "unlink", "unlinkat"}) {
      const int calls = calls_of_backup_update(ref, call);
      if (call.find("link") != std::string::npos && call.find("un") == std::string::npos) links += calls;
      for (const std::string how : {"signal=SIGKILL", "error=EIO", "error=EIO twice"})
        for (int nth = 1; nth <= calls; ++nth) {
          SCOPED_TRACE(call + " " + how + " at call " + std::to_string(nth) + " of " + std::to_string(calls));
          const bool twice = how == "error=EIO twice";
          TempDir dir;
          ref.copy_to(dir);
          fs::path tmp = dir.path() / "TMP";
          RunResult run = testing_support::run_command(
              "cd " + testing_support::shell_quote(dir.path().string()) +
              " && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=" + call + " -e inject=" +
              call + ":" + how.substr(0, how.find(' ')) + ":when=" + std::to_string(nth) +
              (twice ? ".." + std::to_string(nth + 1) : "") + " " + ZEMTA_BINARY + " -update SHOP");
          const bool recorded = fs::exists(tmp / "CUSTOMER.switch~") || fs::exists(tmp / "__CATALOG.switch~");
          if (how == "signal=SIGKILL") {
            EXPECT_NE(run.status, 0);
          } else if (run.status == 0) {
            // Whole as it stands. A record whose removal failed twice may
            // stay beside the files, naming a switch that is done: the next
            // open retires it.
            EXPECT_TRUE(!recorded || (call == "unlink" && twice)) << run.out << run.err;
            EXPECT_TRUE(files_of(tmp, BackupReference::table_files()) == ref.new_table) << run.out << run.err;
            EXPECT_TRUE(files_of(tmp, kCatalogueFiles) == ref.new_catalogue) << run.out << run.err;
            ref.expect_backups(dir);
          } else {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_TRUE(run.err.find("Update failed") != std::string::npos ||
                        run.err.find("dBASE engine: ") != std::string::npos)
                << run.out << run.err;
            if (recorded) {
              EXPECT_NE(run.err.find("stays recorded"), std::string::npos) << run.err;
            }
          }
          ref.expect_whole(tmp);
          ref.expect_finished_by_next_run(dir);
        }
    }
    EXPECT_GE(links, 2) << "the backups were not made by links";
  }
}

// A -create that finds a table's switch recorded finishes it before it opens
// anything, says so, and then fails as a create over existing files does.
TEST(UpdateStopped, TheNextCreateFinishesARecordedSwitchFirst) {
  const Reference& ref = small();
  ASSERT_FALSE(HasFailure());
  // Killed at the first rename after which the table's switch is recorded.
  TempDir dir;
  fs::path tmp = dir.path() / "TMP";
  for (int nth = 1; !fs::exists(tmp / "PEOPLE.switch~"); ++nth) {
    ASSERT_LT(nth, 30) << "no kill left the switch recorded";
    fs::remove_all(tmp);
    ref.copy_to(dir);
    testing_support::run_command(
        "cd " + testing_support::shell_quote(dir.path().string()) +
        // rename(2) alone: the engine's creates in the scratch directory
        // rename with renameat2, counted apart.
        " && ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=rename -e "
        "inject=rename:signal=SIGKILL:when=" + std::to_string(nth) + " " + ZEMTA_BINARY +
        " -update BIG");
  }
  RunResult run = robust::zemta(dir, {"-create", "BIG"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, big_pass(1) + "Finished the switch of TMP\\PEOPLE that an interrupted run left.\n");
  EXPECT_FALSE(fs::exists(tmp / "PEOPLE.switch~"));
  EXPECT_TRUE(files_of(tmp, kTableFiles) == ref.new_table);
  EXPECT_TRUE(files_of(tmp, kCatalogueFiles) == ref.old_catalogue);
}

// A write refused for a file-size limit or a full disk, while the new table
// is written aside: a clear failure, and every file of TMP as it was.
TEST(UpdateStopped, AFailedWriteChangesNothing) {
  const Reference& ref = small();
  ASSERT_FALSE(HasFailure());
  const std::string kFailed = "Update failed: cannot write the new layout of TMP\\PEOPLE\n";
  {
    SCOPED_TRACE("file-size limit");
    TempDir dir;
    ref.copy_to(dir);
    auto before = checksums(dir.path() / "TMP");
    // The old data file is larger than the limit; only writes are held to it.
    RunResult run = robust::zemta(dir, {"-update", "BIG"}, "trap '' XFSZ && ulimit -f 200 && ");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, big_pass(1) + big_pass(2));
    EXPECT_EQ(run.err.rfind(kBanner + "dBASE engine: ", 0), 0u) << run.err;
    EXPECT_GE(run.err.size(), kFailed.size());
    EXPECT_EQ(run.err.substr(run.err.size() - kFailed.size()), kFailed) << run.err;
    // The user's table is named, not the scratch copy the update wrote.
    EXPECT_EQ(run.err.find("UPDATE.DIR"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(".new~"), std::string::npos) << run.err;
    EXPECT_EQ(checksums(dir.path() / "TMP"), before);
  }
  {
    SCOPED_TRACE("full disk");
    TempDir dir;
    fs::create_directory(dir.path() / "TMP");
    uintmax_t used = 0;
    for (const auto& entry : fs::directory_iterator(ref.before.path() / "TMP")) used += entry.file_size();
    std::string size = "size=" + std::to_string((used / 4096 + 24) * 4096);
    if (::mount("tmpfs", (dir.path() / "TMP").c_str(), "tmpfs", 0, size.c_str()) != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here: the file-size limit stands for a full disk";
    struct Unmount {
      std::string path;
      ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{(dir.path() / "TMP").string()};
    for (const auto& entry : fs::directory_iterator(ref.before.path() / "TMP"))
      fs::copy(entry.path(), dir.path() / "TMP" / entry.path().filename());
    write_file(dir.file("BIG.SCH"), testing_support::kPeopleEdited);
    auto before = checksums(dir.path() / "TMP");
    RunResult run = robust::zemta(dir, {"-update", "BIG"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(kBanner, 0), 0u);
    EXPECT_NE(run.err.find("Update failed: "), std::string::npos) << run.err;
    EXPECT_EQ(checksums(dir.path() / "TMP"), before);
  }
}

// An update whose one task is to write a lost index again from the
// catalogue, killed at or failing any write, flush or rename: it says so
// (or nothing, killed), the data and memo files are never touched, and the
// next run ends with the index in place, its tags sound.
TEST(UpdateStopped, ALostIndexWrittenAgainFailingAnywhereEndsWhole) {
  if (testing_support::run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir base;
  make_shop(base);
  fs::remove(base.path() / "TMP" / "CUSTOMER.MDX");
  const Files data = files_of(base.path() / "TMP", {"CUSTOMER.DBF", "CUSTOMER.DBT", "RATES.DBF"});
  const std::string rebuilt = "CUSTOMER: index rebuilt from the catalogue (2 tags)\n";
  // Per kind of call, the first and the last the rebuild makes (those that
  // touch the table's files, its staged index or its record of intent), and
  // how many the update makes in all. The walk goes through the rebuild's
  // calls and the next two of each kind; the calls around them (the schema
  // read into the scratch catalogue, which is then switched in) are walked
  // by the tests above.
  std::map<std::string, int> first, last, calls;
  {
    TempDir ref;
    fs::copy(base.path(), ref.path(), fs::copy_options::recursive);
    RunResult run = testing_support::run_command(
        "cd " + testing_support::shell_quote(ref.path().string()) +
        " && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -o calls.log -e trace=rename,fsync,pwrite64 " +
        ZEMTA_BINARY + " -update SHOP");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out, pass(1) + pass(2) + rebuilt);
    std::istringstream log(read_file(ref.file("calls.log")));
    for (std::string line; std::getline(log, line);)
      for (const char* call : {"rename", "fsync", "pwrite64"})
        if (line.find(std::string(" ") + call + "(") != std::string::npos) {
          ++calls[call];
          if (line.find("TMP/CUSTOMER.") == std::string::npos) continue;
          if (first[call] == 0) first[call] = calls[call];
          last[call] = calls[call];
        }
  }
  for (const std::string call : {"rename", "fsync", "pwrite64"}) {
    ASSERT_GT(first[call], 0) << call;
    for (const std::string how : {"signal=SIGKILL", "error=EIO", "error=ENOSPC", "error=EIO twice"})
      for (int nth = first[call]; nth <= std::min(last[call] + 2, calls[call]); ++nth) {
        SCOPED_TRACE(call + " " + how + " at call " + std::to_string(nth) + " of " + std::to_string(calls[call]));
        const bool twice = how == "error=EIO twice";
        TempDir dir;
        fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
        fs::path tmp = dir.path() / "TMP";
        RunResult run = testing_support::run_command(
            "cd " + testing_support::shell_quote(dir.path().string()) +
            " && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=" + call + " -e inject=" + call +
            ":" + how.substr(0, how.find(' ')) + ":when=" + std::to_string(nth) +
            (twice ? ".." + std::to_string(nth + 1) : "") + " " + ZEMTA_BINARY + " -update SHOP");
        if (run.status == 0) {
          EXPECT_NE(run.out.find(rebuilt), std::string::npos) << run.out;
        } else if (how != "signal=SIGKILL") {
          EXPECT_EQ(run.status, 1);
          EXPECT_TRUE(run.err.find("Update failed") != std::string::npos ||
                      run.err.find("dBASE engine: ") != std::string::npos)
              << run.out << run.err;
        }
        EXPECT_TRUE(files_of(tmp, {"CUSTOMER.DBF", "CUSTOMER.DBT", "RATES.DBF"}) == data);
        RunResult next = robust::zemta(dir, {"-update", "SHOP"});
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_TRUE(files_of(tmp, {"CUSTOMER.DBF", "CUSTOMER.DBT", "RATES.DBF"}) == data);
        C4CODE code;
        d4init(&code);
        D4DATA* customer = d4open(&code, table_path(dir, "CUSTOMER").c_str());
        ASSERT_NE(customer, nullptr) << next.err;
        EXPECT_EQ(d4num_tags(customer), 2);
        EXPECT_EQ(d4check(customer), 0);
        d4close_all(&code);
        for (const auto& entry : fs::directory_iterator(tmp)) {
          std::string name = entry.path().filename().string();
          EXPECT_EQ(name.find('~'), std::string::npos) << name << " left behind";
          EXPECT_NE(name, "UPDATE.DIR");
        }
        // Whatever the first run did to the catalogue, the second left it
        // saying what the schema says.
        robust::expect_catalogue_consistent(tmp);
      }
  }
  // DBD::XBase walks the tags one run left.
  TempDir dir;
  fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
  ASSERT_EQ(robust::zemta(dir, {"-update", "SHOP"}).status, 0);
  expect_table_sound(dir, "CUSTOMER", {"CUST_ID", "BY_NAME"}, 3);
}

}  // namespace
