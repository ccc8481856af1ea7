// bench/program.cc: times the whole zemta program on generated schemas.
//
// For each size it writes the schema GEN.SCH (F = 20,000 x scale, D = 2,000 x
// scale, R = 10, I = 2), then in a scratch directory runs:
//   1. zemta -parse GEN into an empty TMP (every item stored);
//   2. zemta -parse GEN again (every item a warning; its output to a file);
//   3. zemta -create GEN into a copy of TMP taken after step 1.
// Each run is a child process; its wall time is taken around fork and wait4
// and its peak memory is the child's maximum resident set from wait4. Every
// run is checked (exit status, pass lines, one warning per catalogue record,
// the files created) so that a fast wrong run cannot pass for a fast one.
// Each size is run a few times on fresh directories; the median time counts
// (steadier than the best on a shared machine), with the largest peak.
//
// Usage: bench_program [--runs N] [--keep] [SCALE ...]   (default: 5 runs;
// scales 1 and 10, the schemas L and XL)
// Exit status: 0 every target met, 3 a target missed, 1 a run went wrong,
// 2 bad arguments.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child.h"
#include "tests/support/schema_gen.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSeed = 7;
constexpr const char* kSchema = "GEN";

// Targets for the schema L, and the growth allowed from L to XL.
constexpr double kParseTarget = 0.3;
constexpr double kCreateTarget = 1.5;
constexpr double kPeakTargetMb = 64;
constexpr double kGrowthTarget = 12;

using bench::Run;

// Runs zemta with `args` in `dir`, standard output and standard error into
// the named files there.
Run run_zemta(const fs::path& dir, const std::vector<std::string>& args, const std::string& out_name,
              const std::string& err_name) {
  return bench::run_child(ZEMTA_BINARY, dir, args, out_name, err_name);
}

// Small files only: the runner stays small, since a child holds the
// runner's pages between fork and exec.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a run's standard output holds, read a line at a time.
struct Lines {
  long total = 0;
  long warnings = 0;     // lines that begin "WARNING!"
  long duplicates = 0;   // lines that begin "WARNING!  Not unique "
  long pass2 = 0;        // the second pass line
};

Lines count_lines(const fs::path& path) {
  Lines n;
  std::ifstream in(path, std::ios::binary);
  const std::string pass2 = std::string("PASS 2 through the schema file: ") + kSchema + ".SCH OK!";
  for (std::string line; std::getline(in, line);) {
    ++n.total;
    if (line.rfind("WARNING!", 0) == 0) ++n.warnings;
    if (line.rfind("WARNING!  Not unique ", 0) == 0) ++n.duplicates;
    if (line == pass2) ++n.pass2;
  }
  return n;
}

long files_with(const fs::path& dir, const std::string& extension) {
  long n = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    if (e.path().extension() == extension) ++n;
  return n;
}

struct Size {
  std::string label;
  schema_gen::Shape shape;
  long lines = 0;
  long bytes = 0;
  Run figure[3];  // first -parse, second -parse, -create: median time, largest peak
  std::vector<double> seconds[3];
};

const char* kRunNames[3] = {"first -parse", "second -parse", "-create"};

// Checks one set of runs; an empty result means they did what they must.
std::string check_runs(const Size& size, const fs::path& parse_dir, const fs::path& create_dir,
                       const Run (&runs)[3]) {
  for (int i = 0; i < 3; ++i)
    if (runs[i].status != 0)
      return std::string(kRunNames[i]) + " ended with status " + std::to_string(runs[i].status);
  const std::string banner = "Varnel v. 1.0\r\n";
  if (read_text(parse_dir / "parse1.err") != banner || read_text(parse_dir / "parse2.err") != banner)
    return "a -parse wrote more than its banner to standard error";
  Lines first = count_lines(parse_dir / "parse1.out");
  if (first.warnings != 0 || first.pass2 != 1)
    return "the first -parse did not store every item cleanly";
  Lines second = count_lines(parse_dir / "parse2.out");
  long records = schema_gen::records_of(size.shape);
  if (second.duplicates != records || second.warnings != records || second.pass2 != 1)
    return "the second -parse did not warn once for each of the " + std::to_string(records) + " records";
  std::string created = read_text(create_dir / "create.err");
  if (created != banner + "Create Proecess completed!\n")
    return "the -create wrote more than its banner and closing line";
  long want = size.shape.datafiles + 4;  // the data files and the catalogue's four tables
  if (files_with(create_dir / "TMP", ".DBF") != want || files_with(create_dir / "TMP", ".MDX") != want)
    return "the -create did not leave every data file with its index";
  return "";
}

bool run_size(Size* size, const fs::path& root, int runs) {
  fs::path base = root / size->label;
  fs::create_directories(base);
  fs::path schema = base / (std::string(kSchema) + ".SCH");
  {
    std::FILE* out = std::fopen(schema.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "bench_program: cannot write %s\n", schema.c_str());
      return false;
    }
    bool ok = schema_gen::write_schema(out, size->shape, kSeed, kSchema);
    if (std::fclose(out) != 0 || !ok) {
      std::fprintf(stderr, "bench_program: cannot write %s\n", schema.c_str());
      return false;
    }
  }
  size->bytes = static_cast<long>(fs::file_size(schema));
  size->lines = count_lines(schema).total;

  for (int r = 0; r < runs; ++r) {
    fs::path parse_dir = base / ("run" + std::to_string(r)) / "parse";
    fs::path create_dir = base / ("run" + std::to_string(r)) / "create";
    fs::remove_all(parse_dir.parent_path());
    fs::create_directories(parse_dir);
    fs::create_directories(create_dir);
    fs::copy_file(schema, parse_dir / schema.filename());
    fs::copy_file(schema, create_dir / schema.filename());

    Run now[3];
    now[0] = run_zemta(parse_dir, {"-parse", kSchema}, "parse1.out", "parse1.err");
    // The catalogue as the first pass left it, before anything is created.
    if (now[0].status == 0) fs::copy(parse_dir / "TMP", create_dir / "TMP", fs::copy_options::recursive);
    if (now[0].status == 0) now[1] = run_zemta(parse_dir, {"-parse", kSchema}, "parse2.out", "parse2.err");
    if (now[1].status == 0) now[2] = run_zemta(create_dir, {"-create", kSchema}, "create.out", "create.err");
    std::string problem = check_runs(*size, parse_dir, create_dir, now);
    if (!problem.empty()) {
      std::fprintf(stderr, "bench_program: %s, run %d: %s (see %s)\n", size->label.c_str(), r + 1,
                   problem.c_str(), parse_dir.parent_path().c_str());
      return false;
    }
    for (int i = 0; i < 3; ++i) {
      size->seconds[i].push_back(now[i].seconds);
      size->figure[i].peak_kb = std::max(size->figure[i].peak_kb, now[i].peak_kb);
    }
    fs::remove_all(parse_dir.parent_path());
    std::fprintf(stderr, "  %s run %d: %.3f s, %.3f s, %.3f s (cpu %.3f s, %.3f s, %.3f s)\n", size->label.c_str(),
                 r + 1, now[0].seconds, now[1].seconds, now[2].seconds, now[0].cpu_seconds, now[1].cpu_seconds,
                 now[2].cpu_seconds);
  }
  for (int i = 0; i < 3; ++i) {
    std::vector<double> v = size->seconds[i];
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    size->figure[i].seconds = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  return true;
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

// Prints the table and the verdicts; true when every target is met.
bool report(const std::vector<Size>& sizes) {
  std::printf("\n%-6s %9s %8s %9s | %-17s | %-17s | %-17s\n", "schema", "records", "lines", "bytes",
              "first -parse", "second -parse", "-create");
  for (const Size& s : sizes) {
    std::printf("%-6s %9ld %8ld %9ld |", s.label.c_str(), schema_gen::records_of(s.shape), s.lines, s.bytes);
    for (const Run& r : s.figure) std::printf(" %7.3f s %5.1f MB |", r.seconds, mb(r.peak_kb));
    std::printf("\n");
  }
  bool met = true;
  auto verdict = [&met](bool ok, const std::string& what) {
    std::printf("  %-6s %s\n", ok ? "met" : "MISSED", what.c_str());
    met = met && ok;
  };
  char line[160];
  std::printf("\ntargets:\n");
  const Size& l = sizes.front();
  if (l.label == "L") {
    const double limit[3] = {kParseTarget, kParseTarget, kCreateTarget};
    for (int i = 0; i < 3; ++i) {
      std::snprintf(line, sizeof line, "L %s under %.1f s (%.3f s)", kRunNames[i], limit[i], l.figure[i].seconds);
      verdict(l.figure[i].seconds < limit[i], line);
    }
  }
  for (const Size& s : sizes)
    for (int i = 0; i < 3; ++i) {
      std::snprintf(line, sizeof line, "%s %s peak under %.0f MB (%.1f MB)", s.label.c_str(), kRunNames[i],
                    kPeakTargetMb, mb(s.figure[i].peak_kb));
      verdict(mb(s.figure[i].peak_kb) < kPeakTargetMb, line);
    }
  for (const Size& s : sizes) {
    if (&s == &l || l.label != "L" || s.label != "XL") continue;
    for (int i = 0; i < 3; ++i) {
      double time_ratio = s.figure[i].seconds / l.figure[i].seconds;
      double peak_ratio = static_cast<double>(s.figure[i].peak_kb) / static_cast<double>(l.figure[i].peak_kb);
      std::snprintf(line, sizeof line, "XL/L %s time at most %.0fx (%.1fx)", kRunNames[i], kGrowthTarget,
                    time_ratio);
      verdict(time_ratio <= kGrowthTarget, line);
      std::snprintf(line, sizeof line, "XL/L %s peak at most %.0fx (%.1fx)", kRunNames[i], kGrowthTarget,
                    peak_ratio);
      verdict(peak_ratio <= kGrowthTarget, line);
    }
  }
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  std::printf("\n(the runner's own peak, not counted in the figures above: %.1f MB)\n", mb(self.ru_maxrss));
  return met;
}

int usage() {
  std::fputs("Usage: bench_program [--runs N] [--keep] [SCALE ...]   (default: --runs 5 1 10)\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool keep = false;
  std::vector<long> scales;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      if (runs < 1) return usage();
    } else if (arg == "--keep") {
      keep = true;
    } else {
      char* end = nullptr;
      long scale = std::strtol(arg.c_str(), &end, 10);
      if (end == arg.c_str() || *end != '\0' || scale < 1 || scale > 800) return usage();
      scales.push_back(scale);
    }
  }
  if (scales.empty()) scales = {1, 10};

  char pattern[] = "/tmp/zemta-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("bench_program: mkdtemp");
    return 1;
  }
  fs::path root = pattern;
  std::fprintf(stderr, "bench_program: %s, %d runs of each size, scratch %s\n", ZEMTA_BINARY, runs,
               root.c_str());

  std::vector<Size> sizes;
  bool ok = true;
  for (long scale : scales) {
    Size size;
    size.label = scale == 1 ? "L" : scale == 10 ? "XL" : "L*" + std::to_string(scale);
    size.shape = {20000 * scale, 2000 * scale, 10, 2};
    ok = run_size(&size, root, runs);
    if (!ok) break;
    sizes.push_back(size);
  }
  if (!keep && ok) fs::remove_all(root);
  if (!ok) return 1;
  return report(sizes) ? 0 : 3;
}
