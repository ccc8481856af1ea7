// bench/query.cc: times zdbf's finding and changing by condition on the
// example schema's CUSTOMER table (CUST_ID C6 unique tag, NAME C30 with the
// tag UPPER(NAME), BORN D, ACTIVE L, NOTES M, BALANCE N10.2) of a million
// records: `list --for` over every record, `list --tag CUST_ID --seek` of
// 100 records, and `replace` of BALANCE on every record (on a fresh copy of
// the table each run). Each run is a child process timed from fork to
// wait4 with its peak memory; the best time of the runs counts, and the
// largest peak. Every run's output is checked.
// Usage: bench_query [--runs N] [--keep] [RECORDS]   (default 1000000)
// Exit status 3 when a target is missed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/child.h"

namespace {

namespace fs = std::filesystem;
using bench::Run;
using bench::run_child;

// Targets at a million records.
constexpr double kListTarget = 0.5, kSeekTarget = 0.020, kReplaceTarget = 2.0, kPeakTargetMb = 64;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long lines_of(const fs::path& path) {
  const std::string text = read_text(path);
  return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

// Customers with six-digit ids in order, names that repeat, every date and
// logical filled, balances from -100000 to 99999.99 (no memos: the
// conditions cannot read them).
void write_csv(const fs::path& path, long rows) {
  static const char* kFirst[] = {"Ann", "Bob", "Cleo", "Dmitri", "Eve", "Farid", "Gus", "Hana"};
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::exit(1);
  std::fputs("CUST_ID,NAME,BORN,ACTIVE,BALANCE\n", f);
  unsigned state = 12345;
  for (long i = 0; i < rows; ++i) {
    state = state * 1103515245u + 12345u;
    const unsigned r = state >> 8;
    std::fprintf(f, "%06ld,%s %ld,%04u-%02u-%02u,%c,%ld.%02u\n", i, kFirst[r % 8], i % 977, 1930 + r % 80,
                 1 + r % 12, 1 + r % 28, r % 3 ? 'T' : 'F', static_cast<long>(r % 200000) - 100000, r % 100);
  }
  if (std::fclose(f) != 0) std::exit(1);
}

// A copy of the table's files with their times kept: the index holds a
// stamp of its data file's time, and a data file that seems changed by
// another program has its index rebuilt by the next open.
void copy_table(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directory(to);
  for (const auto& e : fs::directory_iterator(from)) {
    fs::copy_file(e.path(), to / e.path().filename());
    fs::last_write_time(to / e.path().filename(), fs::last_write_time(e.path()));
  }
}

struct Best {
  double seconds = 1e9;
  long peak_kb = 0;
  void add(const Run& r) {
    seconds = std::min(seconds, r.seconds);
    peak_kb = std::max(peak_kb, r.peak_kb);
  }
};

bool failed(const char* what, const Run& r, const fs::path& dir, const char* err) {
  std::fprintf(stderr, "%s failed (%d) in %s: %s", what, r.status, dir.c_str(), read_text(dir / err).c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  long records = 1000000;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--keep") keep = true;
    else if (std::atol(a.c_str()) > 0) records = std::atol(a.c_str());
    else {
      std::fprintf(stderr, "usage: bench_query [--runs N] [--keep] [RECORDS]\n");
      return 2;
    }
  }
  char pattern[] = "/tmp/zdbf-query-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  fs::copy_file(fs::path(ZEMTA_EXAMPLES_DIR) / "SHOP.SCH", dir / "SHOP.SCH");
  if (run_child(ZEMTA_BINARY, dir, {"-parse", "-create", "SHOP"}, "zemta.out", "zemta.err").status != 0) return 1;
  write_csv(dir / "customers.csv", records);
  if (Run imp = run_child(ZDBF_BINARY, dir, {"import", "TMP/CUSTOMER", "customers.csv"}, "import.out", "import.err");
      imp.status != 0)
    return failed("import", imp, dir, "import.err"), 1;
  copy_table(dir / "TMP", dir / "CLEAN");

  // What the list must print: the rows the condition holds for, counted by
  // count (the same selection) and checked against the list's lines.
  const std::vector<std::string> list_args = {"list", "TMP/CUSTOMER", "--for",
                                              "BALANCE > 90000 .AND. ACTIVE .AND. DTOS(BORN) < \"19700101\""};
  std::vector<std::string> count_args = list_args;
  count_args[0] = "count";
  if (run_child(ZDBF_BINARY, dir, count_args, "count.out", "count.err").status != 0) return 1;
  const long selected = std::atol(read_text(dir / "count.out").c_str());
  char from[32], to[32];
  std::snprintf(from, sizeof from, "%06ld", records / 2);
  std::snprintf(to, sizeof to, "%06ld", records / 2 + 100);
  const std::vector<std::string> seek_args = {"list", "TMP/CUSTOMER", "--tag", "CUST_ID", "--seek", from, "--while",
                                              std::string("CUST_ID < \"") + to + "\""};
  Best list, seek, replace;
  for (int i = 0; i < runs; ++i) {
    copy_table(dir / "CLEAN", dir / "TMP");
    Run l = run_child(ZDBF_BINARY, dir, list_args, "list.csv", "list.err");
    if (l.status != 0 || lines_of(dir / "list.csv") != selected + 1) return failed("list --for", l, dir, "list.err"), 1;
    Run s = run_child(ZDBF_BINARY, dir, seek_args, "seek.csv", "seek.err");
    if (s.status != 0 || lines_of(dir / "seek.csv") != 101) return failed("list --seek", s, dir, "seek.err"), 1;
    Run r = run_child(ZDBF_BINARY, dir, {"replace", "TMP/CUSTOMER", "BALANCE=BALANCE+0.01"}, "replace.out",
                      "replace.err");
    if (r.status != 0 || read_text(dir / "replace.out") != std::to_string(records) + " records replaced\n")
      return failed("replace", r, dir, "replace.err"), 1;
    list.add(l);
    seek.add(s);
    replace.add(r);
    std::printf("  run %d: list --for %.3f s %.1f MB (%ld rows), list --seek %.4f s %.1f MB, replace %.3f s %.1f MB\n",
                i + 1, l.seconds, l.peak_kb / 1024.0, selected, s.seconds, s.peak_kb / 1024.0, r.seconds,
                r.peak_kb / 1024.0);
    std::fflush(stdout);
  }
  const double scale = records / 1e6;
  const bool met = list.seconds <= kListTarget * scale && seek.seconds <= kSeekTarget &&
                   replace.seconds <= kReplaceTarget * scale && replace.peak_kb / 1024.0 <= kPeakTargetMb;
  std::printf("\n%ld records, best of %d: list --for %.3f s (target %.2f), list --seek of 100 %.4f s (target %.3f), "
              "replace %.3f s (target %.1f), peak %.1f MB (target %.0f): %s\n",
              records, runs, list.seconds, kListTarget * scale, seek.seconds, kSeekTarget, replace.seconds,
              kReplaceTarget * scale, replace.peak_kb / 1024.0, kPeakTargetMb, met ? "met" : "MISSED");
  if (!keep) fs::remove_all(dir);
  return met ? 0 : 3;
}
