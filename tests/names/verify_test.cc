// tests/names/verify_test.cc: which words may serve as names. Identifiers
// are ASCII letters, digits and '_' in any order; tag names may also hold one
// period anywhere; a field reference must also name a field that the
// catalogue defines, compared whole and with its case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "parser/verify.h"
#include "tests/support/tempdir.h"

namespace {

struct NameCase {
  const char* word;
  bool identifier;
  bool file_name;
};

const std::vector<NameCase> kNames = {
    {"", false, false},
    {"CUSTOMER", true, true},
    {"cust_1", true, true},
    {"_X", true, true},
    {"1ST", true, true},
    {"_", true, true},
    {"A-B", false, false},
    {"A B", false, false},
    {"A\tB", false, false},
    {"A;B", false, false},
    {"A.B", false, true},
    {".X", false, true},
    {"X.", false, true},
    {".", false, true},
    {"A.B.C", false, false},
    {"..", false, false},
    {"A-B.C", false, false},
    {"A.B-C", false, false},
    {"CAF\xC9", false, false},     // Latin-1 accented letter
    {"CAF\xC3\x89", false, false}, // the same in UTF-8
    {"\x80", false, false},
    {"A\x7F", false, false},
    {"A@", false, false},  // the neighbours of the letter and digit ranges
    {"A[", false, false},
    {"A`", false, false},
    {"A{", false, false},
    {"A/", false, false},
    {"A:", false, false},
};

TEST(NamePredicates, NoLengthLimit) {
  const std::string long_word(600, 'a');  // callers limit the length
  EXPECT_EQ(verify_identifier(long_word.c_str()), 1);
  EXPECT_EQ(verify_file_name((long_word + "." + long_word).c_str()), 1);
}

TEST(NamePredicates, Table) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(testing::Message() << "word [" << c.word << "]");
    EXPECT_EQ(verify_identifier(c.word), c.identifier ? 1 : 0);
    EXPECT_EQ(verify_file_name(c.word), c.file_name ? 1 : 0);
  }
}

TEST(NamePredicates, NullWordIsInvalid) {
  EXPECT_EQ(verify_identifier(nullptr), 0);
  EXPECT_EQ(verify_file_name(nullptr), 0);
  EXPECT_EQ(verify_field(nullptr), 0);
}

TEST(NamePredicates, TraceOnEntryAtLevelFour) {
  trace = 3;
  testing::internal::CaptureStdout();
  verify_identifier("A");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  trace = 4;
  testing::internal::CaptureStdout();
  verify_identifier("");
  verify_file_name("A.B.C");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "verify_identifier()\nverify_file_name(A.B.C)\n");
  trace = 0;
}

// verify_field against a real catalogue in a temporary directory.
class FieldReference : public testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    init_dbase();
    ASSERT_EQ(open_dbase("TMP"), 1);
    init_dbf_fields();
    ASSERT_EQ(write_def_dbf("NAMES", 'C', 10, 0, nullptr, 1), 1);
    ASSERT_EQ(write_def_dbf("CUST_ID", 'C', 6, 0, nullptr, 2), 1);
  }
  void TearDown() override {
    trace = 0;
    close_dbase();
    std::filesystem::current_path(old_cwd_);
  }

 private:
  testing_support::TempDir dir_;
  std::filesystem::path old_cwd_;
};

TEST_F(FieldReference, MustBeADefinedField) {
  EXPECT_EQ(verify_field("NAMES"), 1);
  EXPECT_EQ(verify_field("CUST_ID"), 1);
  EXPECT_EQ(verify_field("NAME"), 0);      // a prefix of a defined name
  EXPECT_EQ(verify_field("NAMESX"), 0);    // longer than a defined name
  EXPECT_EQ(verify_field("names"), 0);     // names keep their case
  EXPECT_EQ(verify_field("CUST_ID   X"), 0);
  EXPECT_EQ(verify_field(""), 0);
}

TEST_F(FieldReference, NonIdentifierIsRefusedWithoutSearching) {
  trace = 5;
  testing::internal::CaptureStdout();
  EXPECT_EQ(verify_field("CUST-ID"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "verify_field(CUST-ID)\nverify_identifier(CUST-ID)\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(verify_field("CUST_ID"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "verify_field(CUST_ID)\nverify_identifier(CUST_ID)\nsearch_def_dbf(CUST_ID)\n");
}

}  // namespace
