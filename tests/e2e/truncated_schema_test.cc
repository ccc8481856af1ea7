// tests/e2e/truncated_schema_test.cc: schema files that end before
// "#END SCHEMA". The full pass reports "** Unexpected EOF!" and fails, so
// the run ends with status 1 and no later task builds part of a database;
// the first pass, which needs only the schema name, keeps going.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kBanner = "Varnel v. 1.0\r\n";
const std::string kEof = "** Unexpected EOF!\n";

std::string shop() { return read_file(std::string(ZEMTA_EXAMPLES_DIR) + "/SHOP.SCH"); }

std::string utf16le(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string random_bytes(size_t n) {
  std::mt19937 random(392);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

struct Case {
  std::string label;
  std::string schema;
  std::string out;  // empty: not compared
  std::string err;  // empty: only the banner at the start and kEof at the end are checked
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class Truncated : public testing::TestWithParam<Case> {};

TEST_P(Truncated, FailsTheRunAndCreatesNothing) {
  const Case& c = GetParam();
  TempDir dir;
  write_file(dir.file("T.SCH"), c.schema);
  auto r = run_command("cd " + shell_quote(dir.path().string()) + " && " + shell_quote(ZEMTA_BINARY) +
                       " -parse -create T");
  EXPECT_EQ(r.status, 1) << r.err;
  if (!c.out.empty()) {
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(r.out.find("PASS 2"), std::string::npos) << r.out;
  if (!c.err.empty()) {
    EXPECT_EQ(r.err, c.err);
  } else {
    EXPECT_EQ(r.err.rfind(kBanner, 0), 0u) << r.err;
    ASSERT_GE(r.err.size(), kEof.size());
    EXPECT_EQ(r.err.substr(r.err.size() - kEof.size()), kEof) << r.err;
  }
  EXPECT_EQ(r.err.find("Create Proecess completed!"), std::string::npos) << r.err;
  for (const auto& entry : fs::directory_iterator(dir.path() / "TMP"))
    EXPECT_EQ(entry.path().filename().string().rfind("__", 0), 0u) << entry.path();
}

const std::string kPass1 = "PASS 1 through the schema file: T.SCH OK!\n";

INSTANTIATE_TEST_SUITE_P(
    Schemas, Truncated,
    testing::Values(
        // Cut inside CUSTOMER's section, after its tags: the first pass finds
        // the name, the full pass stores CUSTOMER and then meets the end.
        Case{"ShopCutInsideItsFirstDataFile", shop().substr(0, 392), kPass1, kBanner + kEof},
        Case{"ShopWithoutItsLastLine", shop().substr(0, shop().rfind("#END SCHEMA")), kPass1,
             kBanner + kEof},
        // No header at all: both passes read to the end.
        Case{"OneMegabyteOfRandomBytes", random_bytes(1 << 20), "", ""},
        Case{"NulBytes", std::string(4096, '\0'), "", kBanner + kEof + kEof},
        Case{"ShopInUtf16", utf16le(shop()), "", ""}),
    [](const auto& info) { return info.param.label; });

// The first pass alone keeps its rule: a file without a header is read to
// its end, reported, and preparation goes on to open the catalogue.
TEST(Truncated, TheFirstPassAloneStillSucceeds) {
  TempDir dir;
  write_file(dir.file("T.SCH"), "no header here\n");
  auto r = run_command("cd " + shell_quote(dir.path().string()) + " && " + shell_quote(ZEMTA_BINARY) +
                       " -create T");
  EXPECT_EQ(r.err, kBanner + kEof + "Create Proecess completed!\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::exists(dir.path() / "TMP" / "__DF.DBF"));
}

}  // namespace
