// dbase/util/lock.cc: the byte-range locks of lock.h, as Linux's open file
// description locks (fcntl F_OFD_SETLK), polled until the caller's wait ends.
#include "dbase/util/lock.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dbase {
namespace {

struct flock range_lock(ByteRange range, short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(range.start);
  fl.l_len = static_cast<off_t>(range.length);
  fl.l_pid = 0;  // must be 0 for OFD locks
  return fl;
}

short lock_type(LockKind kind) { return kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK; }

void unlock(int fd, std::span<const ByteRange> ranges) {
  for (const ByteRange& r : ranges) {
    struct flock fl = range_lock(r, F_UNLCK);
    ::fcntl(fd, F_OFD_SETLK, &fl);  // an unlock of a range held cannot fail
  }
}

// One attempt at every range, all or none: 1 held, 0 busy, -1 error (errno).
int try_all(int fd, std::span<const ByteRange> ranges, LockKind kind) {
  for (size_t i = 0; i < ranges.size(); ++i) {
    struct flock fl = range_lock(ranges[i], lock_type(kind));
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) continue;
    int err = errno;
    unlock(fd, ranges.first(i));
    if (err == EAGAIN || err == EACCES) return 0;
    errno = err;
    return -1;
  }
  return 1;
}

}  // namespace

ByteRange record_lock(uint32_t recno) {
  constexpr uint32_t kOwnBytes = 1'000'000'000;
  return ByteRange{kLockTop - std::min(recno, kOwnBytes), 1};
}

HeldLock::~HeldLock() { release(); }

HeldLock::HeldLock(HeldLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), kind_(other.kind_), ranges_(std::move(other.ranges_)) {}

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    kind_ = other.kind_;
    ranges_ = std::move(other.ranges_);
  }
  return *this;
}

void HeldLock::release() {
  if (fd_ < 0) return;
  unlock(fd_, ranges_);
  fd_ = -1;
  ranges_.clear();
}

Status HeldLock::take(int fd, const std::string& path, std::span<const ByteRange> ranges,
                      LockKind kind, LockWait wait, HeldLock* out) {
  out->release();
  // Ranges that touch are one range to the system: one call each way.
  std::vector<ByteRange> merged(ranges.begin(), ranges.end());
  std::sort(merged.begin(), merged.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  size_t kept = 0;
  for (const ByteRange& r : merged) {
    if (kept > 0 && r.start <= merged[kept - 1].start + merged[kept - 1].length) {
      ByteRange& last = merged[kept - 1];
      last.length = std::max(last.start + last.length, r.start + r.length) - last.start;
    } else {
      merged[kept++] = r;
    }
  }
  merged.resize(kept);
  ranges = merged;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Short sleeps first, so that a lock held for one change is taken soon
  // after it goes; longer ones later, so that a long wait costs little.
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    int got = try_all(fd, ranges, kind);
    if (got < 0) return Status::error(path + ": cannot lock: " + std::strerror(errno));
    if (got > 0) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Status::busy(path + ": in use by another program");
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(50'000));
  }
  out->fd_ = fd;
  out->kind_ = kind;
  out->ranges_.assign(ranges.begin(), ranges.end());
  return Status();
}

bool lock_busy(int fd, ByteRange range, LockKind kind) {
  struct flock fl = range_lock(range, lock_type(kind));
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

}  // namespace dbase
