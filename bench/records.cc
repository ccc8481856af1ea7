// bench/records.cc: times the engine's work on a table that holds data, on
// the catalogue's __DF shape (DNAME C8, FNAME C10, PRIOR N5, tags DATAFIELD
// on DNAME+FNAME and DATAPRIOR on DNAME+STR(PRIOR, 5, 0), both filtered on
// .NOT.DELETED()), 50 records a data-file name, the names in a scrambled
// order. For each N a base table is built once; each operation then runs
// in a child process of its own on a fresh copy of it, so that its time
// (from its first call to the table's close) and its peak memory are its
// own:
//   reindex   d4reindex of both tags;
//   inserts   the same tags built by one insert per record: N appends to a
//             fresh table that has the tags (the way to compare reindex with);
//   change    every record's DNAME changed to another name, in record order
//             (both tags: each record's keys leave and enter elsewhere);
//   walk      DATAFIELD walked from top to bottom by d4skip, reading a
//             column of each record;
//   pack      every tenth record deleted (in record order), then d4pack.
// Each figure is the best of a few runs. The targets are set for N =
// 1,000,000 and judged there; other sizes show how the figures grow, and
// with two sizes it prints how each time grew against N log N.
//
// Usage: bench_records [--runs R] [--only OPERATION] [N ...]   (default: 1000000 250000)

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/child.h"
#include "dbase/d4.h"

namespace {

constexpr int kFieldsPerFile = 50;
constexpr long kTargetN = 1000000;  // the size the targets are set for

const F4FIELD_INFO kFields[] = {
    {"DNAME", 'C', 8, 0}, {"FNAME", 'C', 10, 0}, {"PRIOR", 'N', 5, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"DATAFIELD", "DNAME+FNAME", ".NOT.DELETED()", 0, 0},
                            {"DATAPRIOR", "DNAME+STR(PRIOR, 5, 0)", ".NOT.DELETED()", 0, 0},
                            {nullptr, nullptr, nullptr, 0, 0}};

std::string dname_of(long i, long salt) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%07ld", salt == 0 ? 'D' : 'E', (i / kFieldsPerFile * 7919L + salt) % 1000003L);
  return buf;
}

std::string fname_of(long i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "F%09ld", i);
  return buf;
}

// Appends N records to a fresh table at `path` that has the tags.
int fill(const std::string& path, long n) {
  C4CODE code;
  d4init(&code);
  D4DATA* t = d4create(&code, path.c_str(), kFields, kTags);
  if (t == nullptr) return 2;
  F4FIELD* dname = d4field(t, "DNAME");
  F4FIELD* fname = d4field(t, "FNAME");
  F4FIELD* prior = d4field(t, "PRIOR");
  for (long i = 0; i < n; ++i) {
    f4assign(dname, dname_of(i, 0).c_str());
    f4assign(fname, fname_of(i).c_str());
    f4assign_int(prior, static_cast<int>(i % kFieldsPerFile) + 1);
    if (d4append(t) != 0) return 3;
  }
  return d4close_all(&code) == 0 ? 0 : 4;
}

struct Op {
  const char* name;
  double target_seconds;
  double target_mb;
  std::function<int(const std::string& path, long n)> run;  // timed; 0 when right
};

int with_table(const std::string& path, const std::function<int(D4DATA*)>& body) {
  C4CODE code;
  d4init(&code);
  D4DATA* t = d4open(&code, path.c_str());
  if (t == nullptr) return 10;
  int r = body(t);
  if (d4close_all(&code) != 0 && r == 0) r = 11;
  return r;
}

const Op kOps[] = {
    {"reindex", 1.0, 256,
     [](const std::string& path, long) { return with_table(path, [](D4DATA* t) { return d4reindex(t); }); }},
    {"inserts", 0, 0, [](const std::string& path, long n) { return fill(path + "I", n); }},
    {"change", 2.0, 64,
     [](const std::string& path, long n) {
       return with_table(path, [n](D4DATA* t) {
         F4FIELD* dname = d4field(t, "DNAME");
         long i = 0;
         for (int r = d4top(t); r == 0; r = d4skip(t, 1), ++i) f4assign(dname, dname_of(i, 17).c_str());
         return i == n && d4eof(t) ? 0 : 12;
       });
     }},
    {"walk", 0.15, 64,
     [](const std::string& path, long n) {
       return with_table(path, [n](D4DATA* t) {
         d4tag_select(t, d4tag(t, "DATAFIELD"));
         F4FIELD* fname = d4field(t, "FNAME");
         long seen = 0, sum = 0;
         for (int r = d4top(t); r == 0; r = d4skip(t, 1)) {
           sum += f4str(fname)[9];
           ++seen;
         }
         return seen == n && sum > 0 ? 0 : 13;
       });
     }},
    {"pack", 2.0, 64,
     [](const std::string& path, long n) {
       return with_table(path, [n](D4DATA* t) {
         for (long r = 10; r <= n; r += 10) {
           if (d4go(t, r) != 0 || d4delete(t) != 0) return 14;
         }
         if (d4pack(t) != 0) return 15;
         return d4reccount(t) == n - n / 10 ? 0 : 16;
       });
     }},
};

struct Figures {
  double seconds = 0;
  double peak_mb = 0;
  bool ok = false;
  double cpu_seconds = 0;  // user and system time of the whole child (copy and open included)
};

void copy_table(const std::string& from, const std::string& to) {
  for (const char* ext : {".DBF", ".MDX"})
    std::filesystem::copy_file(from + ext, to + ext, std::filesystem::copy_options::overwrite_existing);
}

// One run of `op` in a child process on a copy of the base table.
Figures measure(const Op& op, const std::string& base, const std::string& dir, long n) {
  Figures f;
  std::string path = dir + "/RUN";
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("RUN", 0) == 0) std::filesystem::remove(e.path());
  if (std::strcmp(op.name, "inserts") != 0) copy_table(base, path);
  bench::Run run = bench::run_forked(
      [&](double* seconds) {
        auto start = std::chrono::steady_clock::now();
        int status = op.run(path, n);
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return status;
      },
      &f.seconds);
  f.peak_mb = static_cast<double>(run.peak_kb) / 1024.0;
  f.cpu_seconds = run.cpu_seconds;
  f.ok = run.status == 0;
  if (!f.ok) std::fprintf(stderr, "%s N=%ld failed (status %d)\n", op.name, n, run.status);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string only;  // --only NAME: that operation alone (for a profiler)
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    else sizes.push_back(std::atol(argv[i]));
  }
  if (sizes.empty()) sizes = {1000000, 250000};
  std::string dir = (std::filesystem::temp_directory_path() / ("zemta-bench-records-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  bool all_met = true, all_ok = true;
  std::vector<std::vector<Figures>> table;
  for (long n : sizes) {
    std::string base = dir + "/BASE";
    for (const char* ext : {".DBF", ".MDX"}) std::filesystem::remove(base + ext);
    if (fill(base, n) != 0) {
      std::fprintf(stderr, "building the table of %ld records failed\n", n);
      return 2;
    }
    std::vector<Figures> row;
    std::printf("N = %ld\n", n);
    for (const Op& op : kOps) {
      Figures best;
      if (!only.empty() && only != op.name) {
        row.push_back(Figures{1, 0, true});
        continue;
      }
      for (int r = 0; r < runs; ++r) {
        Figures f = measure(op, base, dir, n);
        if (!f.ok) {
          best = f;
          break;
        }
        best.ok = true;
        best.peak_mb = std::max(best.peak_mb, f.peak_mb);
        if (r == 0 || f.seconds < best.seconds) best.seconds = f.seconds, best.cpu_seconds = f.cpu_seconds;
      }
      all_ok = all_ok && best.ok;
      row.push_back(best);
      std::printf("  %-8s %7.3f s (cpu %.3f s)  %6.1f MB", op.name, best.seconds, best.cpu_seconds, best.peak_mb);
      if (op.target_seconds > 0 && n == kTargetN) {
        bool met = best.ok && best.seconds <= op.target_seconds && best.peak_mb <= op.target_mb;
        all_met = all_met && met;
        std::printf("   target %.2f s, %.0f MB: %s", op.target_seconds, op.target_mb, met ? "met" : "MISSED");
      }
      std::printf("\n");
    }
    if (!only.empty()) continue;
    double ratio = row[1].seconds / row[0].seconds;
    std::printf("  inserts / reindex = %.1f", ratio);
    if (n == kTargetN) {
      bool met = ratio >= 5;
      all_met = all_met && met;
      std::printf("   target at least 5: %s", met ? "met" : "MISSED");
    }
    std::printf("\n");
    table.push_back(row);
  }
  if (sizes.size() == 2 && only.empty()) {
    double a = static_cast<double>(sizes[0]), b = static_cast<double>(sizes[1]);
    double nlogn = (a * std::log(a)) / (b * std::log(b));
    std::printf("growth from N = %ld to N = %ld (N log N grows %.2f times):\n", sizes[1], sizes[0], nlogn);
    for (size_t i = 0; i < std::size(kOps); ++i) {
      double g = table[0][i].seconds / table[1][i].seconds;
      std::printf("  %-8s %.2f times%s\n", kOps[i].name, g, g <= nlogn * 1.25 ? "" : "   MORE than N log N");
    }
  }
  std::filesystem::remove_all(dir);
  if (!all_ok) return 1;
  return all_met ? 0 : 3;
}
