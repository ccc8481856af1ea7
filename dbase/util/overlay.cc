// dbase/util/overlay.cc: the pages of a file's changes held in memory (see
// overlay.h).
#include "dbase/util/overlay.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dbase {
namespace {

// Loops because pread may return fewer bytes than asked; a signal's EINTR only repeats the call.
// Success means all `length` bytes arrived, and an end of file before that is an error.
Status pread_all(int fd, const std::string& path, uint64_t offset, char* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::error(path + ": read failed: " + std::strerror(errno));
    }
    if (n == 0) return Status::error(path + ": file ends before offset " + std::to_string(offset + length));
    done += static_cast<size_t>(n);
  }
  return Status();
}

}  // namespace

// Gives back what touch() charged: pages stay in the map until now, so their count times kPage is
// this overlay's share. The min keeps the unsigned `used` from wrapping below zero.
Overlay::~Overlay() {
  if (budget_) budget_->used -= std::min<uint64_t>(budget_->used, pages_.size() * kPage);
}

// Counts the pages of first..last, both included, not yet held; the iterator moves forward beside
// p, so the map is searched once.
uint64_t Overlay::new_pages(uint64_t first, uint64_t last) const {
  uint64_t fresh = 0;
  auto it = pages_.lower_bound(first);
  for (uint64_t p = first; p <= last; ++p) {
    while (it != pages_.end() && it->first < p) ++it;
    if (it == pages_.end() || it->first != p) ++fresh;
  }
  return fresh;
}

bool Overlay::would_pass(uint64_t offset, uint64_t length) const {
  if (!budget_ || length == 0) return false;
  // Offset 500 with length 20 spans pages 0 and 1: 1024 bytes if neither is held. Length 0 has
  // left above, as the - 1 could wrap.
  const uint64_t fresh = new_pages(offset / kPage, (offset + length - 1) / kPage) * kPage;
  return budget_->used + fresh > budget_->limit;
}

Status Overlay::touch(uint64_t page, Page** out) {
  auto it = pages_.find(page);
  if (it == pages_.end()) {
    Page p;
    p.now.assign(kPage, '\0');
    const uint64_t at = page * kPage;
    if (at < base_) {
      // The file's last page may be partial: with base_ 1300, page 2 starts at 1024 and `was` gets
      // 276 bytes. Past base_ it stays empty.
      p.was.resize(static_cast<size_t>(std::min<uint64_t>(kPage, base_ - at)));
      if (Status s = pread_all(fd_, path_, at, p.was.data(), p.was.size()); !s) return s;
      std::copy(p.was.begin(), p.was.end(), p.now.begin());
    }
    // Inserted and charged only after the disk read succeeded, so a failure changes neither map
    // nor budget. Map nodes do not move, so the pointer handed out survives later inserts.
    it = pages_.emplace(page, std::move(p)).first;
    if (budget_) budget_->used += kPage;
  }
  *out = &it->second;
  return Status();
}

Status Overlay::read(uint64_t offset, std::span<char> out) const {
  if (offset + out.size() > size_)
    return Status::error(path_ + ": file ends before offset " + std::to_string(offset + out.size()));
  uint64_t at = offset;
  size_t done = 0;
  auto it = pages_.lower_bound(at / kPage);
  while (done < out.size()) {
    const uint64_t page = at / kPage;
    while (it != pages_.end() && it->first < page) ++it;
    if (it != pages_.end() && it->first == page) {
      const size_t from = static_cast<size_t>(at - page * kPage);
      const size_t n = std::min(out.size() - done, static_cast<size_t>(kPage) - from);
      std::memcpy(out.data() + done, it->second.now.data() + from, n);
      done += n;
      at += n;
      continue;
    }
    // Up to the next page held, from the disk below its old size, and as
    // zeros past it (a gap that later writes left).
    uint64_t end = offset + out.size();
    if (it != pages_.end()) end = std::min(end, it->first * kPage);
    // With base_ 1000 and only page 3 held, a read of 0 to 2048 takes 1000 bytes from disk, zeros
    // up to 1536, then page 3. Disk bytes that truncate() cut never show here, because it put
    // their pages in the map.
    if (at < base_) {
      const uint64_t disk_end = std::min(end, base_);
      if (Status s = pread_all(fd_, path_, at, out.data() + done, static_cast<size_t>(disk_end - at)); !s)
        return s;
      done += static_cast<size_t>(disk_end - at);
      at = disk_end;
    } else {
      std::memset(out.data() + done, 0, static_cast<size_t>(end - at));
      done += static_cast<size_t>(end - at);
      at = end;
    }
  }
  return Status();
}

Status Overlay::write(uint64_t offset, std::span<const char> data) {
  uint64_t at = offset;
  size_t done = 0;
  while (done < data.size()) {
    const uint64_t page = at / kPage;
    Page* p = nullptr;
    if (Status s = touch(page, &p); !s) return s;
    const size_t from = static_cast<size_t>(at - page * kPage);
    const size_t n = std::min(data.size() - done, static_cast<size_t>(kPage) - from);
    std::memcpy(p->now.data() + from, data.data() + done, n);
    done += n;
    at += n;
  }
  // Grows only once every page has its bytes; a write inside the file leaves the size alone.
  size_ = std::max(size_, offset + data.size());
  return Status();
}

Status Overlay::truncate(uint64_t size) {
  // From base_ 1300 to size 700, this touches pages 1 and 2.
  if (size < base_) {
    // Every page the cut takes from the disk's old bytes must be saved.
    for (uint64_t page = size / kPage; page * kPage < base_; ++page) {
      Page* p = nullptr;
      if (Status s = touch(page, &p); !s) return s;
    }
  }
  // Zeroes what lies past the cut, so that a later write further out exposes zeros, not old bytes.
  // At size 700, page 1 is cleared from byte 188 and page 2 whole; both stay held and charged.
  for (auto& [page, p] : pages_) {
    const uint64_t at = page * kPage;
    if (at + kPage <= size) continue;
    const size_t from = at >= size ? 0 : static_cast<size_t>(size - at);
    std::fill(p.now.begin() + static_cast<long>(from), p.now.end(), '\0');
  }
  size_ = size;
  return Status();
}

}  // namespace dbase
