// tests/dos/listing_test.cc: the kept directory listings behind
// case-insensitive lookups. Each case changes a directory behind a kept
// listing's back and checks that every answer is still the one a fresh read
// gives.
#include "dos/listing.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "dos/ascii.h"
#include "dos/path.h"
#include "tests/support/tempdir.h"

using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Enough lookups of missing names for the directory to be watched.
void look_up_often(const std::string& base) {
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(dos::find_existing(base + "/NOWHERE.DBF").has_value());
}

// The entry a fresh read of `dir` finds first for `name`, without regard to case.
std::string first_entry(const std::string& dir, const std::string& name) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string entry = e.path().filename().string();
    if (dos::ascii_iequal(entry, name)) return dir + "/" + entry;
  }
  return "";
}

}  // namespace

TEST(DosPathListing, SeesFilesAddedRenamedAndRemovedAfterIt) {
  TempDir dir;
  std::string base = dir.path().string();
  look_up_often(base);
  write_file(dir.file("new.dbf"), "x");
  EXPECT_EQ(dos::find_existing(base + "\\NEW.DBF"), base + "/new.dbf");
  std::filesystem::rename(dir.file("new.dbf"), dir.file("Other.dbf"));
  EXPECT_FALSE(dos::find_existing(base + "\\NEW.DBF").has_value());
  EXPECT_EQ(dos::find_existing(base + "\\OTHER.DBF"), base + "/Other.dbf");
  std::filesystem::remove(dir.file("Other.dbf"));
  EXPECT_FALSE(dos::find_existing(base + "\\OTHER.DBF").has_value());
  std::filesystem::create_directory(dir.file("sub"));
  EXPECT_EQ(dos::find_existing(base + "\\SUB"), base + "/sub");

  // As the builder goes: each file is looked for, then created, then the
  // next; every one is found at once under any case, none before it exists.
  char name[32];
  for (int i = 0; i < 300; ++i) {
    std::snprintf(name, sizeof name, "f%03d.dbf", i);
    std::string upper = dos::ascii_upper(name);
    ASSERT_FALSE(dos::find_existing(base + "\\" + upper).has_value()) << name;
    write_file(dir.file(name), "x");
    ASSERT_EQ(dos::find_existing(base + "\\" + upper), base + "/" + name);
  }
  for (int i = 0; i < 300; i += 7) {
    std::snprintf(name, sizeof name, "f%03d.dbf", i);
    std::filesystem::remove(dir.file(name));
    std::snprintf(name, sizeof name, "F%03d.DBF", i);
    EXPECT_FALSE(dos::find_existing(base + "\\" + name).has_value()) << name;
  }
}

TEST(DosPathListing, NamesDifferingOnlyInCaseGiveTheFirstAFreshReadFinds) {
  TempDir dir;
  std::string base = dir.path().string();
  look_up_often(base);
  write_file(dir.file("mixed.dbf"), "a");
  write_file(dir.file("MIXED.dbf"), "b");
  write_file(dir.file("Mixed.Dbf"), "c");
  EXPECT_EQ(dos::find_existing(base + "/mIxEd.DBF"), first_entry(base, "mIxEd.DBF"));
  std::filesystem::remove(first_entry(base, "mixed.dbf"));
  EXPECT_EQ(dos::find_existing(base + "/mIxEd.DBF"), first_entry(base, "mIxEd.DBF"));
  std::filesystem::remove(first_entry(base, "mixed.dbf"));
  EXPECT_EQ(dos::find_existing(base + "/mIxEd.DBF"), first_entry(base, "mIxEd.DBF"));
  std::filesystem::remove(first_entry(base, "mixed.dbf"));
  EXPECT_FALSE(dos::find_existing(base + "/mIxEd.DBF").has_value());
}

TEST(DosPathListing, ADirectoryMadeAgainUnderTheSamePathIsReadAfresh) {
  TempDir dir;
  std::string base = dir.file("TMP");
  std::filesystem::create_directory(base);
  write_file(base + "/old.dbf", "x");
  look_up_often(base);
  EXPECT_EQ(dos::find_existing(base + "\\OLD.DBF"), base + "/old.dbf");
  std::filesystem::remove_all(base);
  std::filesystem::create_directory(base);
  write_file(base + "/new.dbf", "x");
  EXPECT_FALSE(dos::find_existing(base + "\\OLD.DBF").has_value());
  EXPECT_EQ(dos::find_existing(base + "\\NEW.DBF"), base + "/new.dbf");
  // Moved away, with another directory moved into its place.
  std::filesystem::rename(base, dir.file("gone"));
  std::filesystem::create_directory(dir.file("other"));
  write_file(dir.file("other") + "/third.dbf", "x");
  std::filesystem::rename(dir.file("other"), base);
  EXPECT_FALSE(dos::find_existing(base + "\\NEW.DBF").has_value());
  EXPECT_EQ(dos::find_existing(base + "\\THIRD.DBF"), base + "/third.dbf");
}

// A forked child shares its parent's descriptors: what the child does to the
// directory must still reach the parent's listing.
TEST(DosPathListing, AForkedChildLeavesItsParentsAnswersRight) {
  TempDir dir;
  std::string base = dir.path().string();
  look_up_often(base);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = true;
    for (int i = 0; i < 6; ++i) ok = ok && !dos::find_existing(base + "/CHILD.DBF").has_value();
    write_file(dir.file("child.dbf"), "x");
    ok = ok && dos::find_existing(base + "/CHILD.DBF") == base + "/child.dbf";
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dos::find_existing(base + "/CHILD.DBF"), base + "/child.dbf");
  write_file(dir.file("parent.dbf"), "x");
  EXPECT_EQ(dos::find_existing(base + "/PARENT.DBF"), base + "/parent.dbf");
}
