// Protects the mapping of DOS paths onto the host file system: separators,
// finding existing files whatever the case of their last component, and the
// upper-case names of files the program creates. The kept listings behind
// the lookups have their own tests (listing_test.cc).
#include "dos/path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/tempdir.h"

using testing_support::TempDir;
using testing_support::write_file;

TEST(DosPath, BackslashesBecomeSlashes) {
  EXPECT_EQ(dos::host_path("TMP\\__FDEF"), "TMP/__FDEF");
  EXPECT_EQ(dos::host_path("a\\b\\c.dbf"), "a/b/c.dbf");
  EXPECT_EQ(dos::host_path("plain"), "plain");
}

TEST(DosPath, FindsLastComponentWhateverItsCase) {
  TempDir dir;
  write_file(dir.file("shop.sch"), "x");
  std::string base = dir.path().string();
  EXPECT_EQ(dos::find_existing(base + "\\SHOP.SCH"), base + "/shop.sch");
  EXPECT_EQ(dos::find_existing(base + "/Shop.Sch"), base + "/shop.sch");
  EXPECT_EQ(dos::find_existing(base + "/shop.sch"), base + "/shop.sch");
  EXPECT_FALSE(dos::find_existing(base + "/shop.sc").has_value());
  EXPECT_FALSE(dos::find_existing(base + "/missing/shop.sch").has_value());
  EXPECT_FALSE(dos::find_existing("").has_value());
}

TEST(DosPath, ExactMatchComesFirst) {
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), "upper");
  write_file(dir.file("shop.sch"), "lower");
  std::string base = dir.path().string();
  EXPECT_EQ(dos::find_existing(base + "/shop.sch"), base + "/shop.sch");
  EXPECT_EQ(dos::find_existing(base + "/SHOP.SCH"), base + "/SHOP.SCH");
}

TEST(DosPath, CreatedFilesGetUpperCaseLastComponent) {
  EXPECT_EQ(dos::path_for_create("tmp\\customer.dbf"), "tmp/CUSTOMER.DBF");
  EXPECT_EQ(dos::path_for_create("rates.mdx"), "RATES.MDX");
}

TEST(DosPath, ResolvePrefersTheExistingFile) {
  TempDir dir;
  write_file(dir.file("rates.dbf"), "x");
  std::string base = dir.path().string();
  EXPECT_EQ(dos::resolve(base + "\\RATES.DBF"), base + "/rates.dbf");
  EXPECT_EQ(dos::resolve(base + "\\new.dbf"), base + "/NEW.DBF");
}
