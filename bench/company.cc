// bench/company.cc: what keeping company costs. On a table of 1,000,000
// records (ID N 8 unique, NAME C 20 and CITY C 12; tags BY_ID on ID and
// BY_NAME on UPPER(NAME)), two workloads run with the engine's locks, its
// looks at other programs' changes around each read and the data file's
// stamp in the index (as every program runs), and with them turned off
// (dbase::set_company(false), which only a benchmark does):
//   changes   100,000 single-record changes, each d4go to a scrambled
//             record and a new NAME (its key moves in BY_NAME), each
//             written back by the next move, one d4flush at the end: the
//             lock is taken at the first write and held to the flush;
//   walk      BY_NAME walked from top to bottom by d4skip, reading NAME;
//   flushed   the changes, each followed by d4flush: each one a change of
//             its own that takes and gives back the lock and stamps the
//             index (about ten system calls more than the change's own
//             eight). Shown, with no target: what a flush per change costs.
// Each run is a child process of its own on a fresh copy of the table; the
// two settings alternate, and each figure is the best of a few runs. The
// target: with company, changes and walk each within 10% of the time
// without.
//
// Usage: bench_company [--runs R] [N]   (default: 3 runs, 1000000 records)
//        bench_company --make DIR [N]      builds the table as DIR/T
//        bench_company --one WORKLOAD company|alone DIR [N]
//                                          one run on DIR/T, for a timer
//                                          of whole processes (farm-bench)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

#include "bench/child.h"
#include "dbase/d4.h"
#include "dbase/table/company.h"

namespace {

namespace fs = std::filesystem;

constexpr long kChanges = 100000;
constexpr double kTargetRatio = 1.10;

const F4FIELD_INFO kFields[] = {
    {"ID", 'N', 8, 0}, {"NAME", 'C', 20, 0}, {"CITY", 'C', 12, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"BY_ID", "ID", nullptr, 1, 0},
                            {"BY_NAME", "UPPER(NAME)", nullptr, 0, 0},
                            {nullptr, nullptr, nullptr, 0, 0}};

// A scrambled order of 1..n that needs no memory: i * a prime, mod n.
long scrambled(long i, long n) { return static_cast<long>((static_cast<unsigned long long>(i) * 7919ULL) % n) + 1; }

std::string name_of(long i, long salt) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Name %09ld", (i * 104729L + salt) % 1000000007L);
  return buf;
}

int fill(const std::string& path, long n) {
  C4CODE code;
  d4init(&code);
  D4DATA* t = d4create(&code, path.c_str(), kFields, kTags);
  if (t == nullptr) return 2;
  F4FIELD* id = d4field(t, "ID");
  F4FIELD* name = d4field(t, "NAME");
  F4FIELD* city = d4field(t, "CITY");
  for (long i = 1; i <= n; ++i) {
    f4assign_long(id, i);
    f4assign(name, name_of(i, 0).c_str());
    f4assign(city, i % 2 == 0 ? "Oslo" : "Bergen");
    if (d4append(t) != 0) return 3;
  }
  return d4close_all(&code) == 0 ? 0 : 4;
}

int change_all(const std::string& path, long n, bool flush_each) {
  C4CODE code;
  d4init(&code);
  D4DATA* t = d4open(&code, path.c_str());
  if (t == nullptr) return 2;
  F4FIELD* name = d4field(t, "NAME");
  for (long i = 1; i <= kChanges; ++i) {
    if (d4go(t, scrambled(i, n)) != 0) return 3;
    f4assign(name, name_of(i, 17).c_str());
    if (flush_each && d4flush(t) != 0) return 4;
  }
  if (d4flush(t) != 0) return 4;
  return d4close_all(&code) == 0 ? 0 : 5;
}

int changes(const std::string& path, long n) { return change_all(path, n, false); }
int flushed(const std::string& path, long n) { return change_all(path, n, true); }

int walk(const std::string& path, long n) {
  C4CODE code;
  d4init(&code);
  D4DATA* t = d4open(&code, path.c_str());
  if (t == nullptr) return 2;
  d4tag_select(t, d4tag(t, "BY_NAME"));
  F4FIELD* name = d4field(t, "NAME");
  long seen = 0;
  size_t bytes = 0;
  for (int r = d4top(t); r == 0; r = d4skip(t, 1)) {
    bytes += std::strlen(f4str(name));
    ++seen;
  }
  if (seen != n || bytes == 0) return 3;
  return d4close_all(&code) == 0 ? 0 : 4;
}

void copy_table(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const char* ext : {".DBF", ".MDX"}) fs::copy_file(from.string() + ext, to / (std::string("T") + ext));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--make") == 0) {
    const long n = argc >= 4 ? std::atol(argv[3]) : 1000000;
    fs::create_directories(argv[2]);
    return fill((fs::path(argv[2]) / "T").string(), n);
  }
  if (argc >= 5 && std::strcmp(argv[1], "--one") == 0) {
    const long n = argc >= 6 ? std::atol(argv[5]) : 1000000;
    const std::string path = (fs::path(argv[4]) / "T").string();
    dbase::set_company(std::strcmp(argv[3], "alone") != 0);
    if (std::strcmp(argv[2], "changes") == 0) return changes(path, n);
    if (std::strcmp(argv[2], "flushed") == 0) return flushed(path, n);
    if (std::strcmp(argv[2], "walk") == 0) return walk(path, n);
    std::fprintf(stderr, "bench_company: no workload %s\n", argv[2]);
    return 2;
  }
  int runs = 3;
  long n = 1000000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      n = std::atol(argv[i]);
    }
  }
  if (runs < 1 || n < 1) {
    std::fprintf(stderr, "usage: bench_company [--runs R] [N]\n");
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("bench-company-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string base = (dir / "BASE").string();
  std::printf("building %ld records...\n", n);
  std::fflush(stdout);
  double unused = 0;
  if (bench::run_forked([&](double*) { return fill(base, n); }, &unused).status != 0) {
    std::fprintf(stderr, "bench_company: building the table failed\n");
    return 1;
  }

  struct Workload {
    const char* name;
    std::function<int(const std::string&, long)> work;
    bool judged;
  };
  const Workload workloads[] = {{"changes", changes, true}, {"walk", walk, true}, {"flushed", flushed, false}};
  bool met = true;
  for (const Workload& w : workloads) {
    double best[2] = {1e30, 1e30};  // [0] with company, [1] without
    for (int run = 0; run < runs; ++run) {
      for (int alone = 0; alone < 2; ++alone) {
        const fs::path copy = dir / "run";
        copy_table(base, copy);
        const std::string path = (copy / "T").string();
        double seconds = 0;
        bench::Run r = bench::run_forked(
            [&](double* timed) {
              dbase::set_company(alone == 0);
              const auto start = std::chrono::steady_clock::now();
              const int status = w.work(path, n);
              *timed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
              return status;
            },
            &seconds);
        if (r.status != 0) {
          std::fprintf(stderr, "bench_company: %s failed (%d)\n", w.name, r.status);
          return 1;
        }
        best[alone] = std::min(best[alone], seconds);
      }
    }
    const double ratio = best[0] / best[1];
    if (!w.judged) {
      std::printf("%-8s with company %.3f s, alone %.3f s: %.1f%% more (no target)\n", w.name, best[0], best[1],
                  (ratio - 1) * 100);
      continue;
    }
    const bool ok = ratio <= kTargetRatio;
    met = met && ok;
    std::printf("%-8s with company %.3f s, alone %.3f s: %.1f%% more (target <= %.0f%%) %s\n", w.name, best[0],
                best[1], (ratio - 1) * 100, (kTargetRatio - 1) * 100, ok ? "ok" : "MISSED");
  }
  fs::remove_all(dir);
  return met ? 0 : 1;
}
