// tests/catalogue/catalogue_support.h: a catalogue in a fresh directory for
// each test. The catalogue directory "TMP" is relative to the current
// directory, so a test runs inside its temporary directory and the previous
// one is restored after it; the catalogue is closed whatever the test left
// open. Also: standard output captured for trace lines and warnings, and
// the independent reader's view of tables and tags.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "tests/dbase/index_support.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace catalogue_test {

class CatalogueTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    trace = 0;
    init_dbase();
  }
  void TearDown() override {
    trace = 0;
    close_dbase();
    std::filesystem::current_path(previous_);
  }

  // The preparation as the program runs it.
  bool open_catalogue() {
    if (open_dbase("TMP") != 1) return false;
    init_dbf_fields();
    return true;
  }
  void reopen_catalogue() {
    close_dbase();
    init_dbase();
    ASSERT_TRUE(open_catalogue());
  }

  std::filesystem::path tmp() const { return dir_.path() / "TMP"; }
  std::string tmp_file(const std::string& name) const { return (tmp() / name).string(); }

  testing_support::TempDir dir_;

 private:
  std::filesystem::path previous_;
};

// Standard output while it lives; C stdio is flushed before it is taken.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
  }
  ~StdoutCapture() {
    if (!taken_) take();
  }
  std::string take() {
    taken_ = true;
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

inline std::string blanks(size_t n) { return std::string(n, ' '); }

// "<name> unique=<0|1> key=<expression> filter=<expression>" per tag, in
// name order, as DBD::XBase finds them (see mdx_tags.pl).
inline std::string reader_tags(const std::string& mdx) {
  auto r = testing_support::run_command(
      "perl " + testing_support::shell_quote(std::string(ZEMTA_CATALOGUE_TEST_DIR) + "/mdx_tags.pl") +
      " " + testing_support::shell_quote(mdx));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The FIELD lines of the reader's dump: the columns in order.
inline std::string reader_fields(const std::string& dbf) {
  std::string dump = table_test::xbase_dump(dbf), out;
  size_t at = 0;
  while (at < dump.size()) {
    size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    if (dump.compare(at, 6, "FIELD ") == 0) out += dump.substr(at, end - at + 1);
    at = end + 1;
  }
  return out;
}

}  // namespace catalogue_test
