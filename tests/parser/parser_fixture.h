// tests/parser/parser_fixture.h: runs parser passes over schema text written
// to SHOP.SCH in a fresh directory that is the working directory while the
// test runs (the catalogue directory TMP is relative), with the catalogue
// opened as the program opens it, and collects result and both streams.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "olib/olex.h"
#include "parser/globals.h"
#include "parser/parser.h"
#include "tests/support/tempdir.h"

namespace parser_test {

struct Pass {
  int16_t result;
  std::string out;
  std::string err;
};

inline void reset_globals() {
  delete globals.lex;
  std::memset(&globals, 0, sizeof globals);
}

class ParserTest : public testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    reset_globals();
    trace = 0;
    if (open_catalogue_) {
      init_dbase();
      ASSERT_EQ(open_dbase("TMP"), 1);
      init_dbf_fields();
    }
  }
  void TearDown() override {
    trace = 0;
    if (open_catalogue_) close_dbase();
    reset_globals();
    std::filesystem::current_path(old_cwd_);
  }

  void write_schema(const std::string& text, const std::string& file = "SHOP.SCH") {
    testing_support::write_file(dir_.file(file), text);
  }

  // One pass over the file already written, as the driver runs it.
  Pass run(uint8_t parse_cmd, const char* schema_file = "SHOP") {
    std::snprintf(globals.schema_file, sizeof globals.schema_file, "%s", schema_file);
    globals.parse_cmd = parse_cmd;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int16_t result = parse_schema(&globals);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {result, out, err};
  }

  // The full pass over `text`.
  Pass parse(const std::string& text) {
    write_schema(text);
    return run(2);
  }

  bool open_catalogue_ = true;
  testing_support::TempDir dir_;

 private:
  std::filesystem::path old_cwd_;
};

}  // namespace parser_test
