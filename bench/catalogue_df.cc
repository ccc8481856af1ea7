// bench/catalogue_df.cc: times the engine on the catalogue's heaviest table
// shape, __DF (DNAME C8, FNAME C10, PRIOR N5, tags on DNAME+FNAME and on
// DNAME+STR(PRIOR, 5, 0), both filtered on .NOT.DELETED()). For N records it
// seeks each record's DNAME+FNAME key before appending it, as the catalogue's
// duplicate test does, then seeks every record by its priority key. Each N
// runs in a child process so that its peak memory is its own; the time is
// taken from the create to the last close, the best of a few runs.
//
// Usage: bench_catalogue_df [N ...]   (default: 10000 100000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child.h"
#include "dbase/d4.h"

namespace {

constexpr int kFieldsPerFile = 50;  // field references per data file
constexpr int kRuns = 5;            // runs of each size; the best time counts

struct RunFigures {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
};

// Data-file names come in a scrambled order so that the tree sees inserts
// all over its key range, not only at its right edge.
std::string dname_of(long i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "D%07ld", (i / kFieldsPerFile * 7919L) % 1000003L);
  return buf;
}

std::string fname_of(long i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "F%09ld", i);
  return buf;
}

int prior_of(long i) { return static_cast<int>(i % kFieldsPerFile) + 1; }

// The records and keys of a run, made before the clock starts so that the
// figures are the engine's.
struct Workload {
  std::vector<std::string> dname, fname, field_key, prior_key;
  std::vector<int> prior;
};

Workload make_workload(long n) {
  Workload w;
  char key[32];
  for (long i = 0; i < n; ++i) {
    w.dname.push_back(dname_of(i));
    w.fname.push_back(fname_of(i));
    w.prior.push_back(prior_of(i));
    std::snprintf(key, sizeof key, "%-8.8s%-10.10s", w.dname.back().c_str(), w.fname.back().c_str());
    w.field_key.push_back(key);
    std::snprintf(key, sizeof key, "%-8.8s%5d", w.dname.back().c_str(), w.prior.back());
    w.prior_key.push_back(key);
  }
  return w;
}

// Runs the workload in directory `dir`; 0 when every seek found what it had
// to find, and *seconds the time from the create to the last close.
int run_workload(const Workload& w, const std::string& dir, double* seconds) {
  auto start = std::chrono::steady_clock::now();
  C4CODE code;
  d4init(&code);
  static const F4FIELD_INFO fields[] = {
      {"DNAME", 'C', 8, 0}, {"FNAME", 'C', 10, 0}, {"PRIOR", 'N', 5, 0}, {nullptr, 0, 0, 0}};
  static const T4TAG_INFO tags[] = {
      {"DATAFIELD", "DNAME+FNAME", ".NOT.DELETED()", 0, 0},
      {"DATAPRIOR", "DNAME+STR(PRIOR, 5, 0)", ".NOT.DELETED()", 0, 0},
      {nullptr, nullptr, nullptr, 0, 0}};
  std::string path = dir + "/__DF";
  D4DATA* df = d4create(&code, path.c_str(), fields, tags);
  if (df == nullptr) return 2;
  F4FIELD* dname = d4field(df, "DNAME");
  F4FIELD* fname = d4field(df, "FNAME");
  F4FIELD* prior = d4field(df, "PRIOR");
  TAG4* by_field = d4tag(df, "DATAFIELD");
  TAG4* by_prior = d4tag(df, "DATAPRIOR");
  if (!dname || !fname || !prior || !by_field || !by_prior) return 3;

  const size_t n = w.dname.size();
  for (size_t i = 0; i < n; ++i) {
    d4tag_select(df, by_field);
    if (d4seek(df, w.field_key[i].c_str()) == 0) return 4;  // every key is new
    f4assign(dname, w.dname[i].c_str());
    f4assign(fname, w.fname[i].c_str());
    f4assign_int(prior, w.prior[i]);
    if (d4append(df) < 0) return 5;
  }
  d4tag_select(df, by_prior);
  for (size_t i = 0; i < n; ++i)
    if (d4seek(df, w.prior_key[i].c_str()) != 0) return 6;
  int closed = d4close_all(&code);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return closed == 0 ? 0 : 7;
}

// One run in a child process: its engine time comes back from it, its peak
// memory from the kernel's accounting of the child.
RunFigures measure(long n) {
  RunFigures figures;
  std::string dir = (std::filesystem::temp_directory_path() /
                     ("zemta-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n)))
                        .string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  bench::Run run = bench::run_forked(
      [&](double* seconds) {
        Workload w = make_workload(n);
        return run_workload(w, dir, seconds);
      },
      &figures.seconds);
  figures.peak_kb = run.peak_kb;
  figures.ok = run.status == 0;
  if (!figures.ok) std::fprintf(stderr, "N=%ld: workload failed (status %d)\n", n, run.status);
  std::filesystem::remove_all(dir);
  return figures;
}

// The best time of a few runs, and the largest peak: the best time is the
// one least disturbed by whatever else the machine was doing.
RunFigures best_of(long n, int runs) {
  RunFigures best;
  for (int i = 0; i < runs; ++i) {
    RunFigures f = measure(n);
    if (!f.ok) return f;
    best.ok = true;
    best.peak_kb = std::max(best.peak_kb, f.peak_kb);
    if (i == 0 || f.seconds < best.seconds) best.seconds = f.seconds;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};

  std::vector<RunFigures> results;
  bool all_ok = true;
  for (long n : sizes) {
    RunFigures f = best_of(n, kRuns);
    all_ok = all_ok && f.ok;
    results.push_back(f);
    std::printf("N=%-8ld wall %.3f s (best of %d)   peak memory %.1f MB\n", n, f.seconds, kRuns,
                f.peak_kb / 1024.0);
  }
  if (sizes.size() == 2 && results[0].seconds > 0)
    std::printf("time(N=%ld) / time(N=%ld) = %.2f\n", sizes[1], sizes[0],
                results[1].seconds / results[0].seconds);
  return all_ok ? 0 : 1;
}
