// bench/sql.cc: times SQL on a table of a million records, beside the tool
// users would pick instead, in the same run. The table: CODE C8 (a unique
// tag), NAME C30 (a tag on UPPER(NAME)), BORN D and AMOUNT N12.2 (a tag
// each), QTY N6, ACTIVE L, no memo; made by zdbf create and import in a
// scratch directory under /tmp. Timed, each as a child process, best of
// the runs: `zdbf copy T --sqlite` into a new file (indexes included) and
// GDAL's `ogr2ogr -f SQLite` of the same .DBF (no indexes) when it is
// installed; with --postgresql CONNINFO also `zdbf copy T --postgresql`
// (its table dropped before each run) and, when pgdbf is installed
// (`apt-get install pgdbf`), `pgdbf T.DBF | psql`, which builds no index,
// and for comparison pgdbf with indexes on the four tagged columns. In
// this process, through the virtual table: a lookup by CODE (the mean of
// 1000 keys, after the open), a lookup by the hidden column of the tag NAME
// on UPPER(NAME) (NAME_KEY, the mean of 1000), a full scan, and a walk of
// the whole table in ORDER BY CODE through its tag (the first, which
// checks the tag's keys once, and the next) beside a scan SQLite sorts.
// Usage: bench_sql [--runs N] [--postgresql CONNINFO] [ROWS]
// (default 1,000,000 rows). Exit status 3 when a target is missed: the
// copy to SQLite in at most half ogr2ogr's time, into PostgreSQL in no
// more than pgdbf | psql, a lookup <= 1 ms, a scan <= 1 s (the walk in
// ORDER BY is told, without a target).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child.h"
#include "sql/vtab.h"

namespace {

namespace fs = std::filesystem;
using bench::Run;
using bench::run_child;
using Clock = std::chrono::steady_clock;

constexpr double kLookupTargetMs = 1.0;
constexpr double kScanTarget = 1.0;

bool write_csv(const fs::path& path, long rows) {
  static const char* kFirst[] = {"Ann", "Bob", "Cleo", "Dmitri", "Eve", "Farid", "Gus", "Hana"};
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fputs("CODE,NAME,BORN,AMOUNT,QTY,ACTIVE\n", f);
  unsigned state = 12345;
  for (long i = 0; i < rows; ++i) {
    state = state * 1103515245u + 12345u;
    const unsigned r = state >> 8;
    std::fprintf(f, "%08ld,%s %ld,%04u-%02u-%02u,%ld.%02u,%u,%c\n", i, kFirst[r % 8], i % 977, 1930 + r % 80,
                 1 + r % 12, 1 + r % 28, static_cast<long>(r % 200000) - 100000, r % 100, r % 1000,
                 r % 3 ? 'T' : 'F');
  }
  return std::fclose(f) == 0;
}

bool found(const std::string& program) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (fs::exists(std::string(dir) + program)) return true;
  return false;
}

// A shell command, timed as a child.
Run run_shell(const fs::path& dir, const std::string& command) {
  return run_child("/bin/sh", dir, {"-c", command}, "sh.out", "sh.err");
}

void best(Run* into, const Run& run) {
  if (run.status == 0 && run.seconds < into->seconds) *into = run;
}

struct VtabTimes {
  double lookup_ms = 0, key_lookup_ms = 0, scan_s = 0, first_walk_s = 0, walk_s = 0, sorted_s = 0;
};

// The mean time of 1000 runs of `query` with ?1 a CODE of the table
// (`format` nullptr) or a NAME_KEY `format` makes of a first name and a
// number; false unless most find rows.
bool time_lookups(sqlite3* db, const char* query, long rows, const char* format, double* ms) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, query, -1, &st, nullptr) != SQLITE_OK) return false;
  constexpr int kLookups = 1000;
  unsigned state = 99;
  int hits = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kLookups; ++i) {
    state = state * 1103515245u + 12345u;
    char key[32];
    const long n = static_cast<long>((state >> 8) % rows);
    static const char* kFirst[] = {"ANN", "BOB", "CLEO", "DMITRI", "EVE", "FARID", "GUS", "HANA"};
    if (format == nullptr) std::snprintf(key, sizeof key, "%08ld", n);
    else std::snprintf(key, sizeof key, format, kFirst[n % 8], n % 977);
    sqlite3_bind_text(st, 1, key, -1, SQLITE_TRANSIENT);
    bool any = false;
    while (sqlite3_step(st) == SQLITE_ROW) any = true;
    hits += any;
    sqlite3_reset(st);
  }
  *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kLookups;
  sqlite3_finalize(st);
  return hits > kLookups / 2;
}

// One pass of `query`, timed; false unless it gives `rows` rows in order.
bool time_walk(sqlite3* db, const char* query, long rows, double* s) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, query, -1, &st, nullptr) != SQLITE_OK) return false;
  const auto start = Clock::now();
  long n = 0;
  std::string last;
  bool ordered = true;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const std::string code = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    ordered = ordered && code > last;
    last = code;
    ++n;
  }
  *s = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(st);
  return ordered && n == rows;
}

// The virtual table in this process: the lookups after the open, a full
// scan, the walks in tag order. False when SQLite fails.
bool time_vtab(const fs::path& dir, long rows, VtabTimes* t) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return false;
  sql::register_dbase_module(db);
  const std::string create = "CREATE VIRTUAL TABLE t USING dbase('" + (dir / "T").string() + "')";
  if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return false;
  }
  bool ok = time_lookups(db, "SELECT NAME, AMOUNT FROM t WHERE CODE = ?1", rows, nullptr, &t->lookup_ms) &&
            time_lookups(db, "SELECT CODE, AMOUNT FROM t WHERE NAME_KEY = ?1", rows, "%s %ld", &t->key_lookup_ms);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*), sum(AMOUNT) FROM t", -1, &st, nullptr);
  const auto scan = Clock::now();
  ok = ok && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int64(st, 0) == rows;
  t->scan_s = std::chrono::duration<double>(Clock::now() - scan).count();
  sqlite3_finalize(st);
  ok = ok && time_walk(db, "SELECT CODE, AMOUNT FROM t ORDER BY CODE", rows, &t->first_walk_s) &&
       time_walk(db, "SELECT CODE, NAME FROM t ORDER BY CODE", rows, &t->walk_s) &&
       time_walk(db, "SELECT CODE, NAME FROM t ORDER BY +CODE", rows, &t->sorted_s);  // SQLite sorts
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  long rows = 1000000;
  std::string pg;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--postgresql" && i + 1 < argc) pg = argv[++i];
    else if (std::atol(a.c_str()) > 0) rows = std::atol(a.c_str());
    else {
      std::fprintf(stderr, "usage: bench_sql [--runs N] [--postgresql CONNINFO] [ROWS]\n");
      return 2;
    }
  }
  char pattern[] = "/tmp/sql-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  const std::string zdbf = ZDBF_BINARY;
  Run made = run_child(zdbf, dir,
                       {"create", "T", "CODE:C:8", "NAME:C:30", "BORN:D", "AMOUNT:N:12:2", "QTY:N:6", "ACTIVE:L",
                        "--unique-tag", "CODE=CODE", "--tag", "NAME=UPPER(NAME)", "--tag", "BORN=BORN", "--tag",
                        "AMOUNT=AMOUNT"},
                       "create.out", "create.err");
  if (made.status != 0 || !write_csv(dir / "t.csv", rows) ||
      run_child(zdbf, dir, {"import", "T", "t.csv"}, "import.out", "import.err").status != 0) {
    std::fprintf(stderr, "the table could not be made in %s\n", dir.c_str());
    return 1;
  }

  Run copy{1e9}, ogr{1e9}, copy_pg{1e9}, pgdbf{1e9}, pgdbf_indexed{1e9};
  const bool have_ogr = found("ogr2ogr"), have_pgdbf = found("pgdbf") && found("psql");
  for (int i = 0; i < runs; ++i) {
    fs::remove(dir / "t.db");
    const Run c = run_child(zdbf, dir, {"copy", "T", "--sqlite", "t.db"}, "copy.out", "copy.err");
    if (c.status != 0) {
      std::fprintf(stderr, "zdbf copy failed in %s\n", dir.c_str());
      return 1;
    }
    best(&copy, c);
    std::printf("  run %d: zdbf copy --sqlite %.3f s", i + 1, c.seconds);
    if (have_ogr) {
      fs::remove(dir / "o.db");
      const Run o = run_shell(dir, "ogr2ogr -f SQLite o.db T.DBF");
      best(&ogr, o);
      std::printf(", ogr2ogr -f SQLite %.3f s", o.seconds);
    }
    if (!pg.empty()) {
      const Run p = run_child(zdbf, dir, {"copy", "T", "--postgresql", pg, "--replace"}, "pg.out", "pg.err");
      best(&copy_pg, p);
      std::printf(", zdbf copy --postgresql %.3f s", p.seconds);
      if (have_pgdbf) {
        // pgdbf drops its table itself. Given columns, it also indexes them
        // (plainly: none unique, none on UPPER(NAME)), the nearest it comes
        // to what the copy builds.
        setenv("PGBENCH_CONNINFO", pg.c_str(), 1);
        const Run d = run_shell(dir, "pgdbf T.DBF | psql -q \"$PGBENCH_CONNINFO\"");
        best(&pgdbf, d);
        const Run di = run_shell(dir, "pgdbf T.DBF code name born amount | psql -q \"$PGBENCH_CONNINFO\"");
        best(&pgdbf_indexed, di);
        std::printf(", pgdbf | psql %.3f s (with indexes on the four columns %.3f s)", d.seconds, di.seconds);
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  VtabTimes vt;
  if (!time_vtab(dir, rows, &vt)) {
    std::fprintf(stderr, "the virtual table failed in %s\n", dir.c_str());
    return 1;
  }
  fs::remove_all(dir);

  bool met = vt.lookup_ms <= kLookupTargetMs && vt.key_lookup_ms <= kLookupTargetMs && vt.scan_s <= kScanTarget;
  std::printf("\n%ld records\n", rows);
  std::printf("zdbf copy --sqlite        %7.3f s", copy.seconds);
  if (have_ogr) {
    std::printf("   ogr2ogr -f SQLite %7.3f s (target: at most half)", ogr.seconds);
    met = met && copy.seconds <= ogr.seconds / 2;
  }
  std::printf("\n");
  if (!pg.empty()) {
    std::printf("zdbf copy --postgresql    %7.3f s", copy_pg.seconds);
    if (have_pgdbf) {
      std::printf("   pgdbf | psql %7.3f s (target: no more; %.3f s with its indexes on the four columns)",
                  pgdbf.seconds, pgdbf_indexed.seconds);
      met = met && copy_pg.seconds <= pgdbf.seconds;
    }
    std::printf("\n");
  }
  std::printf("virtual table: lookup by CODE %.3f ms, by NAME_KEY (UPPER(NAME)) %.3f ms (target %.1f), "
              "full scan %.3f s (target %.1f)\n",
              vt.lookup_ms, vt.key_lookup_ms, kLookupTargetMs, vt.scan_s, kScanTarget);
  std::printf("virtual table: ORDER BY CODE through its tag, all rows: %.3f s the first time (the tag's keys checked), "
              "%.3f s after; a scan that SQLite sorts (ORDER BY +CODE) %.3f s\n",
              vt.first_walk_s, vt.walk_s, vt.sorted_s);
  std::printf("targets: %s\n", met ? "met" : "MISSED");
  return met ? 0 : 3;
}
