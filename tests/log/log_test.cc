// Protects the log file: how a name becomes the log's and the backup's file,
// the exact lines written, the commit counter, rotation at the size limit, and
// that a log whose file is gone writes nowhere. Real files in a temporary
// directory, which each test makes its current directory so that relative DOS
// names (LOGS\RUN) work whatever the system's temporary path looks like.
#include "log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Makes `dir` the current directory for its lifetime.
class CurrentDir {
 public:
  explicit CurrentDir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDir() {
    std::error_code ignored;
    fs::current_path(saved_, ignored);
  }
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  fs::path saved_;
};

// A time-stamp line without its line feed; groups: month, day, year, hour,
// minute, second, hundredths, text. Month and hour are blank-padded.
const std::regex& stamp_pattern() {
  static const std::regex pattern(
      R"(DATE  ( [1-9]|1[0-2])/(0[1-9]|[12]\d|3[01])/(\d{4})   )"
      R"(TIME  ( \d|1\d|2[0-3]):([0-5]\d):([0-5]\d|60)\.(\d\d)   (.+))");
  return pattern;
}

// The file with each well-formed time-stamp line replaced by "[TEXT]", so
// that whole files can be compared exactly. A malformed stamp stays as it is
// and fails the comparison.
std::string shape(const std::string& content) {
  std::string out;
  size_t pos = 0;
  while (pos < content.size()) {
    const size_t nl = content.find('\n', pos);
    const size_t end = nl == std::string::npos ? content.size() : nl;
    const std::string line = content.substr(pos, end - pos);
    std::smatch m;
    if (line.size() < 100 && std::regex_match(line, m, stamp_pattern()))
      out += "[" + m[8].str() + "]";
    else
      out += line;
    if (nl != std::string::npos) out += '\n';
    pos = end + 1;
  }
  return out;
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class LogTest : public ::testing::Test {
 protected:
  ~LogTest() override {
    if (rec.handle >= 0) ::close(rec.handle);  // after a failed assertion
  }

  TempDir tmp;
  CurrentDir cwd{tmp.path()};
  LOG_BLOCK rec{};
};

constexpr const char* kOpened = "\n[LOG OPENED]\n\n";
constexpr const char* kClosed = "[LOG CLOSED]\n\n";

TEST_F(LogTest, NameRules) {
  struct Case {
    std::string given;
    std::vector<std::string> dirs;  // made first
    std::string name, bak_name;
    std::string file;  // where the log lands, relative to the current directory
  };
  const std::string a76(76, 'A');
  const Case cases[] = {
      {"run", {}, "RUN.LOG", "RUN.BAK", "RUN.LOG"},
      {"Run.Txt", {}, "RUN.TXT", "RUN.BAK", "RUN.TXT"},
      {"longfilename", {}, "LONGFILENAME.LOG", "LONGFILE.BAK", "LONGFILENAME.LOG"},
      {"run.", {}, "RUN.", "RUN.BAK", "RUN."},
      // Backslashes name directories, which are found whatever their case.
      {"logs\\run.txt", {"logs"}, "LOGS\\RUN.TXT", "RUN.BAK", "logs/RUN.TXT"},
      {"Logs/Sub\\run", {"logs/sub"}, "LOGS/SUB\\RUN.LOG", "RUN.BAK", "logs/sub/RUN.LOG"},
      // A dot in a directory counts: no ".LOG" is added.
      {"logs.d\\run", {"logs.d"}, "LOGS.D\\RUN", "RUN.BAK", "logs.d/RUN"},
      // The drive is dropped on this host: C:LOGS\RUN.TXT is logs/RUN.TXT here.
      {"c:logs\\run.txt", {"logs"}, "C:LOGS\\RUN.TXT", "RUN.BAK", "logs/RUN.TXT"},
      {"c:run", {}, "C:RUN.LOG", "RUN.BAK", "RUN.LOG"},
      // Dotless names are cut to 76 characters so that ".LOG" fits in 80.
      {std::string(76, 'a'), {}, a76 + ".LOG", "AAAAAAAA.BAK", a76 + ".LOG"},
      {std::string(77, 'a'), {}, a76 + ".LOG", "AAAAAAAA.BAK", a76 + ".LOG"},
      {std::string(100, 'a'), {}, a76 + ".LOG", "AAAAAAAA.BAK", a76 + ".LOG"},
      // Only the first 80 characters count, dots included.
      {std::string(90, 'a') + ".txt", {}, a76 + ".LOG", "AAAAAAAA.BAK", a76 + ".LOG"},
      {std::string(79, 'a') + ".txt", {}, std::string(79, 'A') + ".", "AAAAAAAA.BAK",
       std::string(79, 'A') + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.given + "\"");
    TempDir dir;
    CurrentDir in(dir.path());
    for (const std::string& d : c.dirs) fs::create_directories(d);

    LOG_BLOCK log;
    ASSERT_EQ(log_open(&log, c.given.c_str()), &log);
    EXPECT_EQ(std::string(log.name), c.name);
    EXPECT_EQ(std::string(log.bak_name), c.bak_name);
    EXPECT_GE(log.handle, 0);
    EXPECT_EQ(log.max_size, 60000);
    EXPECT_EQ(log.commit_every, 1);
    EXPECT_EQ(log.commit_cnt, 0);
    EXPECT_EQ(log.stamp_info, 1);
    log_close(&log);
    EXPECT_EQ(log.handle, -1);
    EXPECT_STREQ(log.name, "");
    EXPECT_STREQ(log.bak_name, "");

    ASSERT_TRUE(fs::is_regular_file(c.file));
    EXPECT_EQ(shape(read_file(c.file)), std::string(kOpened) + kClosed);
  }
}

TEST_F(LogTest, ContinuesExistingLog) {
  write_file("RUN.LOG", "earlier run\n");
  ASSERT_NE(log_open(&rec, "run"), nullptr);
  log_close(&rec);
  ASSERT_NE(log_open(&rec, "RUN"), nullptr);
  log_close(&rec);
  EXPECT_EQ(shape(read_file("RUN.LOG")),
            std::string("earlier run\n") + kOpened + kClosed + kOpened + kClosed);
}

TEST_F(LogTest, ContinuesExistingLogWrittenInLowerCase) {
  fs::create_directory("logs");
  write_file("logs/run.log", "earlier run\n");
  ASSERT_NE(log_open(&rec, "LOGS\\RUN"), nullptr);
  log_close(&rec);
  EXPECT_EQ(entries("logs"), std::set<std::string>{"run.log"});
  EXPECT_EQ(shape(read_file("logs/run.log")), std::string("earlier run\n") + kOpened + kClosed);
}

TEST_F(LogTest, StampLineCarriesTheCurrentLocalTime) {
  const std::time_t before = std::time(nullptr);
  ASSERT_NE(log_open(&rec, "run"), nullptr);
  const std::time_t after = std::time(nullptr);
  log_close(&rec);

  const std::string content = read_file("RUN.LOG");
  ASSERT_EQ(content.substr(0, 1), "\n");
  const size_t end = content.find('\n', 1);
  ASSERT_NE(end, std::string::npos);
  const std::string line = content.substr(1, end - 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, stamp_pattern())) << line;
  EXPECT_EQ(m[8].str(), "LOG OPENED");
  EXPECT_EQ(line.size(), 39u + 10u);  // every field at its fixed width

  std::tm t{};
  t.tm_mon = std::stoi(m[1]) - 1;
  t.tm_mday = std::stoi(m[2]);
  t.tm_year = std::stoi(m[3]) - 1900;
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  t.tm_isdst = -1;
  const std::time_t stamped = std::mktime(&t);
  EXPECT_GE(stamped, before - 1);
  EXPECT_LE(stamped, after + 1);
}

TEST_F(LogTest, EntriesAreWrittenAsFormatted) {
  ASSERT_NE(log_open(&rec, "run"), nullptr);
  EXPECT_EQ(log_info(&rec, "%d items in %s", 3, "SHOP"), 15);
  EXPECT_EQ(log_info(&rec, "%s", "two\nlines\n"), 10);  // only one line feed is added
  rec.stamp_info = 0;
  EXPECT_EQ(log_info(&rec, "bare %c", '!'), 6);
  EXPECT_EQ(log_info(&rec, "%s", ""), 0);  // the line feed alone
  log_close(&rec);
  EXPECT_EQ(shape(read_file("RUN.LOG")), std::string(kOpened) +
                                             "[LOG INFO]\n3 items in SHOP\n"
                                             "[LOG INFO]\ntwo\nlines\n\n"
                                             "bare !\n"
                                             "\n" +
                                             kClosed);
}

TEST_F(LogTest, LongMessageIsWrittenWhole) {
  ASSERT_NE(log_open(&rec, "run"), nullptr);
  rec.stamp_info = 0;
  rec.max_size = 1'000'000;  // keep the file in place
  const size_t opened = fs::file_size("RUN.LOG");
  std::string message(100 * 1024, 'm');
  for (size_t i = 0; i < message.size(); i += 1000) message[i] = static_cast<char>('a' + i % 26);
  // The count doesn't fit the 16-bit result: it is reported as the largest one.
  EXPECT_EQ(log_info(&rec, "<%s>", message.c_str()), 32767);
  log_close(&rec);
  const std::string content = read_file("RUN.LOG");
  EXPECT_EQ(content.substr(opened, message.size() + 3), "<" + message + ">\n");
}

TEST_F(LogTest, CommitsAfterEveryNthEntry) {
  ASSERT_NE(log_open(&rec, "run"), nullptr);
  rec.commit_every = 3;
  std::vector<int> counts;
  for (int i = 0; i < 4; ++i) {
    log_info(&rec, "entry %d", i);
    counts.push_back(rec.commit_cnt);
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 0, 1}));
  log_close(&rec);
}

TEST_F(LogTest, RotatesOncePastTheLimitIntoItsOwnDirectory) {
  fs::create_directory("logs");
  write_file("logs/RUN.BAK", "earlier backup\n");
  write_file("RUN.BAK", "not this log's backup\n");
  ASSERT_NE(log_open(&rec, "logs\\run"), nullptr);
  rec.stamp_info = 0;  // entries of exactly known size

  // An entry that ends exactly at the limit changes nothing.
  const size_t opened = fs::file_size("logs/RUN.LOG");
  log_info(&rec, "%s", std::string(60000 - opened - 1, 'x').c_str());
  ASSERT_EQ(fs::file_size("logs/RUN.LOG"), 60000u);
  EXPECT_EQ(read_file("logs/RUN.BAK"), "earlier backup\n");
  const std::string full = read_file("logs/RUN.LOG");

  // One byte more and the log becomes the backup, replacing the earlier one;
  // a fresh, empty log takes its place.
  EXPECT_EQ(log_info(&rec, "%s", ""), 0);
  EXPECT_EQ(read_file("logs/RUN.BAK"), full + "\n");
  EXPECT_EQ(read_file("logs/RUN.LOG"), "");
  EXPECT_EQ(read_file("RUN.BAK"), "not this log's backup\n");
  EXPECT_EQ(entries("logs"), (std::set<std::string>{"RUN.LOG", "RUN.BAK"}));

  // The fresh log goes on with the next entry, without an opening stamp.
  rec.stamp_info = 1;
  EXPECT_EQ(log_info(&rec, "next"), 4);
  log_close(&rec);
  EXPECT_EQ(shape(read_file("logs/RUN.LOG")), std::string("[LOG INFO]\nnext\n") + kClosed);
}

// A log named like its own backup keeps its content when it passes the limit:
// deleting the backup first would delete the log itself.
TEST_F(LogTest, LogNamedLikeItsBackupIsContinuedNotDeleted) {
  ASSERT_NE(log_open(&rec, "run.bak"), nullptr);
  rec.stamp_info = 0;
  log_info(&rec, "%s", std::string(60010, 'x').c_str());
  log_info(&rec, "after");
  log_close(&rec);
  const std::string content = read_file("RUN.BAK");
  EXPECT_NE(content.find(std::string(60010, 'x') + "\nafter\n"), std::string::npos);
  EXPECT_EQ(entries("."), std::set<std::string>{"RUN.BAK"});
}

TEST_F(LogTest, LogWhoseFileCannotBeReopenedWritesNowhere) {
  fs::create_directory("logs");
  ASSERT_NE(log_open(&rec, "logs\\run"), nullptr);
  // The log's directory goes away under the open file, so that the rotation
  // finds no place for the backup nor for the fresh log.
  fs::rename("logs", "moved");
  EXPECT_EQ(log_info(&rec, "%s", std::string(60000, 'x').c_str()), 32767);
  EXPECT_EQ(rec.handle, -1);
  const std::string kept = read_file("moved/RUN.LOG");
  EXPECT_EQ(kept.size(), 52u + 48u + 60001u);  // opening lines, the stamp, the entry

  // A file opened now most likely gets the number of the old handle; nothing
  // of the log may reach it.
  const int probe = ::open("probe", O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(probe, 0);
  EXPECT_EQ(log_info(&rec, "after"), -1);
  log_close(&rec);
  ::close(probe);

  EXPECT_EQ(read_file("probe"), "");
  EXPECT_EQ(read_file("moved/RUN.LOG"), kept);
  EXPECT_EQ(entries("."), (std::set<std::string>{"moved", "probe"}));
  EXPECT_EQ(entries("moved"), std::set<std::string>{"RUN.LOG"});
}

TEST_F(LogTest, NullArguments) {
  EXPECT_EQ(log_open(nullptr, "run"), nullptr);
  EXPECT_EQ(log_open(&rec, nullptr), nullptr);
  EXPECT_EQ(log_info(nullptr, "%d", 1), 0);
  log_close(nullptr);
  EXPECT_TRUE(entries(".").empty());
}

TEST_F(LogTest, OpenFailsWhenTheFileCannotBeOpened) {
  fs::create_directory("BUSY.LOG");  // a directory where the log would be
  struct Case {
    const char* given;
    const char* name;
  };
  for (const Case& c : {Case{"nodir\\run", "NODIR\\RUN.LOG"}, Case{"busy", "BUSY.LOG"}}) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(log_open(&rec, c.given), nullptr);
    EXPECT_STREQ(rec.name, c.name);
    EXPECT_STREQ(rec.bak_name, "");
    EXPECT_EQ(rec.handle, -1);
    // Entries and the close on such a record write nothing anywhere.
    EXPECT_EQ(log_info(&rec, "lost"), -1);
    log_close(&rec);
    EXPECT_EQ(rec.handle, -1);
    EXPECT_STREQ(rec.name, "");
  }
  EXPECT_EQ(entries("."), std::set<std::string>{"BUSY.LOG"});
  EXPECT_TRUE(entries("BUSY.LOG").empty());
}

TEST_F(LogTest, MessageThatCannotBeFormattedWritesOnlyItsStamp) {
  // In the C locale a wide character outside ASCII has no multibyte form, so
  // formatting it fails.
  std::setlocale(LC_ALL, "C");
  const wchar_t unformattable[] = {static_cast<wchar_t>(0x20AC), 0};
  if (std::snprintf(nullptr, 0, "%ls", unformattable) >= 0)
    GTEST_SKIP() << "this C library formats the character";
  ASSERT_NE(log_open(&rec, "run"), nullptr);
  EXPECT_EQ(log_info(&rec, "%ls", unformattable), 0);
  log_close(&rec);
  EXPECT_EQ(shape(read_file("RUN.LOG")), std::string(kOpened) + "[LOG INFO]\n" + kClosed);
}

}  // namespace
