// tests/robust/robust_support.h: what the robustness suites share: a
// generator of large valid schemas, the zemta binary run in the background
// with its streams in files, and the check that a catalogue left behind
// reads back whole, every tag holding exactly its table's records in key
// order, as the independent Perl readers see it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/dbase/index_support.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace robust {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::RunResult;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

inline const std::string kBanner = "Varnel v. 1.0\r\n";
inline const std::string kBreak = "Control Break received ... Exiting program!\n";

// A valid schema named `name`: `fields` definitions of every type, then
// `files` data files of `refs` distinct field references and `tags` index
// entries each, with comments in the usual places. The same seed gives the
// same text.
inline std::string generate_schema(const std::string& name, int fields, int files, int refs, int tags,
                                   unsigned seed) {
  std::mt19937 random(seed);
  std::ostringstream s;
  s << "; generated schema " << name << "\n#SCHEMA " << name << " ; its name\n#DEFINITION\n";
  static const char* const kinds[] = {"C 20", "N 10 2", "D 8", "L 1", "F 12 3", "C 1", "M 10"};
  char line[64];
  std::vector<bool> keyable;  // memo and logical fields make no keys
  for (int i = 0; i < fields; ++i) {
    int kind = static_cast<int>(random() % 7);
    keyable.push_back(kind != 3 && kind != 6);
    std::snprintf(line, sizeof line, "  F%07d %s", i, kinds[kind]);
    s << line << (random() % 5 == 0 ? "    ; a comment on the field\n" : "\n");
    if (random() % 50 == 0) s << "; a line of its own\n";
  }
  s << "#END DEFINITION\n";
  for (int d = 0; d < files; ++d) {
    std::snprintf(line, sizeof line, "#DATAFILE D%05d", d);
    s << line << (d % 3 == 0 ? " ; a data file\n" : "\n") << "#FIELDS\n";
    std::vector<int> chosen;
    while (static_cast<int>(chosen.size()) < refs) {
      int f = static_cast<int>(random() % fields);
      if (std::find(chosen.begin(), chosen.end(), f) == chosen.end()) chosen.push_back(f);
    }
    for (int f : chosen) {
      std::snprintf(line, sizeof line, "  F%07d\n", f);
      s << line;
    }
    if (tags > 0) s << "#INDEXES ; the tags\n";
    int written = 0;
    for (int f : chosen) {
      if (written == tags) break;
      if (!keyable[f]) continue;
      std::snprintf(line, sizeof line, "  TAG%d %c F%07d\n", written, written == 0 ? 'Y' : 'N', f);
      s << line;
      ++written;
    }
    if (tags > 0 && written == 0) s << "  BY_RECNO N RECNO()\n";
    s << "#END DATAFILE\n";
  }
  s << "#END SCHEMA\n";
  return s.str();
}

// Starts zemta in `dir` with standard output and standard error in the
// files out and err there; returns its pid.
inline pid_t spawn_zemta(const TempDir& dir, const std::vector<std::string>& args) {
  return testing_support::spawn_in(ZEMTA_BINARY, dir, args);
}

// How a background run ended.
struct Ending {
  bool exited = false;
  int status = -1;  // the exit status when it exited, else the signal
};

// Waits for the process; after `limit` it is killed and reported as a hang.
inline Ending wait_for(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int raw = 0;
  while (waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the run hung";
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(raw)) return {true, WEXITSTATUS(raw)};
  return {false, WIFSIGNALED(raw) ? WTERMSIG(raw) : -1};
}

// Whether the process has ended (it is then still a zombie until waited for).
inline bool has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Waits until `path` exists or the process has ended; false when it ended
// first or after 60 s.
inline bool wait_for_file(pid_t pid, const fs::path& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(path)) {
    if (has_ended(pid) || std::chrono::steady_clock::now() > deadline) return fs::exists(path);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Text that only a sanitizer or a failed check of the C++ library writes.
inline bool has_sanitizer_report(const std::string& err) {
  for (const char* mark : {"Sanitizer", "runtime error:", "Assertion", "terminate called"})
    if (err.find(mark) != std::string::npos) return true;
  return false;
}

inline size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The records of a table as xbase_dump gives them: column name to value.
using Record = std::map<std::string, std::string>;

// STR(n,5,0) of a number as the dump writes it.
inline std::string str5(const std::string& number) {
  return number.size() >= 5 ? number : std::string(5 - number.size(), ' ') + number;
}

// One catalogue table and how each of its tags forms its key from a record.
struct CatalogueTable {
  const char* name;
  std::vector<std::pair<const char*, std::string (*)(const Record&)>> tags;
};

inline const std::vector<CatalogueTable>& catalogue_tables() {
  static const std::vector<CatalogueTable> tables = {
      {"__FDEF", {{"FIELD_NAME", [](const Record& r) { return r.at("FNAME"); }}}},
      {"__DFILE", {{"DATAFILE", [](const Record& r) { return r.at("DNAME"); }}}},
      {"__IFILE",
       {{"INDEX_NAME", [](const Record& r) { return r.at("DNAME") + r.at("INAME"); }},
        {"INDEX_PRIO", [](const Record& r) { return r.at("DNAME") + str5(r.at("PRIOR")); }}}},
      {"__DF",
       {{"DATAFIELD", [](const Record& r) { return r.at("DNAME") + r.at("FNAME"); }},
        {"DATAPRIOR", [](const Record& r) { return r.at("DNAME") + str5(r.at("PRIOR")); }}}},
  };
  return tables;
}

// Every catalogue table in `tmp` reads back, and every tag holds one entry
// per record, in key order. Returns the record count of each table.
inline std::map<std::string, size_t> expect_catalogue_consistent(const fs::path& tmp) {
  std::map<std::string, size_t> counts;
  for (const CatalogueTable& table : catalogue_tables()) {
    SCOPED_TRACE(table.name);
    std::string dbf = (tmp / (std::string(table.name) + ".DBF")).string();
    std::string dump = table_test::xbase_dump(dbf);
    long stated = -1;
    EXPECT_EQ(std::sscanf(dump.c_str(), "TABLE %ld", &stated), 1) << dump.substr(0, 200);
    std::vector<Record> records = table_test::parse_dump(dump);
    EXPECT_EQ(static_cast<long>(records.size()), stated);
    counts[table.name] = records.size();
    for (const auto& [tag, key_of] : table.tags) {
      SCOPED_TRACE(tag);
      std::vector<std::pair<std::string, bool>> keys;
      for (const Record& r : records) keys.push_back({key_of(r), true});
      auto expected = index_test::expected_tag(keys, dbase::KeyType::Character, false, false);
      auto found = index_test::reader_tag((tmp / (std::string(table.name) + ".MDX")).string(), tag, true);
      EXPECT_EQ(found.size(), expected.size());
      if (found != expected) {
        size_t i = 0;
        while (i < found.size() && i < expected.size() && found[i] == expected[i]) ++i;
        ADD_FAILURE() << "tag differs from entry " << i << " of " << expected.size();
      }
    }
  }
  return counts;
}

// Every catalogue table in `tmp` and every tag of it reads back without an
// error, whatever it holds.
inline void expect_catalogue_readable(const fs::path& tmp) {
  for (const CatalogueTable& table : catalogue_tables()) {
    SCOPED_TRACE(table.name);
    std::string dump = table_test::xbase_dump((tmp / (std::string(table.name) + ".DBF")).string());
    EXPECT_EQ(dump.rfind("TABLE ", 0), 0u) << dump.substr(0, 200);
    for (const auto& tag : table.tags) {
      SCOPED_TRACE(tag.first);
      index_test::reader_tag((tmp / (std::string(table.name) + ".MDX")).string(), tag.first, true);
    }
  }
}

// zemta run to its end in `dir`, through the shell (`prefix` runs first
// there, e.g. a ulimit).
inline RunResult zemta(const TempDir& dir, const std::vector<std::string>& args,
                       const std::string& prefix = "") {
  std::string command = "cd " + shell_quote(dir.path().string()) + " && " + prefix + "exec " +
                        shell_quote(ZEMTA_BINARY);
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  return run_command("(" + command + ")");
}

}  // namespace robust
