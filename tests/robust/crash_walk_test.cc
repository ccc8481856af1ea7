// tests/robust/crash_walk_test.cc: zemta killed at its n-th write, for
// `-parse` and `-create` of the benchmark's schema L (20,000 field
// definitions, 2,000 data files). Whatever n, the next run of the same
// command ends in a correct catalogue and database, or in a clear failure (a
// message and a nonzero status); never in a success on damaged tables.
//
// Every write is a crash point: 96 for -parse, about 4,900 for -create. The
// default run walks a seeded sample of them (the first and last writes
// always among them); ZEMTA_CRASH_WALK=full walks every one
// (tests/robust/crash_walk_full.sh), which takes hours for -create.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/schema_gen.h"
#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/robust/robust_support.h"

namespace {

using namespace robust;

bool full_walk() {
  const char* mode = std::getenv("ZEMTA_CRASH_WALK");
  return mode != nullptr && std::string(mode) == "full";
}

std::string schema_l() {
  static const std::string text = [] {
    char* bytes = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&bytes, &size);
    bool ok = schema_gen::write_schema(out, {20000, 2000, 10, 2}, 1, "BIG");
    std::fclose(out);
    std::string s(bytes, size);
    std::free(bytes);
    if (!ok) ADD_FAILURE() << "the generator failed";
    return s;
  }();
  return text;
}

// What a table holds, independent of record order: its records' bytes,
// sorted, after d4check passed. Empty with a failure when it does not open
// or check.
std::vector<std::string> contents(const fs::path& dbf_base) {
  table_test::Engine e;
  table_test::StderrCapture quiet;
  D4DATA* t = d4open(&e.code, dbf_base.c_str());
  if (t == nullptr) {
    ADD_FAILURE() << dbf_base << " does not open: " << quiet.take();
    return {};
  }
  EXPECT_EQ(d4check(t), 0) << dbf_base << ": " << quiet.take();
  std::vector<std::string> records;
  for (long r = 1; r <= d4reccount(t); ++r) {
    if (d4go(t, r) != 0) break;
    records.push_back(std::string(t->record.begin(), t->record.end()));
  }
  d4close(t);
  std::sort(records.begin(), records.end());
  return records;
}

using Catalogue = std::map<std::string, std::vector<std::string>>;

Catalogue catalogue_of(const fs::path& tmp) {
  Catalogue c;
  for (const CatalogueTable& table : catalogue_tables()) c[table.name] = contents(tmp / table.name);
  return c;
}

// Every data file of the database with its bytes (the catalogue's own
// tables aside).
std::map<std::string, std::string> database_of(const fs::path& tmp) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(tmp)) {
    std::string name = e.path().filename().string();
    if (name.rfind("__", 0) == 0) continue;
    std::string bytes = read_file(e.path().string());
    files[name] = table_test::comparable(name, bytes);
  }
  return files;
}

// zemta run in `dir` under strace with `options`.
RunResult traced(const TempDir& dir, const std::vector<std::string>& args, const std::string& options) {
  std::string command = "cd " + shell_quote(dir.path().string()) + " && exec " + testing_support::under_strace(options) +
                        shell_quote(ZEMTA_BINARY);
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  return run_command("(" + command + ")");
}

// The writes a run makes, counted by a traced run that is not killed.
int count_writes(const TempDir& dir, const std::vector<std::string>& args) {
  std::string trace = dir.file("trace");
  RunResult r = traced(dir, args, "-o " + shell_quote(trace) + " -e trace=pwrite64");
  EXPECT_EQ(r.status, 0) << r.err;
  int n = static_cast<int>(count_of(read_file(trace), "pwrite64("));
  fs::remove(trace);
  return n;
}

// The crash points to walk: all, or the first and the last write and a
// seeded sample between.
std::vector<int> points(int total, int sample, unsigned seed) {
  std::set<int> chosen;
  if (full_walk()) {
    for (int n = 1; n <= total; ++n) chosen.insert(n);
  } else {
    chosen.insert(1);
    chosen.insert(total);
    std::mt19937 random(seed);
    while (static_cast<int>(chosen.size()) < std::min(total, sample + 2))
      chosen.insert(1 + static_cast<int>(random() % static_cast<unsigned>(total)));
  }
  return {chosen.begin(), chosen.end()};
}

RunResult killed_at(const TempDir& dir, const std::vector<std::string>& args, int n) {
  return traced(dir, args,
                "-o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=" + std::to_string(n));
}

// A failure a person can act on: a nonzero status and a message saying why.
void expect_clear_failure(const RunResult& r) {
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(r.err.find("dBASE engine: ") != std::string::npos || r.err.find("** ") != std::string::npos ||
              r.err.find("Error") != std::string::npos)
      << "a failure without a message:\n" << r.err;
}

TEST(CrashWalk, AKilledParseEndsAtTheNextParseInTheRightCatalogueOrAClearFailure) {
  if (run_command("strace -V").status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir reference;
  write_file(reference.file("BIG.SCH"), schema_l());
  int total = count_writes(reference, {"-parse", "BIG"});
  ASSERT_GT(total, 10);
  Catalogue right = catalogue_of(reference.path() / "TMP");
  ASSERT_EQ(right.at("__FDEF").size(), 20000u);

  int successes = 0;
  for (int n : points(total, 8, 11)) {
    SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(total));
    TempDir dir;
    write_file(dir.file("BIG.SCH"), schema_l());
    RunResult first = killed_at(dir, {"-parse", "BIG"}, n);
    EXPECT_NE(first.status, 0) << "the kill did not come";
    RunResult next = zemta(dir, {"-parse", "BIG"});
    EXPECT_FALSE(has_sanitizer_report(next.err)) << next.err;
    if (next.status == 0) {
      ++successes;
      Catalogue now = catalogue_of(dir.path() / "TMP");
      for (const auto& [table, records] : right)
        EXPECT_TRUE(now[table] == records) << table << ": " << now[table].size() << " records, "
                                           << records.size() << " in a clean run\n" << next.err;
    } else {
      expect_clear_failure(next);
    }
  }
  EXPECT_GT(successes, 0) << "no run went on from a killed one";
}

TEST(CrashWalk, AKilledCreateEndsAtTheNextCreateInTheWholeDatabaseOrAClearFailure) {
  if (run_command("strace -V").status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir reference;
  write_file(reference.file("BIG.SCH"), schema_l());
  ASSERT_EQ(zemta(reference, {"-parse", "BIG"}).status, 0);
  fs::copy(reference.path() / "TMP", reference.path() / "PARSED");
  int total = count_writes(reference, {"-create", "BIG"});
  ASSERT_GT(total, 1000);
  std::map<std::string, std::string> whole = database_of(reference.path() / "TMP");
  ASSERT_GT(whole.size(), 4000u);
  Catalogue parsed = catalogue_of(reference.path() / "PARSED");

  for (int n : points(total, 2, 12)) {
    SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(total));
    TempDir dir;
    write_file(dir.file("BIG.SCH"), schema_l());
    fs::copy(reference.path() / "PARSED", dir.path() / "TMP");
    RunResult first = killed_at(dir, {"-create", "BIG"}, n);
    EXPECT_NE(first.status, 0) << "the kill did not come";
    RunResult next = zemta(dir, {"-create", "BIG"});
    EXPECT_FALSE(has_sanitizer_report(next.err)) << next.err;
    if (next.status == 0) {
      EXPECT_TRUE(database_of(dir.path() / "TMP") == whole) << "a success on a database other than a clean run's";
    } else {
      expect_clear_failure(next);
    }
    // The catalogue, which -create only reads, is as the parse left it.
    EXPECT_TRUE(catalogue_of(dir.path() / "TMP") == parsed);
  }
}

}  // namespace
