// dbase/index/tree.cc: a tag's B-tree searched and grown: the descent to the
// first entry at or after a key, and insertion in tag order (equal keys by
// record number) with the splits and new roots of dBASE's own pattern.
#include "dbase/index/mdx_impl.h"

#include <cstring>

namespace dbase {

Status MdxFile::Impl::too_deep(const Tag& t) const {
  return fail_tag(t, "tree deeper than " + std::to_string(kMaxDepth) + " levels (a cycle?)");
}

Status MdxFile::Impl::reached_twice(const Tag& t, uint32_t page) const {
  return fail_tag(t, "node at page " + std::to_string(page) + " is reached twice");
}

// Finds the first entry at or after `key` over `len` bytes: *leaf and
// *index, or *leaf = nullptr when every entry is before it. The descent
// path is left in `descent`.
Status MdxFile::Impl::find_first(const Tag& t, const uint8_t* key, size_t len, Block** leaf, size_t* index) {
  descent.clear();
  *leaf = nullptr;
  Block* b = nullptr;
  uint32_t page = t.root;
  for (;;) {
    if (descent.size() >= kMaxDepth) return too_deep(t);
    b = node(t, page);
    if (!b) return take_failure();
    if (on_the_way_down(page)) return reached_twice(t, page);
    size_t i = lower_bound(t, b, key, len);
    if (is_leaf(t, b)) {
      if (i < count(b)) {
        *leaf = b;
        *index = i;
        return Status();
      }
      break;
    }
    descent.push_back({b, i});
    page = child(t, b, i);
  }
  // Separators that are not exact (left by another writer) can send the
  // search to a leaf with nothing after the key: the answer is then the
  // first entry of the next non-empty leaf to the right.
  size_t budget = cache.size() + kMaxDepth;  // one visit a block, in a sound tree
  for (;;) {
    while (!descent.empty() && descent.back().child >= count(descent.back().node)) descent.pop_back();
    if (descent.empty()) return Status();
    Step& up = descent.back();
    ++up.child;
    page = child(t, up.node, up.child);
    for (;;) {
      if (budget-- == 0) return fail_tag(t, "tree revisits its nodes (a cycle?)");
      if (descent.size() >= kMaxDepth) return too_deep(t);
      b = node(t, page);
      if (!b) return take_failure();
      if (on_the_way_down(page)) return reached_twice(t, page);
      if (is_leaf(t, b)) break;
      descent.push_back({b, 0});
      page = child(t, b, 0);
    }
    if (count(b) > 0) {
      *leaf = b;
      *index = 0;
      return Status();
    }
  }
}

// Record number of the last entry under `page`; 0 for an empty leaf.
Status MdxFile::Impl::last_recno(const Tag& t, uint32_t page, size_t depth, uint32_t* out) {
  for (;; ++depth) {
    if (depth >= kMaxDepth) return too_deep(t);
    Block* b = node(t, page);
    if (!b) return take_failure();
    if (is_leaf(t, b)) {
      *out = count(b) > 0 ? item_ptr(t, b, count(b) - 1) : 0;
      return Status();
    }
    page = tail(t, b);
  }
}

// The child of interior node `b` that receives (key, recno): the first
// whose subtree ends at or after it. Among children that end in keys equal
// to the new one, the record number of each subtree's last entry decides.
Status MdxFile::Impl::insert_child(const Tag& t, Block* b, const uint8_t* key, uint32_t recno, size_t depth,
                                   size_t* out) {
  size_t hi = upper_bound(t, b, 0, key);
  *out = hi;
  if (hi == 0 || cmp(t, item_key(t, b, hi - 1), key, t.def.key_len) != 0) return Status();
  size_t lo = lower_bound(t, b, key, t.def.key_len);
  uint32_t last = 0;
  Status s = last_recno(t, item_ptr(t, b, hi - 1), depth + 1, &last);
  if (!s) return s;
  if (last < recno) {  // the usual case: records arrive in ascending order
    *out = hi;
    return Status();
  }
  size_t a = lo, z = hi - 1;  // z ends at or after recno
  while (a < z) {
    size_t mid = a + (z - a) / 2;
    s = last_recno(t, item_ptr(t, b, mid), depth + 1, &last);
    if (!s) return s;
    if (last >= recno) z = mid;
    else a = mid + 1;
  }
  *out = a;
  return Status();
}

// Position in leaf `b` for (key, recno): after every entry that orders
// before it or equal.
size_t MdxFile::Impl::leaf_position(const Tag& t, Block* b, const uint8_t* key, uint32_t recno) {
  size_t lo = 0, hi = count(b);
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = cmp(t, item_key(t, b, mid), key, t.def.key_len);
    if (c < 0 || (c == 0 && item_ptr(t, b, mid) <= recno)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Puts `it` at `pos` in node `b`, which has room. In an interior node `it`
// is (left half, separator) of the child that split, and the pointer after
// it is turned to `right`, the new right half.
void MdxFile::Impl::insert_in_place(const Tag& t, Block* b, size_t pos, const uint8_t* it, bool interior,
                                    uint32_t right) {
  size_t n = count(b);
  uint32_t last = interior ? tail(t, b) : 0;
  uint8_t* items = item(t, b, 0);
  std::memmove(items + (pos + 1) * t.item_len, items + pos * t.item_len, (n - pos) * t.item_len);
  std::memcpy(items + pos * t.item_len, it, t.item_len);
  ++n;
  put_u32(b->data.data() + kNodeCount, static_cast<uint32_t>(n));
  if (interior) {
    if (pos + 1 < n) put_u32(items + (pos + 1) * t.item_len, right);
    else last = right;
  }
  put_u32(items + n * t.item_len, last);
  mark_dirty(b);
}

// Lays out the n + 1 items of full node `b` with `it` at `pos` in scratch,
// followed by the pointer after the last item (as insert_in_place does).
void MdxFile::Impl::combine(const Tag& t, Block* b, size_t pos, const uint8_t* it, bool interior, uint32_t right) {
  size_t n = count(b);
  size_t len = t.item_len;
  scratch.resize((n + 1) * len + 4);
  uint8_t* s = scratch.data();
  const uint8_t* items = item(t, b, 0);
  std::memcpy(s, items, pos * len);
  std::memcpy(s + pos * len, it, len);
  std::memcpy(s + (pos + 1) * len, items + pos * len, (n - pos) * len);
  uint32_t last = interior ? tail(t, b) : 0;
  if (interior) {
    if (pos + 1 < n + 1) put_u32(s + (pos + 1) * len, right);
    else last = right;
  }
  put_u32(s + (n + 1) * len, last);
}

// Makes `b` hold `n` items copied from `items`, then `last` after them,
// and zeros the rest of the block.
void MdxFile::Impl::store(const Tag& t, Block* b, const uint8_t* items, size_t n, uint32_t last) {
  uint8_t* d = b->data.data();
  put_u32(d + kNodeCount, static_cast<uint32_t>(n));
  std::memcpy(d + kNodeItems, items, n * t.item_len);
  size_t end = kNodeItems + n * t.item_len;
  put_u32(d + end, last);
  std::memset(d + end + 4, 0, kBlockBytes - end - 4);
  mark_dirty(b);
}

void MdxFile::Impl::note_key_added(Tag& t) {
  uint8_t* h = t.header.data();
  h[kThChangeCounter] = static_cast<uint8_t>(h[kThChangeCounter] + 1);
  h[kThHasKeys] = 1;
  t.header_dirty = true;
  keys_added = true;
}

Status MdxFile::Impl::insert(Tag& t, const uint8_t* key, uint32_t recno) {
  // Down to the leaf; every node on the way is checked before anything
  // changes. A unique tag takes the path of a seek, so that the leaf
  // shows whether the key is there already.
  const size_t len = t.def.key_len;
  descent.clear();
  bool last_leaf = true;  // only rightmost children taken
  Block* b = nullptr;
  uint32_t page = t.root;
  for (;;) {
    if (descent.size() >= kMaxDepth) return too_deep(t);
    b = node(t, page);
    if (!b) return take_failure();
    if (on_the_way_down(page)) return reached_twice(t, page);
    if (is_leaf(t, b)) break;
    size_t c = 0;
    if (t.def.unique) {
      c = lower_bound(t, b, key, len);
    } else {
      Status s = insert_child(t, b, key, recno, descent.size(), &c);
      if (!s) return s;
    }
    if (c < count(b)) last_leaf = false;
    descent.push_back({b, c});
    page = child(t, b, c);
  }
  size_t pos;
  if (t.def.unique) {
    pos = lower_bound(t, b, key, len);
    if (pos < count(b) && cmp(t, item_key(t, b, pos), key, len) == 0) return Status();
    if (pos == count(b) && !last_leaf) {
      // Past the end of an inner leaf: only a separator left above its
      // leaf's last key by another writer leads here. Look further right.
      std::vector<Step> path = descent;
      Block* leaf = nullptr;
      size_t index = 0;
      Status s = find_first(t, key, len, &leaf, &index);
      if (!s) return s;
      if (leaf && cmp(t, item_key(t, leaf, index), key, len) == 0) return Status();
      descent = std::move(path);
    }
  } else {
    pos = leaf_position(t, b, key, recno);
  }
  if (!room_for(descent.size() + 2)) return fail("index file is full (page counter)");

  std::array<uint8_t, kMaxItemLen> carry{};  // the item going into the current node
  put_u32(carry.data(), recno);
  std::memcpy(carry.data() + 4, key, len);
  bool interior = false;
  uint32_t right_page = 0;
  for (;;) {
    if (count(b) < t.max_keys) {
      insert_in_place(t, b, pos, carry.data(), interior, right_page);
      break;
    }
    combine(t, b, pos, carry.data(), interior, right_page);
    const uint8_t* s = scratch.data();
    size_t total = count(b) + 1;
    size_t ilen = t.item_len;
    Block* right = allocate(t, b->page);
    size_t sep;  // the item whose key goes up: the left node's last key
    if (!interior) {
      size_t keep = (total + 1) / 2;
      store(t, b, s, keep, 0);
      store(t, right, s + keep * ilen, total - keep, 0);
      sep = keep - 1;
      if (last_leaf) {
        put_u32(t.header.data() + kThLastLeaf, right->page);
        t.header_dirty = true;
      }
    } else {
      size_t keep = (total + 2) / 2;  // children that stay; the last one's key goes up
      store(t, b, s, keep - 1, get_u32(s + (keep - 1) * ilen));
      store(t, right, s + keep * ilen, total - keep, get_u32(s + total * ilen));
      sep = keep - 1;
    }
    put_u32(carry.data(), b->page);
    std::memcpy(carry.data() + 4, s + sep * ilen + 4, len);
    right_page = right->page;
    interior = true;
    if (descent.empty()) {  // the root split: a new root above both halves
      Block* root = allocate(t, right_page);
      store(t, root, carry.data(), 1, right_page);
      t.root = root->page;
      put_u32(t.header.data() + kThRoot, t.root);
      t.header_dirty = true;
      break;
    }
    b = descent.back().node;
    pos = descent.back().child;
    descent.pop_back();
  }
  note_key_added(t);
  return Status();
}

}  // namespace dbase
