// dbase/util/parallel.h: the engine's one way of sharing work among threads, for
// the whole-table work of a rebuild (keys made and sorted a range of records
// at a time). Everything else in the engine runs on the caller's thread, and
// so does all reporting: a piece of work only fills what it is given.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace dbase {

// Below this many entries a range is not worth a thread of its own.
constexpr size_t kMinPerThread = 1 << 15;

// The most threads one task takes: past this the work is bound by memory,
// not by cores.
constexpr unsigned kMaxThreads = 8;

// How many threads a whole-table task of `items` entries may use.
inline unsigned threads_for(size_t items) {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>({cores, kMaxThreads, items / kMinPerThread})));
}

// Calls work(0), ..., work(count - 1): work(0) on the caller's thread, the
// others each in a thread of its own, and returns when all are done. Where
// no thread can be started, the pieces run one after another on the
// caller's. An exception from any piece comes out here, on the caller's
// thread, once every piece has ended.
template <class Work>
void run_in_parallel(size_t count, Work&& work) {
  std::vector<std::exception_ptr> failed(count);
  auto piece = [&](size_t i) {
    try {
      work(i);
    } catch (...) {
      failed[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(count);
  size_t started = 1;
  for (; started < count; ++started) {
    try {
      threads.emplace_back(piece, started);
    } catch (const std::system_error&) {
      break;  // the rest run here
    }
  }
  if (count > 0) piece(0);
  for (size_t i = started; i < count; ++i) piece(i);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
}

// Calls work(i, piece) for each i in [0, count), handed out one at a time to
// up to `threads` threads as each becomes free, so that a slow piece holds
// up no other. `piece` names the thread (below `threads`): state kept per
// thread is indexed by it, and piece 0 is the caller's thread.
template <class Work>
void for_each_in_parallel(size_t count, unsigned threads, Work&& work) {
  std::atomic<size_t> next{0};
  run_in_parallel(std::max<size_t>(1, std::min<size_t>(threads, count)), [&](size_t piece) {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed))
      work(i, piece);
  });
}

}  // namespace dbase
