// tests/dbase/lock_test.cc: the byte-range locks that make writers take turns.
// Opens of one file exclude each other within a process as across processes;
// a dead holder's lock is gone; a lock another program takes the classic POSIX
// way (as other xBase libraries and Samba do) at the dBASE lineage's offsets
// conflicts with ours both ways; a wait ends in a busy refusal that holds
// nothing.
#include "dbase/util/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using dbase::ByteRange;
using dbase::HeldLock;
using dbase::LockKind;
using dbase::LockWait;
using dbase::Status;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

struct Fd {
  explicit Fd(const std::string& path, int flags = O_RDWR) : fd(::open(path.c_str(), flags)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

Status take(const Fd& f, std::span<const ByteRange> ranges, LockKind kind, int wait_ms, HeldLock* out) {
  return HeldLock::take(f.fd, "T.DBF", ranges, kind, LockWait(wait_ms), out);
}

bool covered(std::span<const ByteRange> ranges, uint64_t byte) {
  for (const ByteRange& r : ranges)
    if (byte >= r.start && byte < r.start + r.length) return true;
  return false;
}

// A child process that takes `ranges` on its own open of `path`, says so on
// a pipe, and holds them until it is told to go (or is killed).
class Holder {
 public:
  Holder(const std::string& path, std::vector<ByteRange> ranges, LockKind kind) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      int fd = ::open(path.c_str(), O_RDWR);
      HeldLock lock;
      char ok = HeldLock::take(fd, path, ranges, kind, LockWait(0), &lock).ok() ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
      char c;
      (void)!::read(go[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char ok = 'n';
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, 'y') << "the holder could not take its lock";
  }
  ~Holder() { finish(); }
  void release() { finish(); }
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    ::close(std::exchange(go_, -1));  // nobody reads it now
    finish();
  }

 private:
  void finish() {
    if (go_ >= 0) {
      (void)!::write(go_, "x", 1);
      ::close(go_);
      go_ = -1;
    }
    if (pid_ > 0) {
      int status;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  int go_ = -1;
};

TEST(LockRanges, TheWholeTableCoversEveryRecordTheHeaderAndTheAppend) {
  for (uint32_t recno : {1u, 2u, 1000u, 999'999'999u, 1'000'000'000u, 4'000'000'000u}) {
    SCOPED_TRACE(recno);
    ByteRange r = dbase::record_lock(recno);
    EXPECT_EQ(r.length, 1u);
    EXPECT_TRUE(covered(dbase::kTableLock, r.start));
    EXPECT_NE(r, dbase::kHeaderLock);
  }
  EXPECT_EQ(dbase::record_lock(1).start, 4'026'531'837u);
  EXPECT_TRUE(covered(dbase::kTableLock, dbase::kHeaderLock.start));
  EXPECT_TRUE(covered(dbase::kTableLock, dbase::kAppendLock.start));
  EXPECT_FALSE(covered(dbase::kTableLock, dbase::kLockTop + 2));
  EXPECT_FALSE(covered(dbase::kTableLock, dbase::kLockTop - 1'000'000'001));
}

TEST(Locks, TwoOpensInOneProcessExcludeEachOther) {
  TempDir dir;
  write_file(dir.file("T.DBF"), "x");
  Fd a(dir.file("T.DBF")), b(dir.file("T.DBF")), c(dir.file("T.DBF"), O_RDONLY);
  HeldLock la, lb, lc;

  ASSERT_TRUE(take(a, dbase::kTableLock, LockKind::Shared, 0, &la).ok());
  ASSERT_TRUE(take(c, dbase::kTableLock, LockKind::Shared, 0, &lc).ok()) << "readers share";
  Status s = take(b, dbase::kTableLock, LockKind::Exclusive, 20, &lb);
  EXPECT_TRUE(s.busy()) << s.message();
  EXPECT_FALSE(lb.held());
  EXPECT_EQ(s.message(), "T.DBF: in use by another program");

  la.release();
  lc.release();
  ASSERT_TRUE(take(b, dbase::kTableLock, LockKind::Exclusive, 0, &lb).ok());
  EXPECT_TRUE(take(a, std::span(&dbase::kHeaderLock, 1), LockKind::Shared, 0, &la).busy());
  EXPECT_TRUE(dbase::lock_busy(a.fd, dbase::record_lock(7), LockKind::Shared));

  // The lock goes with its holder, also when moved first.
  HeldLock moved = std::move(lb);
  EXPECT_FALSE(lb.held());
  EXPECT_TRUE(take(a, dbase::kTableLock, LockKind::Shared, 0, &la).busy());
  moved = HeldLock();
  EXPECT_TRUE(take(a, dbase::kTableLock, LockKind::Shared, 0, &la).ok());
}

TEST(Locks, AnotherProcessIsWaitedForUpToTheBoundThenTakenOnceItGoes) {
  TempDir dir;
  write_file(dir.file("T.DBF"), "x");
  Fd me(dir.file("T.DBF"));
  HeldLock lock;
  {
    Holder other(dir.file("T.DBF"), {dbase::kTableLock[0], dbase::kTableLock[1]}, LockKind::Exclusive);
    auto start = std::chrono::steady_clock::now();
    Status s = take(me, dbase::kTableLock, LockKind::Shared, 150, &lock);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(s.busy()) << s.message();
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_TRUE(dbase::lock_busy(me.fd, dbase::kAppendLock, LockKind::Shared));
    other.release();
  }
  EXPECT_TRUE(take(me, dbase::kTableLock, LockKind::Exclusive, 2000, &lock).ok());
}

TEST(Locks, AKilledHolderLeavesNoLockBehind) {
  TempDir dir;
  write_file(dir.file("T.DBF"), "x");
  Fd me(dir.file("T.DBF"));
  HeldLock lock;
  Holder other(dir.file("T.DBF"), {dbase::kHeaderLock}, LockKind::Exclusive);
  ASSERT_TRUE(take(me, std::span(&dbase::kHeaderLock, 1), LockKind::Exclusive, 0, &lock).busy());
  other.kill();
  EXPECT_TRUE(take(me, std::span(&dbase::kHeaderLock, 1), LockKind::Exclusive, 0, &lock).ok());
}

// A refused take holds nothing: a holder of the header byte alone blocks the
// whole table, and while it does, every record stays free to others.
TEST(Locks, ARefusalHoldsNoneOfTheRanges) {
  TempDir dir;
  write_file(dir.file("T.DBF"), "x");
  Fd me(dir.file("T.DBF")), onlooker(dir.file("T.DBF"));
  HeldLock lock;
  Holder other(dir.file("T.DBF"), {dbase::kHeaderLock}, LockKind::Exclusive);
  EXPECT_TRUE(take(me, dbase::kTableLock, LockKind::Exclusive, 30, &lock).busy());
  EXPECT_FALSE(dbase::lock_busy(onlooker.fd, dbase::record_lock(3), LockKind::Exclusive));
  EXPECT_FALSE(dbase::lock_busy(onlooker.fd, dbase::kAppendLock, LockKind::Exclusive));
}

// Another program's classic POSIX lock (Python's fcntl.lockf is fcntl
// F_SETLK), at the offsets another xBase library locks, and ours exclude
// each other both ways.
TEST(Locks, ClassicPosixLocksOfAnotherProgramConflictWithOurs) {
  if (run_command("test -x /usr/bin/python3").status != 0) GTEST_SKIP() << "no /usr/bin/python3";
  TempDir dir;
  write_file(dir.file("T.DBF"), "x");
  const std::string lockf =
      "/usr/bin/python3 -c 'import fcntl, os, sys; fd = os.open(sys.argv[1], os.O_RDWR); "
      "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, int(sys.argv[3]), int(sys.argv[2])); "
      "sys.stdout.write(\"locked\\n\"); sys.stdout.flush(); sys.stdin.read()' " +
      shell_quote(dir.file("T.DBF"));

  // Theirs first: a record lock, then the header, held while we try.
  for (ByteRange theirs : {dbase::record_lock(42), dbase::kHeaderLock}) {
    SCOPED_TRACE(theirs.start);
    std::FILE* p = ::popen((lockf + " " + std::to_string(theirs.start) + " " +
                            std::to_string(theirs.length) + " >/dev/null")
                               .c_str(),
                           "w");
    ASSERT_NE(p, nullptr);
    // Wait until the other program holds its lock.
    Fd me(dir.file("T.DBF"));
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
      seen = dbase::lock_busy(me.fd, theirs, LockKind::Exclusive);
      if (!seen) ::usleep(10'000);
    }
    ASSERT_TRUE(seen) << "the other program never took its lock";
    HeldLock lock;
    EXPECT_TRUE(take(me, dbase::kTableLock, LockKind::Exclusive, 20, &lock).busy());
    ::pclose(p);
    EXPECT_TRUE(take(me, dbase::kTableLock, LockKind::Exclusive, 2000, &lock).ok());
  }

  // Ours first: their try of the append byte fails.
  Fd me(dir.file("T.DBF"));
  HeldLock lock;
  ASSERT_TRUE(take(me, dbase::kTableLock, LockKind::Exclusive, 0, &lock).ok());
  auto r = run_command(lockf + " " + std::to_string(dbase::kAppendLock.start) + " 1 </dev/null");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  lock.release();
  r = run_command(lockf + " " + std::to_string(dbase::kAppendLock.start) + " 1 </dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "locked\n");
}

}  // namespace
