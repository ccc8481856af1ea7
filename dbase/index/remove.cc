// dbase/index/remove.cc: an entry taken out of a tag's tree, every separator
// kept the last key of its subtree: a leaf's new last key goes up into the
// separators that named the old one, and a leaf left empty leaves its
// parent (an emptied parent its own), its block going to the free list.
#include "dbase/index/mdx_impl.h"

#include <cstring>

namespace dbase {

// The key that now ends the subtree at path level `level` goes into the
// first separator above it that names that subtree.
void MdxFile::Impl::propagate_last(const Tag& t, const Cursor& c, size_t level, const uint8_t* key) {
  for (size_t j = level; j-- > 0;) {
    Block* p = fetch(c.pages[j]);
    uint32_t s = c.slots[j];
    if (s < count(p)) {
      std::memmove(item(t, p, s) + 4, key, static_cast<size_t>(t.def.key_len));
      mark_dirty(p);
      return;
    }
  }
}

// Node items 0..n-1 of `b` without item `skip`, into scratch.
const uint8_t* MdxFile::Impl::items_without(const Tag& t, Block* b, size_t skip) {
  size_t n = count(b);
  scratch.resize(n * t.item_len + 4);
  const uint8_t* from = item(t, b, 0);
  std::memcpy(scratch.data(), from, skip * t.item_len);
  std::memcpy(scratch.data() + skip * t.item_len, from + (skip + 1) * t.item_len,
              (n - skip - 1) * t.item_len);
  return scratch.data();
}

Status MdxFile::Impl::edge_leaf(const Tag& t, bool first, uint32_t* page) {
  Cursor c;
  Status s = descend_edge(t, t.root, first, &c);
  if (s) *page = c.pages.back();
  return s;
}

// Takes the empty node at path level `level` out of its parent, and so on
// up while parents empty; a root left with one child gives way to it.
Status MdxFile::Impl::unlink_empty(Tag& t, const Cursor& c, size_t level) {
  for (;;) {
    Block* p = fetch(c.pages[level - 1]);
    size_t s = c.slots[level - 1];
    size_t n = count(p);
    free_block(t, c.pages[level]);
    if (n == 0) {  // the parent held this child alone: it is empty too
      if (level - 1 == 0) {
        scratch.assign(4, 0);
        store(t, p, scratch.data(), 0, 0);  // the root, now an empty leaf
        break;
      }
      --level;
      continue;
    }
    if (s < n) {
      store(t, p, items_without(t, p, s), n - 1, tail(t, p));
    } else {  // the rightmost child went: the item before it takes its place
      std::array<uint8_t, kMaxItemLen> last{};
      std::memcpy(last.data(), item(t, p, n - 1), t.item_len);
      store(t, p, item(t, p, 0), n - 1, get_u32(last.data()));
      propagate_last(t, c, level - 1, last.data() + 4);
    }
    break;
  }
  for (size_t depth = 0;; ++depth) {
    if (depth >= kMaxDepth) return too_deep(t);
    Block* root = node(t, t.root);
    if (!root) return take_failure();
    if (is_leaf(t, root) || count(root) > 0) break;
    uint32_t only = tail(t, root);
    free_block(t, t.root);
    t.root = only;
    put_u32(t.header.data() + kThRoot, t.root);
  }
  uint32_t first = 0, last = 0;
  Status st = edge_leaf(t, true, &first);
  if (st) st = edge_leaf(t, false, &last);
  if (!st) return st;
  put_u32(t.header.data() + kThFirstLeaf, first);
  put_u32(t.header.data() + kThLastLeaf, last);
  t.header_dirty = true;
  return Status();
}

Status MdxFile::Impl::remove(Tag& t, const uint8_t* key, uint32_t recno, bool* removed) {
  *removed = false;
  Cursor& c = removal;
  bool found = false;
  Status s = position(t, &c, key, static_cast<size_t>(t.def.key_len), recno, &found);
  if (!s || !found || !at(t, &c, key, recno)) return s;
  size_t level = c.pages.size() - 1;
  Block* leaf = fetch(c.pages[level]);
  size_t i = c.slots[level];
  size_t n = count(leaf);
  // The items after it move up one place; the freed tail is zeroed.
  uint8_t* items = item(t, leaf, 0);
  std::memmove(items + i * t.item_len, items + (i + 1) * t.item_len, (n - i - 1) * t.item_len);
  std::memset(items + (n - 1) * t.item_len, 0, t.item_len + 4);
  put_u32(leaf->data.data() + kNodeCount, static_cast<uint32_t>(n - 1));
  mark_dirty(leaf);
  if (n - 1 > 0) {
    if (i == n - 1) propagate_last(t, c, level, item_key(t, leaf, n - 2));
  } else if (level > 0) {
    s = unlink_empty(t, c, level);
  }
  uint8_t* h = t.header.data();
  h[kThChangeCounter] = static_cast<uint8_t>(h[kThChangeCounter] + 1);
  t.header_dirty = true;
  keys_added = true;
  *removed = true;
  return s;
}

}  // namespace dbase
