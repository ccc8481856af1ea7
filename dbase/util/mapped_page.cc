// dbase/util/mapped_page.cc: mapped first pages and their guard against a
// file cut short (see mapped_page.h).
#include "dbase/util/mapped_page.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

namespace dbase {
namespace {

// The pages mapped now, by address; 0 for a free slot. A fixed table of
// atomics, because the signal handler reads it and may take no lock. A
// program with more tables open than slots reads the rest by system calls.
constexpr size_t kSlots = 4096;
std::atomic<uintptr_t> g_pages[kSlots];
std::atomic<size_t> g_page_size{0};
struct sigaction g_previous;
std::once_flag g_installed;

bool ours(uintptr_t page) {
  for (const auto& slot : g_pages)
    if (slot.load(std::memory_order_acquire) == page) return true;
  return false;
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  const size_t size = g_page_size.load(std::memory_order_relaxed);
  const uintptr_t page = reinterpret_cast<uintptr_t>(info->si_addr) & ~(uintptr_t{size} - 1);
  if (size != 0 && ours(page)) {
    // The file no longer reaches the page: 0xFF bytes in its place, and
    // the load that faulted runs again on them.
    void* at = reinterpret_cast<void*>(page);
    if (::mmap(at, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      std::memset(at, 0xFF, size);
      (void)::mprotect(at, size, PROT_READ);
      return;
    }
  }
  // Not ours: the handler the program had, or the default action once this
  // returns and the fault comes again.
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction != nullptr) {
      g_previous.sa_sigaction(signal, info, context);
      return;
    }
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
}

void install() {
  const long page = ::sysconf(_SC_PAGESIZE);
  g_page_size.store(page > 0 ? static_cast<size_t>(page) : 4096, std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous);
}

bool enter(uintptr_t page) {
  for (auto& slot : g_pages) {
    uintptr_t free = 0;
    if (slot.compare_exchange_strong(free, page, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void leave(uintptr_t page) {
  for (auto& slot : g_pages) {
    uintptr_t mine = page;
    if (slot.compare_exchange_strong(mine, 0, std::memory_order_acq_rel)) return;
  }
}

}  // namespace

MappedPage MappedPage::map(int fd) {
  std::call_once(g_installed, install);
  MappedPage out;
  const size_t length = g_page_size.load(std::memory_order_relaxed);
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return out;
  if (!enter(reinterpret_cast<uintptr_t>(p))) {
    ::munmap(p, length);
    return out;
  }
  out.data_ = static_cast<const char*>(p);
  out.length_ = length;
  return out;
}

MappedPage::~MappedPage() { reset(); }

MappedPage::MappedPage(MappedPage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}

MappedPage& MappedPage::operator=(MappedPage&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

void MappedPage::reset() {
  if (data_ == nullptr) return;
  leave(reinterpret_cast<uintptr_t>(data_));
  ::munmap(const_cast<char*>(data_), length_);
  data_ = nullptr;
  length_ = 0;
}

}  // namespace dbase
