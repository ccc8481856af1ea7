// tests/dbase/threads_test.cc: the thread and callback rules of d4.h during
// the whole-table work. A reindex whose gather of one tag overlaps the
// build of another never runs more than seven threads of the engine's own
// (counted in /proc/self/task while it works); and a progress callback that
// seeks and reads in the very table being reindexed or packed sees its
// records as they are, on the calling thread, while the work ends with tags
// that check whole.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/support/tempdir.h"

namespace {

using table_test::Engine;
using table_test::field;
using testing_support::TempDir;

const F4FIELD_INFO kFields[] = {{"CODE", 'C', 9, 0}, {"NAME", 'C', 12, 0}, {"N", 'N', 8, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"CODE", "CODE", nullptr, 1, 0},
                            {"NAME", "NAME+CODE", nullptr, 0, 1},
                            {"N", "N", ".NOT.DELETED()", 0, 0},
                            {nullptr, nullptr, nullptr, 0, 0}};

std::string code_of(long i) {
  char text[16];
  std::snprintf(text, sizeof text, "K%08ld", (i * 7919) % 1000003);  // distinct, scrambled
  return text;
}

// A table of `n` records with three tags, large enough for a rebuild to
// share every step among threads.
D4DATA* make_table(Engine& e, const TempDir& dir, long n) {
  D4DATA* t = d4create(&e.code, dir.file("big").c_str(), kFields, kTags);
  if (t == nullptr) return nullptr;
  for (long i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "name%ld", (i * 31) % 977);
    f4assign(field(t, "CODE"), code_of(i).c_str());
    f4assign(field(t, "NAME"), name);
    f4assign_long(field(t, "N"), i);
    if (d4append(t) != 0) return nullptr;
  }
  return t;
}

size_t threads_now() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(d))
      if (entry->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// Counts the process's threads, as often as it can, while it lives.
class ThreadWatch {
 public:
  ThreadWatch() : watcher_([this] {
      while (!done_) {
        peak_ = std::max(peak_.load(), threads_now());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }) {}
  ~ThreadWatch() { stop(); }
  size_t stop() {
    done_ = true;
    if (watcher_.joinable()) watcher_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<size_t> peak_{0};
  std::thread watcher_;
};

TEST(Threads, AReindexRunsAtMostSevenThreadsOfItsOwnAtOnce) {
  TempDir dir;
  Engine e;
  D4DATA* t = make_table(e, dir, 400000);
  ASSERT_NE(t, nullptr);
  size_t peak = 0, before = 0;
  // The count of the threads seen in a callback too: the gather's threads
  // are at work then.
  struct Seen {
    size_t most = 0;
  } seen;
  code4progress(&e.code, [](void* c, long, long) {
    auto* s = static_cast<Seen*>(c);
    s->most = std::max(s->most, threads_now());
    return 0;
  }, &seen);
  {
    ThreadWatch watch;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    before = threads_now();  // this one and the watcher
    ASSERT_EQ(d4reindex(t), 0);
    ASSERT_EQ(d4pack(t), 0);
    peak = watch.stop();
  }
  SCOPED_TRACE("threads before: " + std::to_string(before) + ", at most during the work: " + std::to_string(peak));
  EXPECT_LE(peak, before + 7);
  EXPECT_LE(seen.most, before + 7);
  EXPECT_EQ(threads_now(), before - 1) << "every thread of the engine has ended (the watcher too)";
  EXPECT_EQ(d4check(t), 0);
}

// What the callback sees of its own table, and where.
struct Reader {
  D4DATA* t = nullptr;
  std::thread::id caller;
  long calls = 0;
  std::vector<std::string> wrong;
  void expect(bool ok, const std::string& what) {
    if (!ok && wrong.size() < 20) wrong.push_back(what);
  }
  // Seeks a few codes in the tag that holds them all and reads the records
  // found; steps in another tag's order; goes to a record by number.
  static int read(void* context, long done, long) {
    auto* r = static_cast<Reader*>(context);
    ++r->calls;
    r->expect(std::this_thread::get_id() == r->caller, "called on another thread");
    D4DATA* t = r->t;
    d4tag_select(t, d4tag(t, "CODE"));
    for (long i : {0L, 7L, 99999L, done % 100000}) {
      r->expect(d4seek(t, code_of(i).c_str()) == 0, "seek of record " + std::to_string(i + 1));
      r->expect(f4long(field(t, "N")) == i, "record of code " + code_of(i) + " reads " + f4str(field(t, "N")));
    }
    d4tag_select(t, d4tag(t, "NAME"));
    r->expect(d4top(t) == 0 && d4skip(t, 50) == 0, "skips in tag NAME");
    r->expect(d4go(t, 12345) == 0 && f4long(field(t, "N")) == 12344, "record 12345");
    d4tag_select(t, nullptr);
    return 0;
  }
};

TEST(Threads, ACallbackThatSeeksAndReadsInItsOwnTableDisturbsNoRebuild) {
  TempDir dir;
  Engine e;
  const long n = 200000;
  D4DATA* t = make_table(e, dir, n);
  ASSERT_NE(t, nullptr);
  Reader reader;
  reader.t = t;
  reader.caller = std::this_thread::get_id();
  code4progress(&e.code, &Reader::read, &reader);
  long added[3] = {-1, -1, -1}, dropped[3] = {-1, -1, -1};
  // With what each tag gains and loses asked for, the old index is walked
  // during the rebuild too.
  ASSERT_EQ(d4reindex_report(t, added, dropped), 0);
  EXPECT_GT(reader.calls, 3);
  EXPECT_EQ(reader.wrong, std::vector<std::string>{});
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(added[j], 0) << j;
    EXPECT_EQ(dropped[j], 0) << j;
  }
  EXPECT_EQ(d4recno(t), 0) << "after the work, on no record";
  EXPECT_EQ(d4check(t), 0);

  // A pack of records the callback does not read: its reads stay right.
  code4progress(&e.code, nullptr, nullptr);
  for (long r = n; r > n - 1000; --r) {
    ASSERT_EQ(d4go(t, r), 0);
    ASSERT_EQ(d4delete(t), 0);
  }
  reader.calls = 0;
  code4progress(&e.code, &Reader::read, &reader);
  ASSERT_EQ(d4pack(t), 0);
  EXPECT_GT(reader.calls, 3);
  EXPECT_EQ(reader.wrong, std::vector<std::string>{});
  code4progress(&e.code, nullptr, nullptr);
  EXPECT_EQ(d4reccount(t), n - 1000);
  EXPECT_EQ(d4check(t), 0);
}

}  // namespace
