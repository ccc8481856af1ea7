// tests/zdbf/zdbf_support.h: what the end-to-end tests of zdbf share: a run
// of the binary in a test's directory, the example schema's tables created
// by zemta, and the names of the files a run changed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace zdbf_test {

// Whether a failed change said that it stands, for the next command to
// finish (its switch recorded) or to open (its new files all in place).
inline bool says_change_stands(const std::string& err) {
  return err.find("recorded but not yet in place") != std::string::npos ||
         err.find("could not be opened again on its new files") != std::string::npos;
}

inline std::string in_dir(const testing_support::TempDir& dir, const std::string& command) {
  return "cd " + testing_support::shell_quote(dir.path().string()) + " && " + command;
}

inline testing_support::RunResult zdbf(const testing_support::TempDir& dir, const std::string& args) {
  return testing_support::run_command(in_dir(dir, testing_support::shell_quote(ZDBF_BINARY) + " " + args));
}

// The example schema's tables, created by zemta in DIR/TMP: CUSTOMER (with
// its memo file and the tags CUST_ID, unique, and BY_NAME on UPPER(NAME))
// and RATES.
inline void create_shop(const testing_support::TempDir& dir) {
  std::filesystem::copy_file(std::filesystem::path(ZEMTA_EXAMPLES_DIR) / "SHOP.SCH",
                             dir.path() / "SHOP.SCH");
  auto r = testing_support::run_command(
      in_dir(dir, testing_support::shell_quote(ZEMTA_BINARY) + " -parse -create SHOP"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// The names of the files that differ between two snapshots of a directory
// (changed, added or gone): empty when every byte is as it was.
inline std::vector<std::string> changed(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end() || it->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) names.push_back(name);
  return names;
}

inline std::vector<std::string> changed_since(const std::map<std::string, std::string>& before,
                                              const testing_support::TempDir& dir) {
  return changed(before, table_test::snapshot(dir.path() / "TMP"));
}

// Writes the customers PREFIXi for i in [from, to) to a pipe an import
// reads, and flushes them there.
inline void feed_rows(std::FILE* pipe, const char* prefix, int from, int to) {
  for (int i = from; i < to; ++i) std::fprintf(pipe, "%s%d,Name %d\n", prefix, i, i);
  std::fflush(pipe);
}

}  // namespace zdbf_test
