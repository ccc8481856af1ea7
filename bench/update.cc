// bench/update.cc: times zemta -update restructuring one large table.
//
// For each record count it makes, in a scratch directory, the table PEOPLE
// (ID N 8, NAME C 20, CITY C 12, SEEN D 8, SCORE N 8 2; tags BY_ID, unique,
// on ID and BY_NAME on NAME) by zemta -parse -create, fills it through the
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
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbase/d4.h"

namespace {

namespace fs = std::filesystem;

constexpr double kSecondsTarget = 3.0;  // for 1,000,000 records
constexpr double kPeakTargetMb = 64;    // for any count: records are streamed

const char* const kSchema =
    "#SCHEMA BIG\n#DEFINITION\n  ID    N 8 0\n  NAME  C 20\n  CITY  C 12\n  SEEN  D 8\n"
    "  SCORE N 8 2\n#END DEFINITION\n#DATAFILE PEOPLE\n#FIELDS\n  ID NAME CITY SEEN SCORE\n"
    "#INDEXES\n  BY_ID Y ID\n  BY_NAME N NAME\n#END DATAFILE\n#END SCHEMA\n";
const char* const kEdited =
    "#SCHEMA BIG\n#DEFINITION\n  ID    N 8 0\n  NAME  C 24\n  CITY  C 12\n  SEEN  D 8\n"
    "  SCORE N 8 2\n  NOTE  C 10\n#END DEFINITION\n#DATAFILE PEOPLE\n#FIELDS\n"
    "  ID NAME CITY NOTE SEEN SCORE\n#INDEXES\n  BY_ID Y ID\n  BY_NAME N NAME\n#END DATAFILE\n"
    "#END SCHEMA\n";

struct Run {
  double seconds = 0;
  long peak_kb = 0;
  int status = -1;
};

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Run run_zemta(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), ZEMTA_BINARY);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string out = (dir / "out").string(), err = (dir / "err").string();
  Run run;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
      ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int raw = 0;
  rusage usage{};
  if (::wait4(pid, &raw, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kb = usage.ru_maxrss;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// The database of `records` people in `dir`; false when it cannot be made.
bool make_database(const fs::path& dir, long records) {
  write_text(dir / "BIG.SCH", kSchema);
  if (run_zemta(dir, {"-parse", "-create", "BIG"}).status != 0) return false;
  C4CODE code;
  d4init(&code);
  D4DATA* people = d4open(&code, (dir / "TMP" / "PEOPLE").c_str());
  if (people == nullptr) return false;
  F4FIELD* id = d4field(people, "ID");
  F4FIELD* name = d4field(people, "NAME");
  F4FIELD* city = d4field(people, "CITY");
  F4FIELD* seen = d4field(people, "SEEN");
  F4FIELD* score = d4field(people, "SCORE");
  static const char* const cities[] = {"Lyon", "Oslo", "Quito", "Perth", "Accra"};
  char text[32];
  for (long i = 1; i <= records; ++i) {
    f4assign_long(id, i);
    std::snprintf(text, sizeof text, "Person %07ld", (i * 7919) % records);
    f4assign(name, text);
    f4assign(city, cities[i % 5]);
    std::snprintf(text, sizeof text, "20%02ld%02ld%02ld", i % 25, i % 12 + 1, i % 28 + 1);
    f4assign(seen, text);
    f4assign_double(score, static_cast<double>(i % 100000) / 100.0);
    if (d4append(people) != 0) return false;
  }
  return d4close_all(&code) == 0;
}

// What a sound run leaves: its report line, and PEOPLE in the new layout
// with every record.
std::string check(const fs::path& dir, long records) {
  std::string expected = "PASS 1 through the schema file: BIG.SCH OK!\n"
                         "PASS 2 through the schema file: BIG.SCH OK!\n"
                         "PEOPLE: restructured, " + std::to_string(records) +
                         " records carried (NAME C 20 to C 24; NOTE added)\n";
  if (read_text(dir / "out") != expected) return "unexpected output: " + read_text(dir / "out");
  C4CODE code;
  d4init(&code);
  D4DATA* people = d4open(&code, (dir / "TMP" / "PEOPLE").c_str());
  if (people == nullptr) return "PEOPLE does not open";
  std::string problem;
  F4FIELD* name = d4field(people, "NAME");
  if (d4reccount(people) != records) problem = "records lost";
  else if (d4num_fields(people) != 6 || name == nullptr || f4len(name) != 24) problem = "old layout";
  else if (d4num_tags(people) != 2) problem = "tags lost";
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
      write_text(dir / "BIG.SCH", kEdited);
      Run run = run_zemta(dir, {"-update", "BIG"});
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
  std::printf("\ntargets: %.0f s for 1,000,000 records, %.0f MB peak at any count: %s\n",
              kSecondsTarget, kPeakTargetMb, met ? "met" : "MISSED");
  return met ? 0 : 3;
}
