// bench/journal.cc: what a small change costs as the table grows. A table
// of N records (ID N 8, tag BY_ID unique; NAME C 20, tag BY_NAME on
// UPPER(NAME); CITY C 12) is built once per size; then `zdbf set T RECNO
// NAME=...` runs as a process of its own, a few times on scrambled
// records, written in place through the journal (the engine's default),
// and, where the copy it makes fits the scratch directory's disk, on copies
// switched in (ZEMTA_JOURNAL_KIB=0) for comparison. Each figure is the best
// time of the runs and the largest peak memory. The target: the journalled
// set within 5 ms and 16 MB at every size, the whole process (its start,
// the table's open, the journal, four flushes). (What a set holds in memory does
// not grow with the table but for the index's table of its blocks, 8 bytes
// a 1 KiB block, which every open of the index holds: 3.2 MB at 10,000,000
// records of this table.)
//
// Usage: bench_journal [--runs R] [--keep] [N ...]
//        (default: 5 runs, 1000000 and 10000000 records; --keep keeps the
//        scratch directory)
// Exit status 3 when the target is missed, 1 when a run went wrong.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child.h"
#include "dbase/d4.h"

namespace {

namespace fs = std::filesystem;

const F4FIELD_INFO kFields[] = {
    {"ID", 'N', 8, 0}, {"NAME", 'C', 20, 0}, {"CITY", 'C', 12, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"BY_ID", "ID", nullptr, 1, 0},
                            {"BY_NAME", "UPPER(NAME)", nullptr, 0, 0},
                            {nullptr, nullptr, nullptr, 0, 0}};

unsigned long scramble(long i) { return static_cast<unsigned long>(i) * 2654435761UL % 4294967291UL; }

// The table DIR/T of n records, appended in one batch with their keys built
// at once.
bool make_table(const fs::path& dir, long n) {
  C4CODE code;
  d4init(&code);
  D4DATA* t = d4create(&code, (dir / "T").c_str(), kFields, kTags);
  if (t == nullptr || d4begin(t) != 0 || d4defer_keys(t) != 0) return false;
  F4FIELD* id = d4field(t, "ID");
  F4FIELD* name = d4field(t, "NAME");
  F4FIELD* city = d4field(t, "CITY");
  char text[32];
  for (long i = 1; i <= n; ++i) {
    f4assign_long(id, i);
    std::snprintf(text, sizeof text, "Name %09lu", scramble(i) % 1000000007UL);
    f4assign(name, text);
    std::snprintf(text, sizeof text, "City %lu", scramble(i) % 977);
    f4assign(city, text);
    if (d4append(t) != 0) return false;
  }
  return d4commit(t) == 0 && d4close_all(&code) == 0;
}

uint64_t table_bytes(const fs::path& dir) {
  uint64_t total = 0;
  for (const char* f : {"T.DBF", "T.MDX"}) total += fs::file_size(dir / f);
  return total;
}

struct Figure {
  double seconds = 1e30;
  long peak_kb = 0;
  bool ok = true;
};

// `runs` sets of scrambled records of the table in `dir`, through zdbf with
// `env` (NAME=VALUE, or "" for none) in its environment.
Figure time_sets(const fs::path& dir, long n, int runs, const std::string& env, const std::string& value) {
  Figure f;
  for (int r = 0; r < runs; ++r) {
    const long recno = static_cast<long>(scramble(r + 17) % static_cast<unsigned long>(n)) + 1;
    std::vector<std::string> args;
    std::string program = ZDBF_BINARY;
    if (!env.empty()) {
      program = "/usr/bin/env";
      args = {env, ZDBF_BINARY};
    }
    for (std::string a : {std::string("set"), std::string("T"), std::to_string(recno),
                          "NAME=" + value + " " + std::to_string(r)})
      args.push_back(a);
    const bench::Run run = bench::run_child(program, dir, args, "out", "err");
    if (run.status != 0) {
      std::fprintf(stderr, "bench_journal: zdbf set failed (status %d) on %ld records\n", run.status, n);
      f.ok = false;
      return f;
    }
    f.seconds = std::min(f.seconds, run.seconds);
    f.peak_kb = std::max(f.peak_kb, run.peak_kb);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool keep = false;
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else {
      sizes.push_back(std::atol(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {1000000, 10000000};
  char tmpl[] = "/tmp/bench-journal-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path scratch = tmpl;
  std::printf("zdbf set of one field of one record (best of %d runs; peak memory of the process)\n", runs);
  std::printf("%12s %10s %14s %10s %14s %10s\n", "records", "table MB", "journalled s", "peak MB", "on copies s",
              "peak MB");
  std::vector<Figure> journalled;
  bool ok = true;
  for (long n : sizes) {
    const fs::path dir = scratch / std::to_string(n);
    fs::create_directories(dir);
    // Built in a child of its own: a child forked for a run starts with
    // this process's memory, which would count in its peak.
    double unused = 0;
    const bench::Run made = bench::run_forked([&](double*) { return make_table(dir, n) ? 0 : 1; }, &unused);
    if (made.status != 0) {
      std::fprintf(stderr, "bench_journal: cannot build the table of %ld records\n", n);
      return 1;
    }
    const uint64_t bytes = table_bytes(dir);
    const Figure in_place = time_sets(dir, n, runs, "", "Changed");
    // The copies need the table's size again on the disk.
    const fs::space_info space = fs::space(dir);
    Figure copies;
    copies.ok = false;
    if (space.available > 3 * bytes) copies = time_sets(dir, n, std::min(runs, 3), "ZEMTA_JOURNAL_KIB=0", "Copied");
    ok = ok && in_place.ok;
    journalled.push_back(in_place);
    if (copies.ok)
      std::printf("%12ld %10.1f %14.4f %10.1f %14.4f %10.1f\n", n, bytes / 1e6, in_place.seconds,
                  in_place.peak_kb / 1024.0, copies.seconds, copies.peak_kb / 1024.0);
    else
      std::printf("%12ld %10.1f %14.4f %10.1f %14s %10s\n", n, bytes / 1e6, in_place.seconds,
                  in_place.peak_kb / 1024.0, "-", "-");
    std::fflush(stdout);
    if (!keep) fs::remove_all(dir);
  }
  if (!keep) fs::remove_all(scratch);
  if (!ok) return 1;
  {
    bool met = true;
    for (const Figure& f : journalled) met = met && f.seconds <= 0.005 && f.peak_kb <= 16 * 1024;
    std::printf("target (the journalled set within 5 ms and 16 MB at every size): %s\n", met ? "met" : "MISSED");
    if (!met) return 3;
  }
  return 0;
}
