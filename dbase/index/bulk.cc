// dbase/index/bulk.cc: a tag built bottom-up from entries already in tag order
// (reindex, pack): leaves filled evenly and laid out by several threads in a
// run of pages at the end of the file, then each level of interior nodes
// above them. The bytes do not depend on how the work was shared out.
#include "dbase/index/mdx_impl.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "dbase/util/parallel.h"

namespace dbase {

Status MdxFile::Impl::build(Tag& t, const MdxFile::SortedEntries& entries) {
  const size_t n = entries.size();
  Block* root = node(t, t.root);
  if (!root) return take_failure();
  if (!is_leaf(t, root) || count(root) != 0) return fail_tag(t, "a build needs an empty tag");
  if (n == 0) return Status();
  const size_t klen = static_cast<size_t>(t.def.key_len);
  struct Child {
    uint32_t page;
    const uint8_t* last;  // the subtree's last key, in `entries`
  };
  std::vector<Child> level;
  size_t leaves = (n + t.max_keys - 1) / t.max_keys;
  if (!room_for(2 * leaves + 64)) return fail("index file is full (page counter)");
  std::vector<uint8_t> items(t.max_keys * t.item_len + 4);
  uint32_t first_leaf = t.root;
  // Leaf j holds the entries [first_of(j), first_of(j + 1)): leaves are
  // filled evenly.
  auto first_of = [&](size_t j) { return j * (n / leaves) + std::min(j, n % leaves); };
  // Leaf j's items laid out at `to` (zeroed before); their count.
  // The entries' keys lie all over their array (a sort moves only their
  // places): each is asked for some entries ahead of its copy.
  constexpr size_t kAhead = 16;
  auto leaf = [&](size_t j, uint8_t* to) {
    const size_t from = first_of(j), take = first_of(j + 1) - from;
    for (size_t k = 0; k < take; ++k) {
      if (from + k + kAhead < n) __builtin_prefetch(entries.key(from + k + kAhead));
      uint8_t* it = to + k * t.item_len;
      put_u32(it, entries.recno(from + k));
      std::memcpy(it + 4, entries.key(from + k), klen);
    }
    return take;
  };
  level.resize(leaves);
  auto last_key = [&](size_t j) { return entries.key(first_of(j + 1) - 1); };
  // The first leaf is the tag's old root block.
  {
    std::fill(items.begin(), items.end(), 0);
    store(t, root, items.data(), leaf(0, items.data()), 0);
    level[0] = {root->page, last_key(0)};
  }
  // The others take a run of pages at the end of the file (pages on the
  // free list stay there for later splits) and go straight to it, past
  // the cache: a build never reads a finished leaf again. Several threads
  // lay them out, a large write each at a time.
  if (!file.writable()) return fail("opened read-only; cannot write");
  if (before_write)  // once for all the writes below, on this thread
    if (Status s = before_write(); !s) return s;
  const size_t more = leaves - 1;
  const uint32_t first = end_page;
  end_page += static_cast<uint32_t>(more) * kPagesPerBlock;
  cache.resize(end_page / kPagesPerBlock);
  put_u32(header.data() + kHdrFilePages, end_page);
  header_dirty = true;
  put_u32(t.header.data() + kThNodePages,
          get_u32(t.header.data() + kThNodePages) + static_cast<uint32_t>(more) * kPagesPerBlock);
  t.header_dirty = true;
  auto page_of = [&](size_t j) { return first + static_cast<uint32_t>(j - 1) * kPagesPerBlock; };
  constexpr size_t kRun = 256;  // blocks to a write
  const size_t runs = (more + kRun - 1) / kRun;
  const unsigned threads = threads_for(n);
  std::vector<Status> failures(threads);
  std::vector<std::vector<uint8_t>> buffers(threads);  // one a thread
  std::atomic<bool> failed{false};
  for_each_in_parallel(runs, threads, [&](size_t r, size_t p) {
    if (failed) return;
    std::vector<uint8_t>& run = buffers[p];
    const size_t j0 = 1 + r * kRun, blocks = std::min(kRun, leaves - j0);
    run.assign(blocks * kBlockBytes, 0);
    for (size_t b = 0; b < blocks; ++b) {
      uint8_t* d = run.data() + b * kBlockBytes;
      put_u32(d + kNodeCount, static_cast<uint32_t>(leaf(j0 + b, d + kNodeItems)));
      level[j0 + b] = {page_of(j0 + b), last_key(j0 + b)};
    }
    Status s = file.write_at(uint64_t{page_of(j0)} * kPageBytes,
                             std::span<const char>(reinterpret_cast<const char*>(run.data()), run.size()));
    if (!s) {
      failures[p] = s;
      failed = true;
    }
  });
  for (const Status& f : failures)
    if (!f) return f;
  uint32_t last_leaf = level.back().page;
  size_t per = t.max_keys + 1;  // children of a full interior node
  for (size_t depth = 1; level.size() > 1; ++depth) {
    if (depth >= kMaxDepth) return too_deep(t);
    size_t nodes = (level.size() + per - 1) / per;
    std::vector<Child> up;
    size_t at_child = 0;
    for (size_t j = 0; j < nodes; ++j) {
      size_t take = level.size() / nodes + (j < level.size() % nodes ? 1 : 0);
      std::fill(items.begin(), items.end(), 0);
      for (size_t k = 0; k + 1 < take; ++k) {
        uint8_t* it = items.data() + k * t.item_len;
        put_u32(it, level[at_child + k].page);
        std::memcpy(it + 4, level[at_child + k].last, klen);
      }
      Block* b = allocate(t, 0);
      const Child& rightmost = level[at_child + take - 1];
      store(t, b, items.data(), take - 1, rightmost.page);
      up.push_back({b->page, rightmost.last});
      at_child += take;
    }
    level = std::move(up);
    Status s = drop_all();
    if (!s) return s;
  }
  t.root = level.front().page;
  uint8_t* h = t.header.data();
  put_u32(h + kThRoot, t.root);
  put_u32(h + kThFirstLeaf, first_leaf);
  put_u32(h + kThLastLeaf, last_leaf);
  note_key_added(t);
  return Status();
}

}  // namespace dbase
