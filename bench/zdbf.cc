// bench/zdbf.cc: times zdbf import and export on the example schema's
// CUSTOMER table (CUST_ID C6 with a unique tag, NAME C30 with the tag
// UPPER(NAME), BORN D, ACTIVE L, NOTES M, BALANCE N10.2). For each size it
// creates the table with zemta -parse -create SHOP in a scratch directory
// under /tmp, writes a CSV of that many rows (every one with a memo), and
// runs `zdbf import` into the empty table, then `zdbf export` to a file.
// Each run is a child process timed from fork to wait4, with its peak
// memory from wait4; the best of the runs counts for time, the largest peak
// for memory. Every run's output is checked: the exit status, the import's
// summary line, and the export's row count and size.
// Usage: bench_zdbf [--runs N] [ROWS...]   (default: 1000000 and 100000)
// Exit status 3 when a target is missed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/child.h"

namespace {

namespace fs = std::filesystem;

// Targets at a million rows; the peak must not grow with the rows.
constexpr double kImportTarget = 3.0;
constexpr double kExportTarget = 1.5;
constexpr double kPeakTargetMb = 64;

using bench::Run;
using bench::run_child;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The CSV of `rows` customers: unique six-digit ids, names that repeat in
// part (the name tag holds equal keys), every date, logical and memo filled,
// some memos with commas, quotes and line breaks.
void write_csv(const fs::path& path, long rows) {
  static const char* kFirst[] = {"Ann", "Bob", "Cleo", "Dmitri", "Eve", "Farid", "Gus", "Hana"};
  static const char* kLast[] = {"Lee", "Okafor", "Smith", "Novak", "Ito", "Garcia", "Brown"};
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::exit(1);
  std::fputs("CUST_ID,NAME,BORN,ACTIVE,NOTES,BALANCE\r\n", f);
  unsigned state = 12345;
  for (long i = 0; i < rows; ++i) {
    state = state * 1103515245u + 12345u;
    const unsigned r = state >> 8;
    std::fprintf(f, "%06ld,%s %s %ld,%04u-%02u-%02u,%c,", i, kFirst[r % 8], kLast[(r / 8) % 7],
                 i % 977, 1930 + r % 80, 1 + r % 12, 1 + r % 28, r % 3 ? 'T' : 'F');
    if (r % 5 == 0)
      std::fprintf(f, "\"Called on %ld, said \"\"later\"\",\r\nno order\"", i);
    else
      std::fprintf(f, "Customer since %u; prefers mail", 1990 + r % 30);
    std::fprintf(f, ",%ld.%02u\r\n", static_cast<long>(r % 200000) - 100000, r % 100);
  }
  if (std::fclose(f) != 0) std::exit(1);
}

// CSV records of an export: line ends outside quotes.
long csv_records(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  long records = 0;
  bool quoted = false;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      if (buf[i] == '"') quoted = !quoted;
      else if (buf[i] == '\n' && !quoted) ++records;
    }
  }
  return records;
}

struct Size {
  long rows;
  Run import{1e9, 0, 0, 0}, exp{1e9, 0, 0, 0};
};

bool run_size(Size* size, int runs) {
  for (int i = 0; i < runs; ++i) {
    char pattern[] = "/tmp/zdbf-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    const fs::path dir = pattern;
    fs::copy_file(fs::path(ZEMTA_EXAMPLES_DIR) / "SHOP.SCH", dir / "SHOP.SCH");
    Run create = run_child(ZEMTA_BINARY, dir, {"-parse", "-create", "SHOP"}, "zemta.out", "zemta.err");
    if (create.status != 0) {
      std::fprintf(stderr, "zemta failed in %s\n", dir.c_str());
      return false;
    }
    write_csv(dir / "customers.csv", size->rows);
    Run imp = run_child(ZDBF_BINARY, dir, {"import", "TMP/CUSTOMER", "customers.csv"}, "import.out",
                        "import.err");
    const std::string expected = std::to_string(size->rows) + " records imported into TMP/CUSTOMER\n";
    if (imp.status != 0 || read_text(dir / "import.out") != expected) {
      std::fprintf(stderr, "import failed (%d) in %s: %s", imp.status, dir.c_str(),
                   read_text(dir / "import.err").c_str());
      return false;
    }
    Run exp = run_child(ZDBF_BINARY, dir, {"export", "TMP/CUSTOMER"}, "export.csv", "export.err");
    if (exp.status != 0 || csv_records(dir / "export.csv") != size->rows + 1) {
      std::fprintf(stderr, "export failed (%d) in %s\n", exp.status, dir.c_str());
      return false;
    }
    size->import.seconds = std::min(size->import.seconds, imp.seconds);
    size->import.peak_kb = std::max(size->import.peak_kb, imp.peak_kb);
    size->exp.seconds = std::min(size->exp.seconds, exp.seconds);
    size->exp.peak_kb = std::max(size->exp.peak_kb, exp.peak_kb);
    std::printf("  %8ld rows, run %d: import %.3f s %.1f MB, export %.3f s %.1f MB\n", size->rows,
                i + 1, imp.seconds, imp.peak_kb / 1024.0, exp.seconds, exp.peak_kb / 1024.0);
    std::fflush(stdout);
    fs::remove_all(dir);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::vector<Size> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (std::atol(a.c_str()) > 0) sizes.push_back({std::atol(a.c_str())});
    else {
      std::fprintf(stderr, "usage: bench_zdbf [--runs N] [ROWS...]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {{100000}, {1000000}};
  for (Size& s : sizes)
    if (!run_size(&s, runs)) return 1;

  std::printf("\n%10s  %-20s  %-20s\n", "rows", "import (best, peak)", "export (best, peak)");
  bool met = true;
  for (const Size& s : sizes) {
    std::printf("%10ld  %6.3f s %7.1f MB  %6.3f s %7.1f MB\n", s.rows, s.import.seconds,
                s.import.peak_kb / 1024.0, s.exp.seconds, s.exp.peak_kb / 1024.0);
    const double scale = s.rows / 1e6;
    met = met && s.import.peak_kb / 1024.0 <= kPeakTargetMb && s.exp.peak_kb / 1024.0 <= kPeakTargetMb;
    if (s.rows >= 1000000)
      met = met && s.import.seconds <= kImportTarget * scale && s.exp.seconds <= kExportTarget * scale;
  }
  std::printf("targets at 1,000,000 rows: import <= %.1f s, export <= %.1f s, peak <= %.0f MB: %s\n",
              kImportTarget, kExportTarget, kPeakTargetMb, met ? "met" : "MISSED");
  return met ? 0 : 3;
}
