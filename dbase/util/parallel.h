// dbase/util/parallel.h: the engine's one way of sharing work among threads, for
// the whole-table work of a rebuild (keys made and sorted a range of records
// at a time), and the one budget of the threads it starts. Everything else
// in the engine runs on the caller's thread, and so does all reporting: a
// piece of work only fills what it is given.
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

// The most threads that work at once, the caller's among them: past this
// the work is bound by memory, not by cores. d4.h promises it.
constexpr unsigned kMaxThreads = 8;

// The threads of the engine's own that run now, in the whole process. Every
// thread run_in_parallel starts takes one of kMaxThreads - 1 places first
// and gives it back once joined, so that pieces of work that overlap (the
// gather of one tag beside the build of another, each sharing its own work
// out) share the places rather than each taking its fill.
inline std::atomic<unsigned>& threads_running() {
  static std::atomic<unsigned> running{0};
  return running;
}

// Takes a place for a thread; false when all are taken.
inline bool take_thread_place() {
  std::atomic<unsigned>& running = threads_running();
  unsigned now = running.load(std::memory_order_relaxed);
  while (now < kMaxThreads - 1)
    if (running.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel)) return true;
  return false;
}

inline void give_thread_place() { threads_running().fetch_sub(1, std::memory_order_acq_rel); }

// How many threads a whole-table task of `items` entries may use.
inline unsigned threads_for(size_t items) {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>({cores, kMaxThreads, items / kMinPerThread})));
}

// Calls work(0), ..., work(count - 1): work(0) on the caller's thread, the
// others each in a thread of its own, and returns when all are done. Where
// no thread can be started (none can be had, or the budget above has no
// place left), the pieces left run one after another on the caller's. An
// exception from any piece comes out here, on the caller's thread, once
// every piece has ended.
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
  for (; started < count && take_thread_place(); ++started) {
    try {
      threads.emplace_back(piece, started);
    } catch (const std::system_error&) {
      give_thread_place();
      break;  // the rest run here
    }
  }
  if (count > 0) piece(0);
  for (size_t i = started; i < count; ++i) piece(i);
  for (std::thread& t : threads) {
    t.join();
    give_thread_place();
  }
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

// Whether pass(i) holds for every i in [0, n), asked a run of i at a time
// by up to `threads` threads; each stops at the first that fails.
template <class Pass>
bool all_in_parallel(size_t n, unsigned threads, Pass&& pass) {
  constexpr size_t kRun = 1 << 14;
  std::atomic<bool> failed{false};
  for_each_in_parallel((n + kRun - 1) / kRun, threads, [&](size_t r, size_t) {
    for (size_t i = r * kRun, end = std::min(n, i + kRun); i < end && !failed.load(std::memory_order_relaxed); ++i)
      if (!pass(i)) failed = true;
  });
  return !failed;
}

}  // namespace dbase
