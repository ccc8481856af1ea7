// dbase/util/overlay.h: Overlay, the changes of one file held in memory
// instead of written (a journalled batch, FORMAT.md section 6). A File that
// has one sends its writes and cuts here and reads through it, so that the
// engine above sees the file as changed while the disk still holds it as it
// was. The overlay keeps, per 512-byte page it touched, the page as it is
// now and, below the file's size when the overlay began, the bytes the disk
// holds there: what a journal must save before the page is written in place.
// The overlays of one table share a budget; a write that would pass it asks
// the budget's owner first (who may take the files off their overlays).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dbase/util/status.h"

namespace dbase {

// What the overlays of one batch may hold together, and what happens when a
// write would pass it: `full` is asked once per such write, before it.
struct OverlayBudget {
  uint64_t limit = 0;  // bytes of pages
  uint64_t used = 0;
  std::function<Status()> full;
};

class Overlay {
 public:
  static constexpr uint64_t kPage = 512;

  struct Page {
    std::vector<char> now;  // kPage bytes; past size() they mean nothing
    std::vector<char> was;  // the disk's bytes of the page below base_size(), as they were
  };

  Overlay(int fd, std::string path, uint64_t base_size, std::shared_ptr<OverlayBudget> budget)
      : fd_(fd), path_(std::move(path)), base_(base_size), size_(base_size), budget_(std::move(budget)) {}
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  uint64_t base_size() const { return base_; }  // the file's size on disk when the overlay began
  uint64_t size() const { return size_; }       // its size as the engine sees it
  const std::map<uint64_t, Page>& pages() const { return pages_; }  // by page number
  OverlayBudget* budget() const { return budget_.get(); }

  // Whether a write or cut of [offset, offset + length) would take the
  // budget past its limit.
  bool would_pass(uint64_t offset, uint64_t length) const;

  Status read(uint64_t offset, std::span<char> out) const;
  Status write(uint64_t offset, std::span<const char> data);
  // Cuts to `size`: the pages between it and base_size() are kept (their
  // old bytes go into a journal), the rest dropped.
  Status truncate(uint64_t size);

 private:
  Status touch(uint64_t page, Page** out);
  uint64_t new_pages(uint64_t first, uint64_t last) const;

  int fd_;            // the file's descriptor: the File's, which outlives the overlay
  std::string path_;  // for messages
  uint64_t base_, size_;
  std::map<uint64_t, Page> pages_;
  std::shared_ptr<OverlayBudget> budget_;
};

}  // namespace dbase
