// tests/log/commit_test.cc: the log's commits reach the disk. This program
// is linked with fsync wrapped (-Wl,--wrap=fsync), so every call the log
// module makes is seen here, with the file's size at that moment, before it
// goes on to the real fsync: a commit is due after every commit_every
// entries (every entry when it is 1 or less), it covers the entry just
// written, and after a rotation it goes to the fresh file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log/log.h"
#include "tests/support/tempdir.h"

namespace {

struct Commit {
  int fd;
  long size;  // the file's size when the commit was asked for
};
std::vector<Commit> commits;

}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  struct stat st {};
  long size = ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -1;
  commits.push_back({fd, size});
  return __real_fsync(fd);
}

namespace {

namespace fs = std::filesystem;

class LogCommit : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    fs::current_path(dir_.path());
    commits.clear();
  }
  void TearDown() override { fs::current_path(saved_); }

  testing_support::TempDir dir_;
  fs::path saved_;
};

TEST_F(LogCommit, EveryNthEntryIsCommittedWithItsBytes) {
  struct Case {
    const char* label;
    int16_t every;
    std::vector<int> committed;  // entries, from 1, after which a commit comes
  };
  const Case cases[] = {
      {"every entry", 1, {1, 2, 3, 4, 5, 6, 7}},
      {"every third", 3, {3, 6}},
      {"every seventh", 7, {7}},
      {"zero counts as one", 0, {1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LOG_BLOCK rec{};
    ASSERT_NE(log_open(&rec, "run"), nullptr);
    rec.commit_every = c.every;
    commits.clear();
    std::vector<long> size_after;  // the file's size after each entry
    for (int i = 1; i <= 7; ++i) {
      ASSERT_GT(log_info(&rec, "entry %d", i), 0);
      size_after.push_back(static_cast<long>(fs::file_size("RUN.LOG")));
    }
    std::vector<int> committed;
    for (const Commit& commit : commits) {
      EXPECT_EQ(commit.fd, rec.handle);
      for (size_t e = 0; e < size_after.size(); ++e)
        if (size_after[e] == commit.size) committed.push_back(static_cast<int>(e) + 1);
    }
    EXPECT_EQ(commits.size(), c.committed.size());
    EXPECT_EQ(committed, c.committed) << "each commit covers the entry just written";
    log_close(&rec);
    fs::remove("RUN.LOG");
  }
}

TEST_F(LogCommit, AfterARotationTheFreshFileIsCommitted) {
  LOG_BLOCK rec{};
  ASSERT_NE(log_open(&rec, "run"), nullptr);
  rec.max_size = 200;
  rec.stamp_info = 0;
  log_info(&rec, "%s", std::string(300, 'x').c_str());  // past the limit: rotated
  ASSERT_TRUE(fs::exists("RUN.BAK"));
  commits.clear();
  log_info(&rec, "after");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].fd, rec.handle);
  EXPECT_EQ(commits[0].size, static_cast<long>(fs::file_size("RUN.LOG")));
  EXPECT_EQ(commits[0].size, 6);  // "after\n" alone
  log_close(&rec);
}

}  // namespace
