// dbase/index/walk.cc: the walks of a whole tag: every entry in tag order
// (MdxFile::walk, which lets go of each leaf once walked), and what d4check
// holds against the file: the pages each tree uses with the first separator
// that does not bound its child, and the pages on the free list.
#include "dbase/index/mdx_impl.h"

namespace dbase {

// Every node page of the tree, and the first separator that does not
// bound its child's keys (keys after the separator before it, at or
// before its own).
Status MdxFile::Impl::tree_pages(const Tag& t, std::vector<uint32_t>* pages, std::string* fault) {
  struct Frame {
    uint32_t page;
    size_t child;
    std::vector<uint8_t> low, high;  // bounds from the separators around it; empty: none
  };
  std::vector<uint8_t> seen(cache.size(), 0);
  std::vector<Frame> stack;
  stack.push_back({t.root, 0, {}, {}});
  const size_t klen = static_cast<size_t>(t.def.key_len);
  while (!stack.empty()) {
    if (stack.size() > kMaxDepth) return too_deep(t);
    Frame& f = stack.back();
    Block* b = node(t, f.page);
    if (!b) return take_failure();
    if (f.child == 0) {
      if (seen[f.page / kPagesPerBlock]++) {
        return fail_tag(t, "node at page " + std::to_string(f.page) + " is reached twice");
      }
      pages->push_back(f.page);
    }
    if (is_leaf(t, b)) {
      for (size_t i = 0; fault->empty() && i < count(b); ++i) {
        const uint8_t* k = item_key(t, b, i);
        if ((!f.low.empty() && cmp(t, k, f.low.data(), klen) < 0) ||
            (!f.high.empty() && cmp(t, k, f.high.data(), klen) > 0))
          *fault = "tag " + t.def.name + ": leaf at page " + std::to_string(f.page) +
                   " holds a key outside its parent's separators";
      }
      stack.pop_back();
      continue;
    }
    if (f.child > count(b)) {
      stack.pop_back();
      continue;
    }
    size_t i = f.child++;
    Frame next{child(t, b, i), 0, i > 0 ? std::vector<uint8_t>(item_key(t, b, i - 1), item_key(t, b, i - 1) + klen) : f.low,
               i < count(b) ? std::vector<uint8_t>(item_key(t, b, i), item_key(t, b, i) + klen) : f.high};
    stack.push_back(std::move(next));
  }
  return Status();
}

Status MdxFile::Impl::free_pages(std::vector<uint32_t>* pages) {
  uint32_t page = get_u32(header.data() + kHdrFreeList);
  std::vector<uint8_t> seen(cache.size(), 0);
  while (page != 0) {
    if (!node_page_ok(page)) return fail("free list names page " + std::to_string(page));
    if (seen[page / kPagesPerBlock]++) return fail("free list reaches page " + std::to_string(page) + " twice");
    Block* b = fetch(page);
    if (!b) return take_failure();
    pages->push_back(page);
    page = get_u32(b->data.data() + kNodeSource);
  }
  return Status();
}

Status MdxFile::Impl::walk(const Tag& t, const std::function<void(std::span<const uint8_t>, uint32_t)>& visit) {
  std::vector<uint8_t> seen(cache.size(), 0);
  std::vector<Step> stack;
  size_t leaf_depth = 0;
  auto enter = [&](uint32_t page) -> Status {
    if (stack.size() >= kMaxDepth) return too_deep(t);
    Block* b = node(t, page);
    if (!b) return take_failure();
    if (seen[page / kPagesPerBlock]++) {
      return fail_tag(t, "node at page " + std::to_string(page) + " is reached twice");
    }
    stack.push_back({b, 0});
    return Status();
  };
  Status s = enter(t.root);
  if (!s) return s;
  while (!stack.empty()) {
    Step& top = stack.back();
    Block* b = top.node;
    if (is_leaf(t, b)) {
      if (leaf_depth == 0) leaf_depth = stack.size();
      if (stack.size() != leaf_depth) return fail_tag(t, "leaves at different depths");
      for (size_t i = 0; i < count(b); ++i) {
        visit(std::span<const uint8_t>(item_key(t, b, i), t.def.key_len), item_ptr(t, b, i));
      }
      stack.pop_back();
      // A leaf walked is not read again by the walk: unless changed, it
      // goes back to the spare blocks, so that a walk of a tag larger than
      // the cache holds a run of leaves at a time rather than all of them.
      const size_t index = b->page / kPagesPerBlock;
      if (b->page != t.root && !b->dirty && cache[index].get() == b) {
        spare.push_back(std::move(cache[index]));
        --cached;
      }
      continue;
    }
    if (top.child > count(b)) {
      stack.pop_back();
      continue;
    }
    uint32_t page = child(t, b, top.child++);
    s = enter(page);
    if (!s) return s;
  }
  return Status();
}

}  // namespace dbase
