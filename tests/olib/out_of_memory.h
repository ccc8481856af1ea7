// tests/olib/out_of_memory.h: makes the heap really run out, for the olib
// tests of allocation failure. Meant for a forked child (a death test): the
// address space is capped near what the process already uses and the heap is
// then drained, so every later allocation fails the way it would at the end
// of memory. AddressSanitizer reserves its shadow memory up front and aborts
// on a failed allocation, so these tests cannot run under it.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define ZEMTA_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEMTA_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef ZEMTA_TEST_UNDER_ASAN
#define ZEMTA_TEST_UNDER_ASAN 0
#endif

namespace testing_support {

// Caps the address space at its current size plus 1 MiB, then allocates and
// keeps blocks of every small size class until none is left: the allocator's
// per-size caches are emptied as well as its free space.
inline bool exhaust_heap() {
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages <= 0) return false;
  rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1u << 20);
  rlimit cap{limit, limit};
  if (::setrlimit(RLIMIT_AS, &cap) != 0) return false;
  // The blocks go through a volatile, or an optimising compiler may drop
  // allocations whose results are only compared with null.
  void* volatile kept = nullptr;
  for (std::size_t size = 1 << 16; size >= 1; size /= 2)
    do {
      kept = std::malloc(size);
    } while (kept != nullptr);
  for (std::size_t size = 8; size <= 1100; size += 16)
    do {
      kept = std::malloc(size);
    } while (kept != nullptr);
  kept = std::malloc(1);
  return kept == nullptr;
}

}  // namespace testing_support

// Inside a child: reports the failed condition on standard error and exits 1.
#define CHILD_CHECK(cond)                                        \
  do {                                                           \
    if (!(cond)) {                                               \
      static const char msg[] = "failed: " #cond "\n";           \
      (void)!::write(2, msg, sizeof msg - 1);                    \
      std::_Exit(1);                                             \
    }                                                            \
  } while (0)

#define SKIP_UNDER_ASAN()                                                          \
  do {                                                                             \
    if (ZEMTA_TEST_UNDER_ASAN) GTEST_SKIP() << "allocation failure needs the plain allocator"; \
  } while (0)
