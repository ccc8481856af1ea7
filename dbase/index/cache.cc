// dbase/index/cache.cc: the index file's reads and writes and its block cache:
// blocks read (on ahead when a walk goes through them in page order), kept,
// marked changed, written in page order at a flush or when a cache grown
// past its limit is trimmed, and the headers written after them.
#include "dbase/index/mdx_impl.h"

#include <algorithm>
#include <cstring>

namespace dbase {

Status MdxFile::Impl::write_at(uint64_t offset, const uint8_t* buf, size_t len) {
  if (!file.writable()) return fail("opened read-only; cannot write");
  if (before_write)
    if (Status s = before_write(); !s) return s;
  return file.write_at(offset, std::span<const char>(reinterpret_cast<const char*>(buf), len));
}

// A block for `page`, from the spares when there are any; its data is
// zero when `zeroed`, else whatever it held.
std::unique_ptr<Block> MdxFile::Impl::new_block(uint32_t page, bool zeroed) {
  std::unique_ptr<Block> b;
  if (spare.empty()) {
    b = std::make_unique<Block>();
  } else {
    b = std::move(spare.back());
    spare.pop_back();
    if (zeroed) b->data.fill(0);
    b->dirty = false;
  }
  b->page = page;
  return b;
}

Block* MdxFile::Impl::read_block(uint32_t page) {
  size_t first = page / kPagesPerBlock;
  size_t run = 1;
  if (first == last_read + 1)
    while (run < kReadAhead && first + run < end_page / kPagesPerBlock && !cache.find(first + run) &&
           !is_tag_header(first + run))
      ++run;
  last_read = first + run - 1;
  if (run > 1) {
    ahead.resize(run * kBlockBytes);
    if (read_at(uint64_t{page} * kPageBytes, ahead.data(), ahead.size())) {
      for (size_t k = 0; k < run; ++k) {
        auto block = new_block(static_cast<uint32_t>((first + k) * kPagesPerBlock), false);
        std::memcpy(block->data.data(), ahead.data() + k * kBlockBytes, kBlockBytes);
        cache[first + k] = std::move(block);
      }
      cached += run;
      return cache[first].get();
    }
    last_read = first;  // past what the file holds: the block alone
  }
  auto block = new_block(page, false);
  failure = read_at(uint64_t{page} * kPageBytes, block->data.data(), kBlockBytes);
  if (!failure) return nullptr;
  Block* b = block.get();
  cache[page / kPagesPerBlock] = std::move(block);
  ++cached;
  return b;
}

Block* MdxFile::Impl::bad_node_page(const Tag& t, uint32_t page) {
  failure = fail_tag(t, "bad node page " + std::to_string(page));
  return nullptr;
}

Block* MdxFile::Impl::too_many_keys(const Tag& t, uint32_t page, uint32_t n) {
  failure = fail_tag(t, "node at page " + std::to_string(page) + " holds " + std::to_string(n) +
                            " keys, more than " + std::to_string(t.max_keys));
  return nullptr;
}

// Writes every dirty block in page order, adjacent ones in one call.
Status MdxFile::Impl::write_dirty_blocks() {
  std::sort(dirty_blocks.begin(), dirty_blocks.end());
  size_t i = 0;
  while (i < dirty_blocks.size()) {
    size_t first = i;
    io.clear();
    do {
      const Block* b = cache.find(dirty_blocks[i]);
      io.insert(io.end(), b->data.begin(), b->data.end());
      ++i;
    } while (i < dirty_blocks.size() && dirty_blocks[i] == dirty_blocks[i - 1] + 1 && i - first < kWriteRun);
    Status s = write_at(uint64_t{dirty_blocks[first]} * kPagesPerBlock * kPageBytes, io.data(), io.size());
    if (!s) {
      dirty_blocks.erase(dirty_blocks.begin(), dirty_blocks.begin() + static_cast<long>(first));
      return s;
    }
    for (size_t j = first; j < i; ++j) cache[dirty_blocks[j]]->dirty = false;
  }
  dirty_blocks.clear();
  return Status();
}

Status MdxFile::Impl::drop_all() {
  Status s = write_dirty_blocks();
  if (!s) return s;
  cache.each([&](std::unique_ptr<Block>& b) {
    if (b) {
      if (spare.size() < cache_limit) spare.push_back(std::move(b));
      else b.reset();
    }
  });
  cached = 0;
  return Status();
}

Status MdxFile::Impl::flush() {
  Status s = write_dirty_blocks();
  if (!s) return s;
  for (Tag& t : tags) {
    if (!t.header_dirty) continue;
    s = write_at(uint64_t{t.header_page} * kPageBytes, t.header.data(), kBlockBytes);
    if (!s) return s;
    t.header_dirty = false;
  }
  if (keys_added) {
    put_today(header.data() + kHdrUpdated);
    header_dirty = true;
  }
  if (header_dirty) {
    s = write_at(0, header.data(), kHeaderBytes);
    if (!s) return s;
    header_dirty = false;
  }
  keys_added = false;
  return Status();
}

}  // namespace dbase
