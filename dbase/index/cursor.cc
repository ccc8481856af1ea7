// dbase/index/cursor.cc: places in a tag's order (MdxFile::Cursor): the first
// and last entries, the first entry at or after a key and record, and steps
// on or back, found again by their entry after the tree has changed.
#include "dbase/index/mdx_impl.h"

namespace dbase {

void MdxFile::Impl::set_entry(const Tag& t, Cursor* c) { set_entry(t, c, fetch(c->pages.back())); }

void MdxFile::Impl::set_entry(const Tag& t, Cursor* c, Block* leaf) {
  size_t i = c->slots.back();
  c->key.assign(item_key(t, leaf, i), item_key(t, leaf, i) + t.def.key_len);
  c->recno = item_ptr(t, leaf, i);
  c->on_entry = true;
  c->generation = generation;
}

// From `page` down to its leftmost (or rightmost) leaf, onto the path;
// the leaf's slot is its first (or last) entry.
Status MdxFile::Impl::descend_edge(const Tag& t, uint32_t page, bool leftmost, Cursor* c) {
  for (;;) {
    if (c->pages.size() >= kMaxDepth) return too_deep(t);
    Block* b = node(t, page);
    if (!b) return take_failure();
    c->pages.push_back(page);
    uint32_t n = count(b);
    if (is_leaf(t, b)) {
      c->slots.push_back(leftmost || n == 0 ? 0 : n - 1);
      return Status();
    }
    uint32_t i = leftmost ? 0 : n;
    c->slots.push_back(i);
    page = child(t, b, i);
  }
}

// From the cursor's leaf to the next (or previous) leaf that holds an
// entry; *found false when there is none.
Status MdxFile::Impl::next_leaf(const Tag& t, Cursor* c, bool forward, bool* found) {
  *found = false;
  size_t budget = cache.size() + kMaxDepth;
  for (;;) {
    c->pages.pop_back();
    c->slots.pop_back();
    Block* b = nullptr;
    while (!c->pages.empty()) {
      b = node(t, c->pages.back());
      if (!b) return take_failure();
      uint32_t s = c->slots.back();
      if (forward ? s < count(b) : s > 0) break;
      c->pages.pop_back();
      c->slots.pop_back();
    }
    if (c->pages.empty()) return Status();
    uint32_t s = forward ? ++c->slots.back() : --c->slots.back();
    Status st = descend_edge(t, child(t, b, s), forward, c);
    if (!st) return st;
    Block* leaf = node(t, c->pages.back());
    if (!leaf) return take_failure();
    if (count(leaf) > 0) {
      *found = true;
      return Status();
    }
    if (budget-- == 0) return fail_tag(t, "tree revisits its nodes (a cycle?)");
  }
}

Status MdxFile::Impl::edge(const Tag& t, Cursor* c, bool first, bool* found) {
  c->pages.clear();
  c->slots.clear();
  c->on_entry = false;
  Status s = descend_edge(t, t.root, first, c);
  if (!s) return s;
  Block* leaf = node(t, c->pages.back());
  if (!leaf) return take_failure();
  *found = count(leaf) > 0;
  if (!*found) s = next_leaf(t, c, first, found);
  if (s && *found) set_entry(t, c);
  return s;
}

// The cursor on the leaf entry `index` of `leaf`, reached through
// `descent`; an index past the leaf's end moves on to the next leaf.
Status MdxFile::Impl::place(const Tag& t, Cursor* c, Block* leaf, size_t index, bool* found) {
  c->pages.clear();
  c->slots.clear();
  c->on_entry = false;
  for (const Step& s : descent) {
    c->pages.push_back(s.node->page);
    c->slots.push_back(static_cast<uint32_t>(s.child));
  }
  c->pages.push_back(leaf->page);
  c->slots.push_back(static_cast<uint32_t>(index));
  *found = index < count(leaf);
  Status st;
  if (!*found) st = next_leaf(t, c, true, found);
  if (st && *found) set_entry(t, c);
  return st;
}

// Down to the leaf where (key, recno) stands or would stand, by the path
// an insert takes; the entry's index there.
Status MdxFile::Impl::descend_to(const Tag& t, const uint8_t* key, uint32_t recno, Block** leaf, size_t* index) {
  descent.clear();
  uint32_t page = t.root;
  for (;;) {
    if (descent.size() >= kMaxDepth) return too_deep(t);
    Block* b = node(t, page);
    if (!b) return take_failure();
    if (on_the_way_down(page)) return reached_twice(t, page);
    if (is_leaf(t, b)) {
      *leaf = b;
      size_t lo = 0, hi = count(b);
      while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = cmp(t, item_key(t, b, mid), key, t.def.key_len);
        if (c < 0 || (c == 0 && item_ptr(t, b, mid) < recno)) lo = mid + 1;
        else hi = mid;
      }
      *index = lo;
      return Status();
    }
    size_t c = 0;
    Status s = insert_child(t, b, key, recno, descent.size(), &c);
    if (!s) return s;
    descent.push_back({b, c});
    page = child(t, b, c);
  }
}

bool MdxFile::Impl::at(const Tag& t, const Cursor* c, const uint8_t* key, uint32_t recno) const {
  return c->on_entry && c->recno == recno && cmp(t, c->key.data(), key, t.def.key_len) == 0;
}

// The first entry at or after (key over len bytes, recno).
Status MdxFile::Impl::position(const Tag& t, Cursor* c, const uint8_t* key, size_t len, uint32_t recno,
                               bool* found) {
  Block* leaf = nullptr;
  size_t index = 0;
  bool whole = len == static_cast<size_t>(t.def.key_len);
  if (whole && recno > 0 && !t.def.unique) {
    // The quick path; it is trusted only when it lands on the entry itself.
    Status s = descend_to(t, key, recno, &leaf, &index);
    if (!s) return s;
    s = place(t, c, leaf, index, found);
    if (!s || (*found && at(t, c, key, recno))) return s;
  }
  Status s = find_first(t, key, len, &leaf, &index);
  if (!s) return s;
  if (leaf == nullptr) {
    c->on_entry = false;
    c->pages.clear();
    c->slots.clear();
    *found = false;
    return Status();
  }
  s = place(t, c, leaf, index, found);
  if (!s || !whole || recno == 0) return s;
  // Among equal keys, on to the first at or after the record.
  size_t budget = cache.size() * t.max_keys + 1;
  while (*found && c->recno < recno && cmp(t, c->key.data(), key, len) == 0) {
    if (budget-- == 0) return fail_tag(t, "tree revisits its nodes (a cycle?)");
    s = step_on(t, c, true, found);
    if (!s) return s;
  }
  return Status();
}

// A leaf a cursor has stepped off goes back to the spares unless it was
// changed: a walk through a whole tag then holds a leaf or two rather
// than every leaf it passed, each in fresh memory. Nothing holds a
// pointer to a block between steps but an internal walk (`walking`).
void MdxFile::Impl::let_go(const Tag& t, uint32_t page) {
  const size_t index = page / kPagesPerBlock;
  if (walking > 0 || page == t.root || index >= cache.size() || !cache.find(index) || cache.find(index)->dirty) return;
  spare.push_back(std::move(cache[index]));
  --cached;
}

// One entry on from where the cursor's path stands (the path is current).
Status MdxFile::Impl::step_on(const Tag& t, Cursor* c, bool forward, bool* found) {
  // The path was checked when it was taken and the tree has not changed
  // since: its leaf needs no check again, only the cache's copy.
  Block* leaf = cache.find(c->pages.back() / kPagesPerBlock);
  if (leaf == nullptr) leaf = node(t, c->pages.back());
  if (!leaf) return take_failure();
  uint32_t& slot = c->slots.back();
  if (forward ? slot + 1 < count(leaf) : slot > 0) {
    slot = forward ? slot + 1 : slot - 1;
    set_entry(t, c, leaf);
    *found = true;
    return Status();
  } else {
    const uint32_t left = c->pages.back();
    Status s = next_leaf(t, c, forward, found);
    if (!s) return s;
    if (*found && c->pages.back() != left) let_go(t, left);
  }
  if (*found) set_entry(t, c);
  else c->on_entry = false;
  return Status();
}

Status MdxFile::Impl::step(const Tag& t, Cursor* c, bool forward, bool* found) {
  if (!c->on_entry) return fail_tag(t, "cursor on no entry");
  if (c->generation != generation) {
    // The tree changed: find the entry again, or where it would be.
    std::vector<uint8_t> key = c->key;
    uint32_t recno = c->recno;
    Status s = position(t, c, key.data(), key.size(), recno, found);
    if (!s) return s;
    if (!*found) return forward ? Status() : edge(t, c, false, found);
    if (!at(t, c, key.data(), recno) && forward) return Status();  // already after it
  }
  return step_on(t, c, forward, found);
}

}  // namespace dbase
