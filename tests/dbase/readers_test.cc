// tests/dbase/readers_test.cc: reads beside another process's changes. Each
// read (a check of the whole table, a seek), while another process changes
// keys record by record, sees one state whole; a reader notices another
// process's appends and switches at its next call; a writer that stopped
// half way is named, never served; a reader and an open wait for a writer at
// work and give up, saying so, once their wait is over.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/support/tempdir.h"

namespace {

using table_test::Engine;
using testing_support::TempDir;

constexpr long kRecords = 600;

const F4FIELD_INFO kFields[] = {{"ID", 'N', 6, 0}, {"NAME", 'C', 12, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"BY_ID", "ID", nullptr, 1, 0}, {"BY_NAME", "NAME", nullptr, 0, 0},
                            {nullptr, nullptr, nullptr, 0, 0}};

std::string name_for(std::mt19937& random) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "N%08u", static_cast<unsigned>(random() % 100000000u));
  return buf;
}

void make_table(const TempDir& dir) {
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("T").c_str(), kFields, kTags);
  ASSERT_NE(t, nullptr);
  std::mt19937 random(7);
  for (long i = 1; i <= kRecords; ++i) {
    ASSERT_EQ(f4assign_long(d4field(t, "ID"), i), 0);
    ASSERT_EQ(f4assign(d4field(t, "NAME"), name_for(random).c_str()), 0);
    ASSERT_EQ(d4append(t), 0);
  }
  ASSERT_EQ(d4close(t), 0);
}

void quiet(C4CODE* code) { code4report_sink(code, [](void*, const char*) {}, nullptr); }

// The root's reports from now on, gathered in *said.
void gather(C4CODE* code, std::string* said) {
  code4report_sink(code, [](void* to, const char* text) { *static_cast<std::string*>(to) += text; }, said);
}

// A child process that runs `work` on its own root and exits with its
// answer; the parent may tell it to go on through a pipe.
class Child {
 public:
  template <class Work>
  explicit Child(Work work) {
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready_[0]);
      ::close(go_[1]);
      C4CODE code;
      d4init(&code);
      quiet(&code);
      _exit(work(&code, *this));
    }
    ::close(ready_[1]);
    ::close(go_[0]);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
    ::close(ready_[0]);
    ::close(go_[1]);
  }
  // In the child: says it is ready, and waits until the parent says go.
  void ready_then_wait() {
    char c = 'r';
    (void)!::write(ready_[1], &c, 1);
    (void)!::read(go_[0], &c, 1);
  }
  // In the parent.
  bool wait_ready() {
    char c;
    return ::read(ready_[0], &c, 1) == 1;
  }
  void go() {
    char c = 'g';
    (void)!::write(go_[1], &c, 1);
  }
  bool running() { return pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == 0; }
  int finish() {
    if (pid_ > 0) {
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  int ready_[2] = {-1, -1}, go_[2] = {-1, -1};
};

// What one walk of a tag saw: the record numbers and the column's values,
// in the walk's order; `failed` the first call that did not answer 0 or EOF.
struct Walk {
  std::vector<long> recnos;
  std::vector<std::string> values;
  int failed = 0;
};

Walk walk(D4DATA* t, const char* tag, const char* column) {
  Walk w;
  d4tag_select(t, d4tag(t, tag));
  F4FIELD* f = d4field(t, column);
  for (int r = d4top(t); r != D4_EOF; r = d4skip(t, 1)) {
    if (r != 0) {
      w.failed = r;
      break;
    }
    w.recnos.push_back(d4recno(t));
    w.values.emplace_back(f4str(f));
  }
  return w;
}

// Whole: every record once, in the order of the values the records hold.
void expect_whole(const Walk& w, long records) {
  EXPECT_EQ(w.failed, 0);
  EXPECT_EQ(static_cast<long>(w.recnos.size()), records);
  EXPECT_EQ(static_cast<long>(std::set<long>(w.recnos.begin(), w.recnos.end()).size()), records);
  for (size_t i = 1; i < w.values.size(); ++i)
    if (w.values[i - 1] > w.values[i]) {
      ADD_FAILURE() << "out of order at " << i << ": " << w.values[i - 1] << " before " << w.values[i];
      break;
    }
}

// Another process changes one key after another, each change written whole
// on its own (d4flush; or a batch, d4begin to d4commit, written in place
// through its journal). A reader beside it reads one state in each call: a
// check, which holds every tag against every record, finds nothing wrong;
// a seek that finds a name lands on a record that holds it. Calls apart may
// see different states (a walk by many skips is not one read; d4lock holds
// the table still for that).
TEST(Readers, EachReadBesideAnotherProcessesChangesSeesOneStateWhole) {
  for (const bool batches : {false, true}) {
  SCOPED_TRACE(batches ? "batches" : "flushes");
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_table(dir));
  Engine e;
  D4DATA* t = d4open(&e.code, dir.file("T").c_str());
  ASSERT_NE(t, nullptr);
  const std::string path = dir.file("T");
  Child writer([&](C4CODE* code, Child& self) {
    D4DATA* w = d4open(code, path.c_str());
    if (w == nullptr) return 2;
    std::mt19937 random(11);
    self.ready_then_wait();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    long changes = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (batches && d4begin(w) != 0) return 7;
      if (d4go(w, 1 + static_cast<long>(random() % kRecords)) != 0) return 3;
      if (f4assign(d4field(w, "NAME"), name_for(random).c_str()) != 0) return 4;
      if ((batches ? d4commit(w) : d4flush(w)) != 0) return 5;
      ++changes;
    }
    return d4close(w) == 0 && changes > 0 ? 0 : 6;
  });
  ASSERT_TRUE(writer.wait_ready());
  writer.go();
  std::mt19937 random(5);
  F4FIELD* name = d4field(t, "NAME");
  TAG4* by_name = d4tag(t, "BY_NAME");
  long checks = 0, seeks = 0, found = 0;
  while (writer.running() || checks < 3) {
    ASSERT_EQ(d4check(t), 0) << d4error_text(&e.code);
    ++checks;
    for (int i = 0; i < 20; ++i) {
      d4tag_select(t, nullptr);
      ASSERT_EQ(d4go(t, 1 + static_cast<long>(random() % kRecords)), 0);
      const std::string wanted = f4str(name);
      d4tag_select(t, by_name);
      const int r = d4seek(t, wanted.c_str());
      ASSERT_TRUE(r == 0 || r == D4_AFTER || r == D4_EOF) << r << " " << d4error_text(&e.code);
      ++seeks;
      if (r != 0) continue;  // changed since it was read: another state
      ++found;
      ASSERT_EQ(std::string(f4str(name)), wanted) << "record " << d4recno(t);
    }
  }
  EXPECT_EQ(writer.finish(), 0);
  EXPECT_GT(found, 0);
  // The last state, read by a fresh open, is what this one sees now.
  const Walk mine = walk(t, "BY_NAME", "NAME");
  expect_whole(mine, kRecords);
  Engine fresh;
  D4DATA* again = d4open(&fresh.code, dir.file("T").c_str());
  ASSERT_NE(again, nullptr);
  const Walk theirs = walk(again, "BY_NAME", "NAME");
  EXPECT_EQ(mine.recnos, theirs.recnos);
  EXPECT_EQ(mine.values, theirs.values);
  EXPECT_EQ(d4check(again), 0);
  }
}

// Appends and a pack of another process (the pack replaces the files) are
// seen at the reader's next call: the count, and walks by both tags.
TEST(Readers, AnotherProcessesAppendsAndSwitchAreSeenAtTheNextCall) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_table(dir));
  Engine e;
  D4DATA* t = d4open(&e.code, dir.file("T").c_str());
  ASSERT_NE(t, nullptr);
  expect_whole(walk(t, "BY_ID", "ID"), kRecords);
  const std::string path = dir.file("T");

  Child appender([&](C4CODE* code, Child&) {
    D4DATA* w = d4open(code, path.c_str());
    if (w == nullptr) return 2;
    for (long i = 1; i <= 10; ++i) {
      f4assign_long(d4field(w, "ID"), kRecords + i);
      f4assign(d4field(w, "NAME"), "ZZ");
      if (d4append(w) != 0) return 3;
    }
    return d4close(w) == 0 ? 0 : 4;
  });
  ASSERT_EQ(appender.finish(), 0);
  EXPECT_EQ(d4reccount(t), kRecords + 10);
  expect_whole(walk(t, "BY_ID", "ID"), kRecords + 10);
  expect_whole(walk(t, "BY_NAME", "NAME"), kRecords + 10);

  Child packer([&](C4CODE* code, Child&) {
    D4DATA* w = d4open(code, path.c_str());
    if (w == nullptr) return 2;
    for (long recno = 1; recno <= 5; ++recno)
      if (d4go(w, recno) != 0 || d4delete(w) != 0) return 3;
    if (d4pack(w) != 0) return 4;
    return d4close(w) == 0 ? 0 : 5;
  });
  ASSERT_EQ(packer.finish(), 0);
  EXPECT_EQ(d4reccount(t), kRecords + 5);
  const Walk by_id = walk(t, "BY_ID", "ID");
  expect_whole(by_id, kRecords + 5);
  ASSERT_FALSE(by_id.values.empty());
  EXPECT_EQ(std::stol(by_id.values.front()), 6);
  EXPECT_EQ(d4check(t), 0);
}

// Another program's switch that keeps the record length and the number of
// columns and tags, but lays them out anew (columns moved, a tag's key
// changed): an open on the old files cannot carry its record buffer or its
// compiled keys over. Its next change is refused, saying to open the table
// again, and nothing of it reaches the new files; a fresh open takes them.
TEST(Readers, ASwitchThatLaysTheColumnsOrKeysOutAnewRefusesTheOldOpensChange) {
  const F4FIELD_INFO swapped[] = {{"NAME", 'C', 12, 0}, {"ID", 'N', 6, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO upper[] = {{"BY_ID", "ID", nullptr, 1, 0}, {"BY_NAME", "UPPER(NAME)", nullptr, 0, 0},
                              {nullptr, nullptr, nullptr, 0, 0}};
  struct Case {
    const char* what;
    const F4FIELD_INFO* fields;
    const T4TAG_INFO* tags;
  } cases[] = {{"columns moved", swapped, kTags}, {"a tag's key changed", kFields, upper}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_table(dir));
    std::filesystem::create_directory(dir.path() / "other");
    {
      Engine other;
      D4DATA* w = d4create(&other.code, dir.file("other/T").c_str(), c.fields, c.tags);
      ASSERT_NE(w, nullptr);
      ASSERT_EQ(f4assign_long(d4field(w, "ID"), 1), 0);
      ASSERT_EQ(f4assign(d4field(w, "NAME"), "OTHER"), 0);
      ASSERT_EQ(d4append(w), 0);
      ASSERT_EQ(d4close(w), 0);
    }
    Engine e;
    std::string said;
    gather(&e.code, &said);
    D4DATA* t = d4open(&e.code, dir.file("T").c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(d4reccount(t), kRecords);
    for (const char* ext : {".DBF", ".MDX"})
      std::filesystem::rename(dir.path() / "other" / (std::string("T") + ext), dir.path() / (std::string("T") + ext));
    ASSERT_EQ(f4assign_long(d4field(t, "ID"), 999), 0);
    ASSERT_EQ(f4assign(d4field(t, "NAME"), "mine"), 0);
    EXPECT_NE(d4append(t), 0);
    EXPECT_NE(said.find("another program changed the table's columns or tags; open it again"), std::string::npos)
        << said;
    d4close(t);

    Engine again;
    D4DATA* fresh = d4open(&again.code, dir.file("T").c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(d4reccount(fresh), 1);
    EXPECT_EQ(d4check(fresh), 0);
    ASSERT_EQ(d4go(fresh, 1), 0);
    EXPECT_EQ(f4long(d4field(fresh, "ID")), 1);
    EXPECT_EQ(d4close(fresh), 0);
  }
}

// The mark on and the counter moved, with nobody holding the table: a
// writer stopped half way. The reader names it instead of reading a
// mixture; the next open repairs the table and reads it.
TEST(Readers, AWriterThatStoppedHalfWayIsNamedAndTheNextOpenRepairs) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_table(dir));
  Engine e;
  quiet(&e.code);
  D4DATA* t = d4open(&e.code, dir.file("T").c_str());
  ASSERT_NE(t, nullptr);
  {
    // What a writer's first write does (FORMAT.md 5.1), and then nothing.
    const int fd = ::open(dir.file("T.DBF").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char area[12];
    ASSERT_EQ(::pread(fd, area, sizeof area, 12), 12);
    area[0] = 1;
    area[8] = static_cast<unsigned char>(area[8] + 1);
    ASSERT_EQ(::pwrite(fd, area, sizeof area, 12), 12);
    ::close(fd);
  }
  d4tag_select(t, d4tag(t, "BY_NAME"));
  EXPECT_EQ(d4top(t), D4_ERROR);
  EXPECT_NE(std::string(d4error_text(&e.code)).find("another program stopped in the middle of a change"),
            std::string::npos)
      << d4error_text(&e.code);
  EXPECT_EQ(d4close(t), 0);

  D4DATA* again = d4open(&e.code, dir.file("T").c_str());
  ASSERT_NE(again, nullptr);
  expect_whole(walk(again, "BY_NAME", "NAME"), kRecords);
  EXPECT_EQ(d4check(again), 0);
}

// A writer at work: its appends have begun to reach the file (the mark is
// on) and it holds the table. A reader's call and an open wait for it up to
// their wait, then say the table is in use; once it is done, both see what
// it wrote.
TEST(Readers, AReaderAndAnOpenWaitForAWriterAtWorkThenGiveUpOrGoOn) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_table(dir));
  Engine e;
  quiet(&e.code);
  e.code.lock_wait = 300;
  D4DATA* t = d4open(&e.code, dir.file("T").c_str());
  ASSERT_NE(t, nullptr);
  const std::string path = dir.file("T");
  constexpr long kMore = 5000;  // past what waits in memory: writes begin
  Child writer([&](C4CODE* code, Child& self) {
    D4DATA* w = d4open(code, path.c_str());
    if (w == nullptr) return 2;
    for (long i = 1; i <= kMore; ++i) {
      f4assign_long(d4field(w, "ID"), kRecords + i);
      f4assign(d4field(w, "NAME"), "ZZ");
      if (d4append(w) != 0) return 3;
    }
    self.ready_then_wait();
    return d4close(w) == 0 ? 0 : 4;
  });
  ASSERT_TRUE(writer.wait_ready());
  d4tag_select(t, d4tag(t, "BY_ID"));
  EXPECT_EQ(d4top(t), D4_BUSY);
  EXPECT_NE(std::string(d4error_text(&e.code)).find("in use by another program"), std::string::npos)
      << d4error_text(&e.code);
  Engine other;
  quiet(&other.code);
  other.code.lock_wait = 300;
  EXPECT_EQ(d4open(&other.code, path.c_str()), nullptr);
  EXPECT_NE(std::string(d4error_text(&other.code)).find("in use by another program"), std::string::npos)
      << d4error_text(&other.code);

  writer.go();
  ASSERT_EQ(writer.finish(), 0);
  EXPECT_EQ(d4reccount(t), kRecords + kMore);
  expect_whole(walk(t, "BY_ID", "ID"), kRecords + kMore);
  D4DATA* opened = d4open(&other.code, path.c_str());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(d4reccount(opened), kRecords + kMore);
}

// A move whose run is thrown away because another process's switch came
// between (here a reindex, over and over) leaves the open where it was, and
// nothing of the run in the record buffer: a run that reached the end had
// blanked the buffer under the old record number, and the open's next
// write-back had written that blank record over it.
TEST(Readers, AMoveThrownAwayBesideAnotherProcessesSwitchLeavesNothingToWrite) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_table(dir));
  const std::string path = dir.file("T");
  std::vector<std::string> names;
  {
    Engine e;
    D4DATA* t = d4open(&e.code, path.c_str());
    ASSERT_NE(t, nullptr);
    for (long recno = 1; recno <= kRecords; ++recno) {
      ASSERT_EQ(d4go(t, recno), 0);
      names.emplace_back(f4str(d4field(t, "NAME")));
    }
    ASSERT_EQ(d4close(t), 0);
  }
  Child reindexer([&](C4CODE* code, Child& self) {
    self.ready_then_wait();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      D4DATA* w = d4open(code, path.c_str());
      if (w == nullptr) return 2;
      if (d4reindex(w) != 0) return 3;
      if (d4close(w) != 0) return 4;
    }
    return 0;
  });
  ASSERT_TRUE(reindexer.wait_ready());
  Engine e;
  quiet(&e.code);
  D4DATA* t = d4open(&e.code, path.c_str());
  ASSERT_NE(t, nullptr);
  d4tag_select(t, d4tag(t, "BY_ID"));
  reindexer.go();
  // To the last record and past it, and from the first back before it:
  // moves whose runs end on no record.
  while (reindexer.running()) {
    (void)d4bottom(t);
    (void)d4skip(t, 1);
    (void)d4top(t);
    (void)d4skip(t, -1);
  }
  EXPECT_EQ(reindexer.finish(), 0);
  d4close(t);

  Engine again;
  D4DATA* fresh = d4open(&again.code, path.c_str());
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(d4reccount(fresh), kRecords);
  for (long recno = 1; recno <= kRecords; ++recno) {
    ASSERT_EQ(d4go(fresh, recno), 0);
    EXPECT_EQ(f4long(d4field(fresh, "ID")), recno) << "record " << recno;
    EXPECT_EQ(std::string(f4str(d4field(fresh, "NAME"))), names[static_cast<size_t>(recno - 1)]) << "record " << recno;
  }
  EXPECT_EQ(d4check(fresh), 0);
  EXPECT_EQ(d4close(fresh), 0);
}

// A change of the current record that this open has not written yet, when
// another process changes that record, or packs the table so that its
// number now names another record, or takes it away: the change is refused
// at the write, saying so, and lands on no record.
TEST(Readers, AChangeNotYetWrittenIsRefusedWhenAnotherProcessChangedOrMovedItsRecord) {
  struct Case {
    const char* what;
    int (*other)(D4DATA*);
  } cases[] = {
      {"the record changed", [](D4DATA* w) -> int { return d4go(w, 5) || f4assign(d4field(w, "NAME"), "OTHER") || d4flush(w); }},
      {"records before it packed away",
       [](D4DATA* w) -> int { return d4go(w, 1) || d4delete(w) || d4go(w, 2) || d4delete(w) || d4pack(w); }},
      {"the table cut short", [](D4DATA* w) -> int {
         for (long recno = 3; recno <= kRecords; ++recno)
           if (d4go(w, recno) != 0 || d4delete(w) != 0) return 1;
         return d4pack(w);
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_table(dir));
    const std::string path = dir.file("T");
    Engine e;
    std::string said;
    gather(&e.code, &said);
    D4DATA* t = d4open(&e.code, path.c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(d4go(t, 5), 0);
    ASSERT_EQ(f4assign(d4field(t, "NAME"), "MINE"), 0);
    auto other = c.other;
    Child changer([&](C4CODE* code, Child&) {
      D4DATA* w = d4open(code, path.c_str());
      if (w == nullptr) return 2;
      if (other(w) != 0) return 3;
      return d4close(w) == 0 ? 0 : 4;
    });
    ASSERT_EQ(changer.finish(), 0);
    std::vector<std::string> before;
    {
      Engine look;
      D4DATA* l = d4open(&look.code, path.c_str());
      ASSERT_NE(l, nullptr);
      for (long recno = 1; recno <= d4reccount(l); ++recno) {
        ASSERT_EQ(d4go(l, recno), 0);
        before.emplace_back(f4str(d4field(l, "NAME")));
      }
      ASSERT_EQ(d4close(l), 0);
    }
    EXPECT_NE(d4flush(t), 0);
    EXPECT_NE(said.find("by another program after this open read it; this open's change of it is not written"),
              std::string::npos)
        << said;
    EXPECT_EQ(d4close(t), 0);

    Engine again;
    D4DATA* fresh = d4open(&again.code, path.c_str());
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(d4reccount(fresh), static_cast<long>(before.size()));
    for (long recno = 1; recno <= d4reccount(fresh); ++recno) {
      ASSERT_EQ(d4go(fresh, recno), 0);
      EXPECT_EQ(std::string(f4str(d4field(fresh, "NAME"))), before[static_cast<size_t>(recno - 1)]) << recno;
    }
    EXPECT_EQ(d4check(fresh), 0);
    EXPECT_EQ(d4close(fresh), 0);
  }
}

// Another program cuts the data file short under an open (to nothing, as a
// program that rewrites a file in place does first): the open's next reads
// fail, saying so, instead of the process dying of SIGBUS on the page it
// keeps mapped; once the file is whole again, they read it.
TEST(Readers, ADataFileCutShortUnderAnOpenIsAFailedReadNotACrash) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_table(dir));
  const std::string dbf = dir.file("T.DBF");
  const std::string bytes = testing_support::read_file(dbf);
  Engine e;
  quiet(&e.code);
  e.code.lock_wait = 100;
  D4DATA* t = d4open(&e.code, dir.file("T").c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4top(t), 0);
  ASSERT_EQ(::truncate(dbf.c_str(), 0), 0);
  EXPECT_LT(d4reccount(t), 0);
  EXPECT_NE(d4go(t, 1), 0);
  EXPECT_NE(d4top(t), 0);
  // Written back whole, in place, as the other program would.
  {
    const int fd = ::open(dbf.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  EXPECT_EQ(d4reccount(t), kRecords);
  expect_whole(walk(t, "BY_ID", "ID"), kRecords);
  d4close(t);
}

// A long walk in tag order reads the records ahead of it; another process
// changes records it has read ahead and appends one among them. The walk's
// next steps read the records as the other process left them, and meet the
// new one in its place: nothing read ahead outlives another's change.
TEST(Readers, AWalkThatReadAheadSeesAnotherProcessesChangesAtItsNextStep) {
  TempDir dir;
  const std::string path = dir.file("T");
  constexpr long kMany = 8000;
  {
    Engine e;
    D4DATA* t = d4create(&e.code, path.c_str(), kFields, kTags);
    ASSERT_NE(t, nullptr);
    std::mt19937 random(17);
    for (long i = 1; i <= kMany; ++i) {
      ASSERT_EQ(f4assign_long(d4field(t, "ID"), i), 0);
      ASSERT_EQ(f4assign(d4field(t, "NAME"), name_for(random).c_str()), 0);
      ASSERT_EQ(d4append(t), 0);
    }
    ASSERT_EQ(d4close(t), 0);
  }
  Engine e;
  D4DATA* t = d4open(&e.code, path.c_str());
  ASSERT_NE(t, nullptr);
  const Walk before = walk(t, "BY_NAME", "ID");
  ASSERT_EQ(static_cast<long>(before.recnos.size()), kMany);
  ASSERT_EQ(d4top(t), 0);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(d4skip(t, 1), 0);
  ASSERT_EQ(d4recno(t), before.recnos[3000]);

  // The records at places 3001..3999 of the walk get new IDs; a record is
  // appended with the name of place 3500 and a blank after it.
  Child writer([&](C4CODE* code, Child&) {
    D4DATA* w = d4open(code, path.c_str());
    if (w == nullptr) return 2;
    for (size_t at = 3001; at < 4000; ++at) {
      if (d4go(w, before.recnos[at]) != 0) return 3;
      if (f4assign_long(d4field(w, "ID"), 100000 + static_cast<long>(at)) != 0) return 4;
    }
    if (d4go(w, before.recnos[3500]) != 0) return 5;
    const std::string name = std::string(f4str(d4field(w, "NAME"))).substr(0, 9) + " ";
    if (f4assign(d4field(w, "NAME"), (name + "Z").c_str()) != 0 || f4assign_long(d4field(w, "ID"), 999999) != 0)
      return 6;
    if (d4append(w) != 0) return 7;
    return d4close(w) == 0 ? 0 : 8;
  });
  ASSERT_EQ(writer.finish(), 0);

  F4FIELD* id = d4field(t, "ID");
  bool met_new = false;
  for (size_t at = 3001; at < 4000; ++at) {
    ASSERT_EQ(d4skip(t, 1), 0) << at;
    if (d4recno(t) == kMany + 1) {
      EXPECT_FALSE(met_new);
      met_new = true;
      EXPECT_EQ(f4long(id), 999999);
      ASSERT_EQ(d4skip(t, 1), 0) << at;
    }
    ASSERT_EQ(d4recno(t), before.recnos[at]) << at;
    ASSERT_EQ(f4long(id), 100000 + static_cast<long>(at)) << at;
  }
  EXPECT_TRUE(met_new);
  ASSERT_EQ(d4skip(t, 1), 0);
  EXPECT_EQ(d4recno(t), before.recnos[4000]);
  EXPECT_EQ(f4long(id), before.recnos[4000]);
  ASSERT_EQ(d4close(t), 0);
}

}  // namespace
