// dbase/util/lock.h: advisory locks on a table's files, so that writers take
// turns with one another and readers see whole states. Locks are the
// system's byte-range locks, taken on the open file description (Linux's
// OFD locks): two opens of one file in one process exclude each other like
// two processes do, threads of one open share its locks, and a lock goes
// away with the last descriptor of its open, also when the process dies.
//
// The ranges are those the programs of the dBASE lineage lock, far past the
// end of any real file, so that a program on another xBase library, or a
// Windows program on a Samba share (which maps its byte-range locks onto
// these), takes turns with ours: they conflict with our OFD locks whatever
// kind of POSIX lock the other side takes.
//
//   data file   record n           4,026,531,838 - n        1 byte
//               header             4,026,531,838            1 byte
//               append             4,026,531,839            1 byte
//               whole table        4,026,531,838            2 bytes
//                                  3,026,531,838            1,000,000,000 bytes
//   index       the whole index    4,026,531,838            1 byte
//
// The two ranges of the whole table together cover every record's byte, the
// header's and the append's: a whole-table lock excludes every other lock of
// the table.
//
// Waiting has a bound: a lock busy for longer than the caller's wait is
// refused with a busy Status, and nothing is held after a refusal.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dbase/util/status.h"

namespace dbase {

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// 0xEFFFFFFE: the top of the dBASE lineage's lock area.
inline constexpr uint64_t kLockTop = 4'026'531'838;

inline constexpr ByteRange kHeaderLock{kLockTop, 1};
inline constexpr ByteRange kAppendLock{kLockTop + 1, 1};
inline constexpr ByteRange kIndexLock{kLockTop, 1};
inline constexpr ByteRange kTableLock[] = {{kLockTop, 2}, {kLockTop - 1'000'000'000, 1'000'000'000}};

// Record `recno` (1-based) of a data file; records past 1,000,000,000 have
// no byte of their own and share the lowest one.
ByteRange record_lock(uint32_t recno);

enum class LockKind { Shared, Exclusive };

// How long a busy lock is waited for before the call is refused.
using LockWait = std::chrono::milliseconds;

// A lock held on some ranges of one open file, released by its destructor
// or by release(). Moving it moves the lock; the descriptor stays the
// caller's and must outlive the lock.
class HeldLock {
 public:
  HeldLock() = default;
  ~HeldLock();
  HeldLock(HeldLock&& other) noexcept;
  HeldLock& operator=(HeldLock&& other) noexcept;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Takes `kind` on every range of `ranges` of the open file `fd`, or none:
  // while one range is busy, none is held (so two takers of the same ranges
  // in another order cannot hold each other up), and the attempt is
  // repeated until `wait` has passed. A shared lock needs `fd` open for
  // reading, an exclusive one for writing. `path` names the file in
  // messages. Busy past the wait: a Status whose busy() is true.
  static Status take(int fd, const std::string& path, std::span<const ByteRange> ranges,
                     LockKind kind, LockWait wait, HeldLock* out);

  bool held() const { return fd_ >= 0; }
  LockKind kind() const { return kind_; }
  void release();

 private:
  int fd_ = -1;
  LockKind kind_ = LockKind::Shared;
  std::vector<ByteRange> ranges_;
};

// Whether any other open of the file (this process's or another's) holds a
// lock that conflicts with `kind` on `range`; false when it cannot be told.
bool lock_busy(int fd, ByteRange range, LockKind kind);

}  // namespace dbase
