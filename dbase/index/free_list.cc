// dbase/index/free_list.cc: where a tag's new blocks come from (the free list
// first, else the end of the file) and where the blocks a removal empties go
// (the free list: header offsets 36 and 40, each free block's offset 4
// naming the next), with the page counters of the file and the tag.
#include "dbase/index/mdx_impl.h"

namespace dbase {

// A new zeroed block for tag `t`, split from `source`: the free list's
// first, else one at the end of the file, counted in the file header and
// the tag header. REQUIRES: room_for checked the page counter.
Block* MdxFile::Impl::allocate(Tag& t, uint32_t source) {
  if (uint32_t reused = reuse_block(t, source); reused != 0) {
    Block* b = fetch(reused);
    put_u32(b->data.data() + kNodeSource, source);
    put_u32(t.header.data() + kThNodePages, get_u32(t.header.data() + kThNodePages) + kPagesPerBlock);
    t.header_dirty = true;
    return b;
  }
  uint32_t page = end_page;
  end_page += kPagesPerBlock;
  size_t index = page / kPagesPerBlock;
  if (cache.size() <= index) cache.resize(index + 1);
  auto block = new_block(page, true);
  put_u32(block->data.data() + kNodeSource, source);
  Block* b = block.get();
  cache[index] = std::move(block);
  ++cached;
  mark_dirty(b);
  put_u32(header.data() + kHdrFilePages, end_page);
  header_dirty = true;
  put_u32(t.header.data() + kThNodePages, get_u32(t.header.data() + kThNodePages) + kPagesPerBlock);
  t.header_dirty = true;
  return b;
}

// Puts a block no tree uses any more on the free list.
void MdxFile::Impl::free_block(Tag& t, uint32_t page) {
  Block* b = fetch(page);
  if (!b) return;  // it was read a moment ago; only a failed read leads here
  b->data.fill(0);
  put_u32(b->data.data() + kNodeSource, get_u32(header.data() + kHdrFreeList));
  mark_dirty(b);
  put_u32(header.data() + kHdrFreeList, page);
  put_u32(header.data() + kHdrFreeCount, get_u32(header.data() + kHdrFreeCount) + 1);
  header_dirty = true;
  uint32_t held = get_u32(t.header.data() + kThNodePages);
  put_u32(t.header.data() + kThNodePages, held >= kPagesPerBlock ? held - kPagesPerBlock : 0);
  t.header_dirty = true;
}

// The first block of the free list, taken off it and blanked; 0 when the
// list is empty or not to be trusted. `splitting` is the node being split:
// it, the nodes above it and every tag's root and header are in use, so a
// list that names one of them is damaged.
uint32_t MdxFile::Impl::reuse_block(const Tag& t, uint32_t splitting) {
  uint32_t page = get_u32(header.data() + kHdrFreeList);
  if (page == 0) return 0;
  bool in_use = page == splitting || page == t.root || on_the_way_down(page) ||
                is_tag_header(page / kPagesPerBlock);
  if (!in_use)
    for (const Tag& other : tags) in_use = in_use || other.root == page;
  if (in_use || !node_page_ok(page)) {  // a damaged list is left alone, never followed
    put_u32(header.data() + kHdrFreeList, 0);
    put_u32(header.data() + kHdrFreeCount, 0);
    header_dirty = true;
    return 0;
  }
  Block* b = fetch(page);
  if (!b) {
    failure = Status();
    return 0;
  }
  uint32_t next = get_u32(b->data.data() + kNodeSource);
  put_u32(header.data() + kHdrFreeList, next != page ? next : 0);  // a list that loops on itself ends
  uint32_t n = get_u32(header.data() + kHdrFreeCount);
  put_u32(header.data() + kHdrFreeCount, n > 0 ? n - 1 : 0);
  header_dirty = true;
  b->data.fill(0);
  mark_dirty(b);
  return page;
}

}  // namespace dbase
