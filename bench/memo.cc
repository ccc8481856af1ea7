// bench/memo.cc: times `zdbf import` and `zdbf export` of one memo value of
// M megabytes (a CSV row of the example schema's CUSTOMER whose NOTES is
// that large, with quotes, commas and line ends inside), each a child
// process of its own, with its peak memory: a value passes through held at
// most once, so each peak stays below twice the value.
// Usage: bench_memo [--runs R] [M] (default 3 runs of 512 MB)
// Exit status 3 when a peak reaches twice the value, 1 when a run went wrong.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child.h"
#include "dbase/d4.h"

namespace {

namespace fs = std::filesystem;

const F4FIELD_INFO kFields[] = {{"CUST_ID", 'C', 8, 0}, {"NAME", 'C', 30, 0}, {"NOTES", 'M', 10, 0},
                                {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"CUST_ID", "CUST_ID", nullptr, 1, 0}, {nullptr, nullptr, nullptr, 0, 0}};

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  long megabytes = 512;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (std::atol(arg.c_str()) > 0) megabytes = std::atol(arg.c_str());
    else {
      std::fputs("Usage: bench_memo [--runs R] [M]\n", stderr);
      return 2;
    }
  }
  char pattern[] = "/tmp/zemta-bench-memo-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const long long bytes = static_cast<long long>(megabytes) << 20;
  {
    std::FILE* f = std::fopen((root / "big.csv").c_str(), "wb");
    if (f == nullptr) return 1;
    std::fputs("CUST_ID,NAME,NOTES\nC1,Big,\"", f);
    const std::string line = "a line of the memo, with \"\"quotes\"\" and a comma\r\n";  // 46 bytes read
    for (long long written = 0; written < bytes; written += 46) std::fputs(line.c_str(), f);
    std::fputs("\"\n", f);
    if (std::fclose(f) != 0) return 1;
  }
  bool met = true;
  std::printf("| work | memo | best of %d | processor time | peak memory | below twice the value |\n"
              "|---|---:|---:|---:|---:|---|\n", runs);
  for (const char* work : {"import", "export"}) {
    bench::Run best;
    best.seconds = 1e9;
    long peak = 0;
    for (int r = 0; r < runs; ++r) {
      const fs::path run = root / "run";
      if (std::string(work) == "import") {
        fs::remove_all(run);
        fs::create_directories(run);
        C4CODE code;
        d4init(&code);
        if (d4create(&code, (run / "T").c_str(), kFields, kTags) == nullptr || d4close_all(&code) != 0) return 1;
      }
      std::vector<std::string> args = {"import", "T", (root / "big.csv").string()};
      if (std::string(work) == "export") args = {"export", "T"};
      const bench::Run got = bench::run_child(ZDBF_BINARY, run, args, "out", "err");
      if (got.status != 0) {
        std::fprintf(stderr, "bench_memo: %s: exit status %d\n", work, got.status);
        return 1;
      }
      if (got.seconds < best.seconds) best = got;
      peak = std::max(peak, got.peak_kb);
    }
    const bool ok = static_cast<long long>(peak) * 1024 < 2 * bytes;
    met = met && ok;
    std::printf("| %s | %ld MB | %.2f s | %.2f s | %.1f MB | %s |\n", work, megabytes, best.seconds, best.cpu_seconds,
                static_cast<double>(peak) / 1024.0, ok ? "yes" : "NO");
    std::fflush(stdout);
  }
  fs::remove_all(root);
  return met ? 0 : 3;
}
