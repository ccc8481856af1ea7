// bench/tables.cc: times zdbf's whole-table work on two shapes of table, each
// a child process of its own (fork to wait4, peak memory from wait4):
//   people     ID N 8 (tag BY_ID, unique), NAME C 20 (BY_NAME on
//              UPPER(NAME)), CITY C 12, BORN D 8 (BY_CITY on
//              CITY+DTOS(BORN)), AMT N 10 2 (BY_AMT): four tags;
//   catalogue  the catalogue's __DF (DNAME C 8, FNAME C 10, PRIOR N 5; tags
//              DATAFIELD on DNAME+FNAME and DATAPRIOR on
//              DNAME+STR(PRIOR, 5, 0), filtered on .NOT.DELETED()).
// For each it writes a CSV of N rows (names and cities in a scrambled
// order) and times, on fresh copies: `zdbf import` into the empty table,
// `zdbf check`, `zdbf reindex`, `zdbf export --tag` (the name tag) and
// `zdbf export` in record order. Each run's output is checked. The best time
// of the runs counts, with the largest peak.
// Usage: bench_tables [--runs R] [--only people|catalogue] [--keep] [N]
// (default 3 runs of 1,000,000 rows; --keep keeps the scratch directory)
// Exit status 3 when a target (set for the people table at 1,000,000 rows)
// is missed, 1 when a run went wrong.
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
#include "dbase/d4.h"

namespace {

namespace fs = std::filesystem;

struct Shape {
  const char* name;
  const F4FIELD_INFO* fields;
  const T4TAG_INFO* tags;
  const char* name_tag;  // exported in its order
  void (*row)(std::FILE* f, long i);
  const char* header;
};

const F4FIELD_INFO kPeopleFields[] = {{"ID", 'N', 8, 0},   {"NAME", 'C', 20, 0}, {"CITY", 'C', 12, 0},
                                      {"BORN", 'D', 8, 0}, {"AMT", 'N', 10, 2},  {nullptr, 0, 0, 0}};
const T4TAG_INFO kPeopleTags[] = {{"BY_ID", "ID", nullptr, 1, 0},
                                  {"BY_NAME", "UPPER(NAME)", nullptr, 0, 0},
                                  {"BY_CITY", "CITY+DTOS(BORN)", nullptr, 0, 0},
                                  {"BY_AMT", "AMT", nullptr, 0, 0},
                                  {nullptr, nullptr, nullptr, 0, 0}};
const F4FIELD_INFO kCatalogueFields[] = {
    {"DNAME", 'C', 8, 0}, {"FNAME", 'C', 10, 0}, {"PRIOR", 'N', 5, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kCatalogueTags[] = {{"DATAFIELD", "DNAME+FNAME", ".NOT.DELETED()", 0, 0},
                                     {"DATAPRIOR", "DNAME+STR(PRIOR, 5, 0)", ".NOT.DELETED()", 0, 0},
                                     {nullptr, nullptr, nullptr, 0, 0}};

unsigned long scramble(long i) { return static_cast<unsigned long>(i) * 2654435761UL % 4294967291UL; }

void people_row(std::FILE* f, long i) {
  static const char* kCities[] = {"Lisbon", "Oslo", "Kyoto", "Lagos", "Quito", "Perth", "Graz", "Hue"};
  const unsigned long r = scramble(i);
  std::fprintf(f, "%ld,Person %07lu,%s %lu,%04lu-%02lu-%02lu,%lu.%02lu\n", i + 1, r % 1000003, kCities[r % 8],
               (r / 8) % 97, 1930 + r % 80, 1 + (r / 80) % 12, 1 + (r / 960) % 28, r % 1000000, r % 100);
}

void catalogue_row(std::FILE* f, long i) {
  std::fprintf(f, "D%07lu,F%09ld,%ld\n", (i / 50 * 7919UL) % 1000003UL, i, i % 50 + 1);
}

const Shape kShapes[] = {
    {"people", kPeopleFields, kPeopleTags, "BY_NAME", people_row, "ID,NAME,CITY,BORN,AMT\n"},
    {"catalogue", kCatalogueFields, kCatalogueTags, "DATAFIELD", catalogue_row, "DNAME,FNAME,PRIOR\n"},
};

struct Work {
  const char* name;
  double target_seconds;  // people at 1,000,000 rows; 0: none
  double target_mb;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long lines_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

bool make_empty(const fs::path& dir, const Shape& shape) {
  fs::create_directories(dir);
  C4CODE code;
  d4init(&code);
  D4DATA* t = d4create(&code, (dir / "T").c_str(), shape.fields, shape.tags);
  return t != nullptr && d4close_all(&code) == 0;
}

void copy_table(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from))
    if (e.path().filename().string().rfind("T.", 0) == 0) {
      // With its time: the index remembers the data file's, and an open
      // that finds only the time moved checks every tag first.
      fs::copy_file(e.path(), to / e.path().filename());
      fs::last_write_time(to / e.path().filename(), fs::last_write_time(e.path()));
    }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  long n = 1000000;
  std::string only;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--only" && i + 1 < argc) only = argv[++i];
    else if (arg == "--keep") keep = true;
    else if (std::atol(arg.c_str()) > 0) n = std::atol(arg.c_str());
    else {
      std::fputs("Usage: bench_tables [--runs R] [--only people|catalogue] [--keep] [N]\n", stderr);
      return 2;
    }
  }
  char pattern[] = "/tmp/zemta-bench-tables-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const Work works[] = {{"import", 1.2, 0}, {"check", 0.5, 0}, {"reindex", 0.4, 100},
                        {"export --tag", 0.5, 0}, {"export", 0, 0}};
  bool met = true;
  std::printf("| table | N | work | best of %d | processor time | peak memory | target |\n|---|---:|---|---:|---:|---:|---|\n",
              runs);
  for (const Shape& shape : kShapes) {
    if (!only.empty() && only != shape.name) continue;
    const fs::path empty = root / shape.name / "empty", full = root / shape.name / "full",
                   run = root / shape.name / "run";
    const fs::path csv = root / shape.name / "rows.csv";
    if (!make_empty(empty, shape)) {
      std::fprintf(stderr, "bench_tables: cannot create the %s table\n", shape.name);
      return 1;
    }
    {
      std::FILE* f = std::fopen(csv.c_str(), "wb");
      if (f == nullptr) return 1;
      std::fputs(shape.header, f);
      for (long i = 0; i < n; ++i) shape.row(f, i);
      if (std::fclose(f) != 0) return 1;
    }
    for (const Work& w : works) {
      const std::string work = w.name;
      bench::Run best;
      best.seconds = 1e9;
      long peak = 0;
      for (int r = 0; r < runs; ++r) {
        copy_table(work == "import" ? empty : full, run);
        std::vector<std::string> args;
        if (work == "import") args = {"import", "T", csv.string()};
        else if (work == "check") args = {"check", "T"};
        else if (work == "reindex") args = {"reindex", "T"};
        else if (work == "export --tag") args = {"export", "T", "--tag", shape.name_tag};
        else args = {"export", "T"};
        const bench::Run got = bench::run_child(ZDBF_BINARY, run, args, "out", "err");
        std::string problem;
        if (got.status != 0) problem = "exit status " + std::to_string(got.status);
        else if (work == "import" && read_text(run / "out") != std::to_string(n) + " records imported into T\n")
          problem = "output " + read_text(run / "out");
        else if (work == "check" && read_text(run / "out") != "OK\n") problem = "output " + read_text(run / "out");
        else if (work.rfind("export", 0) == 0 && lines_of(run / "out") != n + 1)
          problem = std::to_string(lines_of(run / "out")) + " lines exported";
        if (!problem.empty()) {
          std::fprintf(stderr, "bench_tables: %s %s: %s\n%s", shape.name, w.name, problem.c_str(),
                       read_text(run / "err").c_str());
          return 1;
        }
        if (got.seconds < best.seconds) best = got;
        peak = std::max(peak, got.peak_kb);
        if (work == "import" && r == 0) copy_table(run, full);
      }
      const double mb = static_cast<double>(peak) / 1024.0;
      std::string target = "";
      if (std::string(shape.name) == "people" && n == 1000000 && w.target_seconds > 0) {
        const bool ok = best.seconds <= w.target_seconds && (w.target_mb == 0 || mb <= w.target_mb);
        met = met && ok;
        char buf[64];
        std::snprintf(buf, sizeof buf, "<= %.1f s%s: %s", w.target_seconds,
                      w.target_mb > 0 ? (", <= " + std::to_string(static_cast<int>(w.target_mb)) + " MB").c_str() : "",
                      ok ? "met" : "MISSED");
        target = buf;
      }
      std::printf("| %s | %ld | %s | %.2f s | %.2f s | %.1f MB | %s |\n", shape.name, n, w.name, best.seconds,
                  best.cpu_seconds, mb, target.c_str());
      std::fflush(stdout);
    }
  }
  if (keep) std::printf("\nkept: %s (SHAPE/full: the table imported, SHAPE/rows.csv)\n", root.c_str());
  else fs::remove_all(root);
  return met ? 0 : 3;
}
