// bench/update.cc: times zemta -update restructuring one large table.
//
// For each record count it makes, in a scratch directory, the table PEOPLE
// (ID N 8, NAME C 20, CITY C 12, SEEN D 8, SCORE N 8 2; four tags: BY_ID,
// unique, on ID, BY_NAME on UPPER(NAME), BY_CITY on CITY+DTOS(SEEN) and
// BY_SCORE on SCORE) by zemta -parse -create, fills it through the
// engine, then runs zemta -update on a schema that widens NAME to C 24 and
// adds NOTE C 10, on a fresh copy of the database each time. Each run is a
// child process timed from fork to wait4, with its peak memory from wait4;
// each is checked (exit status, its report line, the new layout and record
// count read back) so that a fast wrong run cannot pass for a fast one.
// The median of the runs counts, with the largest peak.
//
// Usage: bench_update [--runs N] [--keep] [RECORDS ...]  (default: 3 runs
// of 1,000,000 and of 250,000 records; --keep keeps the scratch directory)
// Exit status: 0 every target met, 3 a target missed, 1 a run went wrong.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/child.h"
#include "tests/support/people.h"
#include "dbase/d4.h"

namespace {

namespace fs = std::filesystem;

constexpr double kSecondsTarget = 1.5;  // for 1,000,000 records
constexpr double kPeakTargetMb = 64;    // for any count: records are streamed

// The people schema (and its edit) with the four tags of the table the
// other whole-table benchmarks time.
std::string four_tags(std::string schema) {
  const std::string two = "  BY_NAME N NAME\n";
  const size_t at = schema.find(two);
  if (at != std::string::npos)
    schema.replace(at, two.size(), "  BY_NAME N UPPER(NAME)\n  BY_CITY N CITY+DTOS(SEEN)\n  BY_SCORE N SCORE\n");
  return schema;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bench::Run run_zemta(const fs::path& dir, const std::vector<std::string>& args) {
  return bench::run_child(ZEMTA_BINARY, dir, args, "out", "err");
}

// The database of `records` people in `dir`; false when it cannot be made.
bool make_database(const fs::path& dir, long records) {
  write_text(dir / "BIG.SCH", four_tags(testing_support::kPeopleSchema));
  if (run_zemta(dir, {"-parse", "-create", "BIG"}).status != 0) return false;
  C4CODE code;
  d4init(&code);
  D4DATA* people = d4open(&code, (dir / "TMP" / "PEOPLE").c_str());
  if (people == nullptr) return false;
  bool filled = testing_support::fill_people(people, records, 0);
  return d4close_all(&code) == 0 && filled;
}

// What a sound run leaves: its report line, and PEOPLE in the new layout
// with every record.
std::string check(const fs::path& dir, long records) {
  std::string expected = "PASS 1 through the schema file: BIG.SCH OK!\n"
                         "PASS 2 through the schema file: BIG.SCH OK!\n"
                         "PEOPLE: restructured, " + std::to_string(records) +
                         " records carried (NAME C 20 to C 24; NOTE added)\n"
                         "PEOPLE: the old table is kept as PEOPLE.DBK; zdbf restore TMP/PEOPLE puts it back\n";
  if (read_text(dir / "out") != expected) return "unexpected output: " + read_text(dir / "out");
  C4CODE code;
  d4init(&code);
  D4DATA* people = d4open(&code, (dir / "TMP" / "PEOPLE").c_str());
  if (people == nullptr) return "PEOPLE does not open";
  std::string problem;
  F4FIELD* name = d4field(people, "NAME");
  if (d4reccount(people) != records) problem = "records lost";
  else if (d4num_fields(people) != 6 || name == nullptr || f4len(name) != 24) problem = "old layout";
  else if (d4num_tags(people) != 4) problem = "tags lost";
  d4close_all(&code);
  return problem;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  bool keep = false;
  std::vector<long> counts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--keep") {
      keep = true;
    } else {
      long n = std::atol(arg.c_str());
      if (n < 1) {
        std::fputs("Usage: bench_update [--runs N] [--keep] [RECORDS ...]\n", stderr);
        return 2;
      }
      counts.push_back(n);
    }
  }
  if (counts.empty()) counts = {1000000, 250000};
  char pattern[] = "/tmp/zemta-bench-update-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  fs::path root = pattern;

  bool met = true;
  std::printf("| records | -update (median of %d) | peak memory |\n|---|---|---|\n", runs);
  for (long count : counts) {
    fs::path base = root / ("base-" + std::to_string(count));
    fs::create_directories(base);
    if (!make_database(base, count)) {
      std::fprintf(stderr, "bench_update: cannot make the database of %ld records\n", count);
      return 1;
    }
    std::vector<double> times;
    long peak = 0;
    for (int r = 0; r < runs; ++r) {
      fs::path dir = root / "run";
      fs::remove_all(dir);
      fs::create_directories(dir);
      fs::copy(base / "TMP", dir / "TMP", fs::copy_options::recursive);
      // With their times: an index remembers its data file's, and an open
      // that finds only the time moved checks every tag first.
      for (const auto& e : fs::directory_iterator(base / "TMP"))
        fs::last_write_time(dir / "TMP" / e.path().filename(), fs::last_write_time(e.path()));
      write_text(dir / "BIG.SCH", four_tags(testing_support::kPeopleEdited));
      bench::Run run = run_zemta(dir, {"-update", "BIG"});
      std::string problem = run.status == 0 ? check(dir, count) : "exit status " + std::to_string(run.status);
      if (!problem.empty()) {
        std::fprintf(stderr, "bench_update: %ld records: %s\n%s", count, problem.c_str(),
                     read_text(dir / "err").c_str());
        return 1;
      }
      times.push_back(run.seconds);
      peak = std::max(peak, run.peak_kb);
    }
    if (!keep) fs::remove_all(base);
    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2], peak_mb = static_cast<double>(peak) / 1024.0;
    std::printf("| %ld | %.2f s | %.1f MB |\n", count, median, peak_mb);
    if (peak_mb > kPeakTargetMb) met = false;
    if (count == 1000000 && median > kSecondsTarget) met = false;
  }
  if (keep)
    std::printf("\nkept: %s (base-N: each database before the update; run: the last run)\n", root.c_str());
  else
    fs::remove_all(root);
  std::printf("\ntargets: %.1f s for 1,000,000 records, %.0f MB peak at any count: %s\n",
              kSecondsTarget, kPeakTargetMb, met ? "met" : "MISSED");
  return met ? 0 : 3;
}
