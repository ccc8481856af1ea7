// dbase/index/scan.cc: a sound tag's leaves read by several threads at once
// (MdxFile::scan_leaves), for the work that needs every entry of a tag and
// would otherwise walk them one at a time: d4check, and the counts of what
// a reindex changes. The interior nodes are walked first on the caller's
// thread, through the cache, as the walk would; the leaves they name are
// then read in runs of adjacent pages, past the cache, twice: once for
// their counts (which place each leaf's entries in tag order), once for
// their entries. Whatever the walk or tree_pages would report (a page out
// of place, a node reached twice, leaves at different depths, a count too
// large) ends the scan at once, unreported: the caller then takes the walk,
// which names it.
#include "dbase/index/mdx_impl.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "dbase/util/parallel.h"

namespace dbase {
namespace {

constexpr size_t kRunLeaves = 64;  // leaves a thread takes at a time, read in as few calls

}  // namespace

bool MdxFile::Impl::scan_leaves(const Tag& t, unsigned threads, LeafVisitor& visit, std::vector<uint32_t>* pages,
                                std::string* fault) {
  // A batch's index is read through its overlay, which is not shared out.
  if (file.staged()) return false;
  const size_t klen = static_cast<size_t>(t.def.key_len);
  struct Leaf {
    uint32_t page;
    const uint8_t* low;   // bounds from the separators around it (in cached
    const uint8_t* high;  // interior blocks); null: none
  };
  struct Frame {
    Block* node;
    size_t child;
    const uint8_t* low;
    const uint8_t* high;
  };
  std::vector<Leaf> leaves;
  std::vector<uint8_t> seen(cache.size(), 0);
  std::vector<uint32_t> order;  // every page, as tree_pages gives them
  size_t leaf_depth = 0;        // the stack's size at a leaf; 0 until the first
  auto mark = [&](uint32_t page) {
    if (seen[page / kPagesPerBlock]++) return false;
    order.push_back(page);
    return true;
  };

  // The interior nodes, depth first.
  std::vector<Frame> stack;
  {
    Block* root = node(t, t.root);
    if (!root) {
      take_failure();
      return false;
    }
    if (!mark(t.root)) return false;
    if (is_leaf(t, root)) {
      leaf_depth = 1;
      leaves.push_back({t.root, nullptr, nullptr});
    } else {
      stack.push_back({root, 0, nullptr, nullptr});
    }
  }
  while (!stack.empty()) {
    Frame& f = stack.back();
    Block* b = f.node;
    if (f.child > count(b)) {
      stack.pop_back();
      continue;
    }
    const size_t i = f.child++;
    const uint32_t page = child(t, b, i);
    const uint8_t* low = i > 0 ? item_key(t, b, i - 1) : f.low;
    const uint8_t* high = i < count(b) ? item_key(t, b, i) : f.high;
    const size_t depth = stack.size() + 1;
    if (depth + 1 >= kMaxDepth) return false;
    if (depth == leaf_depth) {  // a leaf, as the read below makes sure
      if (!node_page_ok(page) || !mark(page)) return false;
      leaves.push_back({page, low, high});
      continue;
    }
    Block* c = node(t, page);
    if (!c) {
      take_failure();
      return false;
    }
    if (!mark(page)) return false;
    if (is_leaf(t, c)) {
      if (leaf_depth != 0) return false;  // leaves at different depths
      leaf_depth = depth;
      leaves.push_back({page, low, high});
      continue;
    }
    stack.push_back({c, 0, low, high});  // f may move: not used past here
  }

  // The leaves, a run of them at a time: a read for each stretch of
  // adjacent pages not cached (a cached block may be newer than the file).
  const size_t runs = (leaves.size() + kRunLeaves - 1) / kRunLeaves;
  std::vector<uint32_t> counts(leaves.size(), 0);
  std::vector<char> outside(leaves.size(), 0);
  std::vector<size_t> first_entry(leaves.size() + 1, 0);
  std::vector<std::vector<uint8_t>> buffers(std::max(1u, threads));
  std::atomic<bool> given_up{false};
  // Calls use(leaf index, its block) for each leaf of run r.
  auto read_run = [&](size_t r, size_t p, auto&& use) {
    const size_t from = r * kRunLeaves, to = std::min(leaves.size(), from + kRunLeaves);
    std::vector<uint8_t>& bytes = buffers[p];
    bytes.resize((to - from) * kBlockBytes);
    for (size_t k = from; k < to;) {
      const uint8_t* one = nullptr;
      if (const Block* b = cache.find(leaves[k].page / kPagesPerBlock)) one = b->data.data();
      size_t m = k + 1;
      if (one == nullptr)
        while (m < to && leaves[m].page == leaves[m - 1].page + kPagesPerBlock &&
               !cache.find(leaves[m].page / kPagesPerBlock))
          ++m;
      uint8_t* at = bytes.data() + (k - from) * kBlockBytes;
      if (one != nullptr) std::memcpy(at, one, kBlockBytes);
      else if (!read_at(uint64_t{leaves[k].page} * kPageBytes, at, (m - k) * kBlockBytes)) return false;
      for (; k < m; ++k)
        if (!use(k, bytes.data() + (k - from) * kBlockBytes)) return false;
    }
    return true;
  };
  const size_t ilen = t.item_len;
  for_each_in_parallel(runs, threads, [&](size_t r, size_t p) {
    if (given_up.load(std::memory_order_relaxed)) return;
    const bool ok = read_run(r, p, [&](size_t k, const uint8_t* d) {
      const uint32_t n = get_u32(d + kNodeCount);
      if (n > t.max_keys || get_u32(d + kNodeItems + n * ilen) != 0) return false;  // too full, or no leaf
      counts[k] = n;
      if (fault != nullptr)
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* key = d + kNodeItems + i * ilen + 4;
          if ((leaves[k].low && cmp(t, key, leaves[k].low, klen) < 0) ||
              (leaves[k].high && cmp(t, key, leaves[k].high, klen) > 0)) {
            outside[k] = 1;
            break;
          }
        }
      return true;
    });
    if (!ok) given_up = true;
  });
  if (given_up) return false;
  for (size_t k = 0; k < leaves.size(); ++k) first_entry[k + 1] = first_entry[k] + counts[k];
  if (!visit.start(first_entry.back())) return false;
  for_each_in_parallel(runs, threads, [&](size_t r, size_t p) {
    if (given_up.load(std::memory_order_relaxed)) return;
    const bool ok = read_run(r, p, [&](size_t k, const uint8_t* d) {
      // The same count as before, unless another program wrote between.
      if (get_u32(d + kNodeCount) != counts[k]) return false;
      return visit.leaf(first_entry[k], d + kNodeItems, counts[k], ilen);
    });
    if (!ok) given_up = true;
  });
  if (given_up) return false;
  if (pages != nullptr) *pages = std::move(order);
  if (fault != nullptr) {
    fault->clear();
    for (size_t k = 0; k < leaves.size(); ++k)
      if (outside[k]) {
        *fault = "tag " + t.def.name + ": leaf at page " + std::to_string(leaves[k].page) +
                 " holds a key outside its parent's separators";
        break;
      }
  }
  return true;
}

bool MdxFile::scan_leaves(size_t tag, unsigned threads, LeafVisitor& visit, std::vector<uint32_t>* pages,
                          std::string* fault) {
  Impl& m = *impl_;
  if (!m.file.is_open() || tag >= m.tags.size()) return false;
  // No trim first: the scan caches interior nodes only, and a trim that
  // failed here would be the walk's to report.
  ++m.walking;
  const bool done = m.scan_leaves(m.tags[tag], threads, visit, pages, fault);
  --m.walking;
  return done;
}

}  // namespace dbase
