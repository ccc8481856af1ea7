// dbase/index/mdx_impl.h: MdxFile::Impl, the open index behind MdxFile, shared by
// the index room's files and included by no other. The file header (pages
// 0-3) and every tag header block are held in memory from open to close;
// B-tree nodes pass through a block cache indexed by page number. Changed
// bytes reach the disk at flush(), or earlier when an oversized cache is
// trimmed, which writes its dirty blocks before dropping them: a read never
// returns bytes older than the last change.
//
// Invariants of a tag's tree, kept by insert and remove and checked where
// they matter:
//  - a node holds n <= max keys items; the u32 after the last item is 0 in a
//    leaf and the rightmost child's page in an interior node;
//  - an interior item's key is the last key of its child's subtree, so a
//    descent that takes the first item >= the key lands on the first match;
//  - entries stand in tag order of their keys, equal keys by record number;
//  - a removal keeps every separator equal to its subtree's last key: a leaf
//    left empty leaves its parent (an emptied parent its own), and the
//    freed block goes on the free list (header offsets 36 and 40, each
//    free block's offset 4 naming the next), which new blocks come from
//    before the end of the file.
// Every page number, count and length read from the file is checked before
// use; a file that fails a check is reported, never followed.
//
// Where each part lives: cache.cc (reads, writes, the cache, flush),
// free_list.cc (where new blocks come from, where freed ones go), tree.cc
// (search and insertion), remove.cc, cursor.cc, bulk.cc (a tag built from
// sorted entries), walk.cc (whole-tag walks and what a check needs),
// scan.cc (a sound tag's leaves read by several threads),
// header.cc (file header, tag table, tag headers: create and open) and
// mdx.cc (MdxFile's own calls).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbase/index/keys.h"
#include "dbase/index/layout.h"
#include "dbase/index/mdx.h"
#include "dbase/util/bytes.h"
#include "dbase/util/file.h"
#include "dbase/util/status.h"

namespace dbase {
namespace mdx {

struct alignas(64) Block {  // the data on whole cache lines
  std::array<uint8_t, kBlockBytes> data{};
  uint32_t page = 0;
  bool dirty = false;  // listed in Impl::dirty_blocks
};

// The block cache's slots, by block index. A slot for every block of the
// file, made at open, was written whole by every open however few blocks it
// then read (8 bytes a 1 KiB block: 3.2 MB, some 800 page faults, for an
// index of 400 MB, most of what a one-record change cost there), so slots
// come in chunks, each made when a block in it is first cached.
class BlockSlots {
 public:
  size_t size() const { return size_; }
  // Slots past `n` are dropped, with the blocks they hold.
  void resize(size_t n) {
    const size_t chunks = (n + kChunk - 1) / kChunk;
    if (chunks < chunks_.size()) chunks_.resize(chunks);
    if (n < size_ && n % kChunk != 0 && chunks_.size() == chunks && chunks_.back())
      for (size_t i = n % kChunk; i < kChunk; ++i) (*chunks_.back())[i].reset();
    if (chunks > chunks_.size()) chunks_.resize(chunks);
    size_ = n;
  }
  // The block cached at `index`, or nullptr. It makes nothing, so threads
  // that share a scan may look up at once; operator[] may make a chunk.
  Block* find(size_t index) const {
    if (index / kChunk >= chunks_.size()) return nullptr;
    const auto& chunk = chunks_[index / kChunk];
    return chunk ? (*chunk)[index % kChunk].get() : nullptr;
  }
  // The slot itself, its chunk made when there is none.
  std::unique_ptr<Block>& operator[](size_t index) {
    auto& chunk = chunks_[index / kChunk];
    if (!chunk) chunk = std::make_unique<Chunk>();
    return (*chunk)[index % kChunk];
  }
  // Calls f on every slot of the chunks made so far.
  template <class F>
  void each(F&& f) {
    for (auto& chunk : chunks_)
      if (chunk)
        for (auto& slot : *chunk) f(slot);
  }

 private:
  static constexpr size_t kChunk = 512;
  using Chunk = std::array<std::unique_ptr<Block>, kChunk>;
  std::vector<std::unique_ptr<Chunk>> chunks_;
  size_t size_ = 0;
};

struct Tag {
  TagDef def;
  uint32_t header_page = 0;
  std::array<uint8_t, kBlockBytes> header{};  // the tag header block
  bool header_dirty = false;
  uint32_t root = 0;
  size_t item_len = 0;
  size_t max_keys = 0;
};

}  // namespace mdx

// The index room's files name the layout's constants as one file once did.
using namespace mdx;

struct MdxFile::Impl {
  File file;  // its path names the index in every message
  std::function<Status()> before_write;  // see set_before_write
  std::array<uint8_t, kHeaderBytes> header{};
  bool header_dirty = false;
  bool keys_added = false;  // since the last flush: the update date is due
  std::vector<Tag> tags;

  // Block cache, indexed by page / kPagesPerBlock. Blocks never move while
  // cached, so a Block* stays good until the next trim, which runs only at
  // the start of a public operation and never during a walk.
  mdx::BlockSlots cache;
  // Blocks dropped from the cache, kept for the next ones read or made: a
  // walk through an index larger than the cache fills it again and again,
  // and fresh memory each time cost more than the reads.
  std::vector<std::unique_ptr<Block>> spare;
  // The block indexes of the tag headers, where no node may live: a few,
  // in order.
  std::vector<uint32_t> tag_header_blocks;
  bool is_tag_header(size_t index) const {
    return std::binary_search(tag_header_blocks.begin(), tag_header_blocks.end(), index);
  }
  size_t cached = 0;
  std::vector<uint32_t> dirty_blocks;  // block indexes, each once
  uint32_t end_page = 0;  // the next block is allocated here
  int walking = 0;
  uint64_t generation = 1;  // counts changes of any tree: cursors taken before are stale
  size_t cache_limit = kCacheLimit;

  struct Step {
    Block* node;
    size_t child;  // index of the child taken, count(node) for the rightmost
  };
  std::vector<Step> descent;    // root to the parent of the current node
  std::vector<uint8_t> scratch; // a full node plus one item, while splitting
  std::vector<uint8_t> io;      // a run of blocks on their way to the disk

  // ---- Messages
  Status fail(const std::string& what) const { return Status::error(file.path() + ": " + what); }
  Status fail_tag(const Tag& t, const std::string& what) const {
    return fail("tag " + t.def.name + ": " + what);
  }

  // ---- Raw input and output (cache.cc)
  Status read_at(uint64_t offset, uint8_t* buf, size_t len) const {
    return file.read_at(offset, std::span<char>(reinterpret_cast<char*>(buf), len));
  }
  Status write_at(uint64_t offset, const uint8_t* buf, size_t len);

  // ---- Block cache (cache.cc)
  bool node_page_ok(uint32_t page) const {
    return page % kPagesPerBlock == 0 && page >= kHeaderPages && page < end_page &&
           end_page - page >= kPagesPerBlock && !is_tag_header(page / kPagesPerBlock);
  }

  // The lookups below are on every step of every search, so they return
  // the block, or nullptr with the reason left in `failure`.
  Status failure;
  Status take_failure() { return std::exchange(failure, Status()); }

  // The block at `page`, which node_page_ok has accepted.
  Block* fetch(uint32_t page) {
    if (Block* b = cache.find(page / kPagesPerBlock)) return b;
    return read_block(page);
  }
  // A read of the block after the one read last is a walk over blocks laid
  // down in order (as a rebuild lays a tag's leaves): it reads on ahead, up
  // to kReadAhead blocks in one call. Other reads take their block alone,
  // so that a search costs no more than it reads.
  size_t last_read = SIZE_MAX;
  std::vector<uint8_t> ahead;
  std::unique_ptr<Block> new_block(uint32_t page, bool zeroed);
  [[gnu::noinline]] Block* read_block(uint32_t page);

  // A node of tag `t`: the page is checked, and so is its key count.
  Block* node(const Tag& t, uint32_t page) {
    if (!node_page_ok(page)) return bad_node_page(t, page);
    Block* b = fetch(page);
    if (!b) return nullptr;
    // A search touches lines all over the block, each waiting for the one
    // before: asking for the whole block at once overlaps those misses.
    const uint8_t* d = b->data.data();
    for (size_t off = 0; off < kBlockBytes; off += 64) __builtin_prefetch(d + off);
    uint32_t n = get_u32(d + kNodeCount);
    if (n > t.max_keys) return too_many_keys(t, page, n);
    return b;
  }
  [[gnu::noinline, gnu::cold]] Block* bad_node_page(const Tag& t, uint32_t page);
  [[gnu::noinline, gnu::cold]] Block* too_many_keys(const Tag& t, uint32_t page, uint32_t n);

  void mark_dirty(Block* b) {
    if (b->dirty) return;
    b->dirty = true;
    dirty_blocks.push_back(b->page / kPagesPerBlock);
  }
  Status write_dirty_blocks();
  // Keeps the cache bounded: past the limit, writes dirty blocks and drops all.
  Status trim() {
    if (walking > 0 || cached <= cache_limit) return Status();
    return drop_all();
  }
  Status drop_all();
  Status flush();

  // ---- Where blocks come from and go to (free_list.cc)
  Block* allocate(Tag& t, uint32_t source);
  bool room_for(size_t blocks) const {
    return uint64_t{end_page} + uint64_t{blocks} * kPagesPerBlock <= UINT32_MAX;
  }
  void free_block(Tag& t, uint32_t page);
  uint32_t reuse_block(const Tag& t, uint32_t splitting);

  // ---- Node access. REQUIRES: the block came from node() for this tag.
  static uint32_t count(const Block* b) { return get_u32(b->data.data() + kNodeCount); }
  static uint8_t* item(const Tag& t, Block* b, size_t i) {
    return b->data.data() + kNodeItems + i * t.item_len;
  }
  static uint32_t item_ptr(const Tag& t, Block* b, size_t i) { return get_u32(item(t, b, i)); }
  static const uint8_t* item_key(const Tag& t, Block* b, size_t i) { return item(t, b, i) + 4; }
  static uint32_t tail(const Tag& t, Block* b) { return get_u32(item(t, b, count(b))); }
  static bool is_leaf(const Tag& t, Block* b) { return tail(t, b) == 0; }
  // Child i of an interior node: in item i, or after the last item for i == n.
  static uint32_t child(const Tag& t, Block* b, size_t i) {
    return i < count(b) ? item_ptr(t, b, i) : tail(t, b);
  }

  // <0, 0, >0 as a stands before, with or after b in tag order.
  // Byte order of the first 8 bytes of two character keys, as one integer
  // comparison: most keys in a node differ there, and a call to memcmp per
  // probe of a binary search costs more than the probe.
  static int cmp_chars(const uint8_t* a, const uint8_t* b, size_t len) {
    if (len >= 8) {
      uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
      a += 8;
      b += 8;
      len -= 8;
    }
    return len == 0 ? 0 : std::memcmp(a, b, len);
  }
  static int cmp(const Tag& t, const uint8_t* a, const uint8_t* b, size_t len) {
    // Character keys are the common case: compared here without the call.
    int c = t.def.type != KeyType::Character ? compare_keys(t.def.type, a, b, len)
                                             : cmp_chars(a, b, len);
    if (t.def.descending) return (c < 0) - (c > 0);
    return c;
  }

  // First item whose key is at or after `key` (compared over len bytes).
  static size_t lower_bound(const Tag& t, Block* b, const uint8_t* key, size_t len) {
    size_t lo = 0, hi = count(b);
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (cmp(t, item_key(t, b, mid), key, len) < 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  // First item from `lo` on whose key is after `key`.
  static size_t upper_bound(const Tag& t, Block* b, size_t lo, const uint8_t* key) {
    size_t hi = count(b);
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (cmp(t, item_key(t, b, mid), key, t.def.key_len) <= 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // ---- Search (tree.cc)
  Status too_deep(const Tag& t) const;
  // A node met again on the way down from the root: the file's pointers run
  // in a cycle, and a change made below would change a node above as well.
  bool on_the_way_down(uint32_t page) const {
    return std::any_of(descent.begin(), descent.end(),
                       [page](const Step& s) { return s.node->page == page; });
  }
  Status reached_twice(const Tag& t, uint32_t page) const;
  Status find_first(const Tag& t, const uint8_t* key, size_t len, Block** leaf, size_t* index);

  // ---- Insertion (tree.cc)
  Status last_recno(const Tag& t, uint32_t page, size_t depth, uint32_t* out);
  Status insert_child(const Tag& t, Block* b, const uint8_t* key, uint32_t recno, size_t depth,
                      size_t* out);
  static size_t leaf_position(const Tag& t, Block* b, const uint8_t* key, uint32_t recno);
  void insert_in_place(const Tag& t, Block* b, size_t pos, const uint8_t* it, bool interior,
                       uint32_t right);
  void combine(const Tag& t, Block* b, size_t pos, const uint8_t* it, bool interior, uint32_t right);
  void store(const Tag& t, Block* b, const uint8_t* items, size_t n, uint32_t last);
  void note_key_added(Tag& t);
  Status insert(Tag& t, const uint8_t* key, uint32_t recno);

  // ---- Cursors (cursor.cc)
  using Cursor = MdxFile::Cursor;
  void set_entry(const Tag& t, Cursor* c);
  void set_entry(const Tag& t, Cursor* c, Block* leaf);
  Status descend_edge(const Tag& t, uint32_t page, bool leftmost, Cursor* c);
  Status next_leaf(const Tag& t, Cursor* c, bool forward, bool* found);
  Status edge(const Tag& t, Cursor* c, bool first, bool* found);
  Status place(const Tag& t, Cursor* c, Block* leaf, size_t index, bool* found);
  Status descend_to(const Tag& t, const uint8_t* key, uint32_t recno, Block** leaf, size_t* index);
  bool at(const Tag& t, const Cursor* c, const uint8_t* key, uint32_t recno) const;
  Status position(const Tag& t, Cursor* c, const uint8_t* key, size_t len, uint32_t recno,
                  bool* found);
  void let_go(const Tag& t, uint32_t page);
  Status step_on(const Tag& t, Cursor* c, bool forward, bool* found);
  Status step(const Tag& t, Cursor* c, bool forward, bool* found);

  // ---- Removal (remove.cc)
  void propagate_last(const Tag& t, const Cursor& c, size_t level, const uint8_t* key);
  const uint8_t* items_without(const Tag& t, Block* b, size_t skip);
  Status edge_leaf(const Tag& t, bool first, uint32_t* page);
  Status unlink_empty(Tag& t, const Cursor& c, size_t level);
  Cursor removal;  // the path of the entry being removed, kept for its storage
  Status remove(Tag& t, const uint8_t* key, uint32_t recno, bool* removed);

  // ---- Bulk build (bulk.cc)
  Status build(Tag& t, const MdxFile::SortedEntries& entries);

  // ---- Whole-tag walks and what a check needs (walk.cc)
  Status tree_pages(const Tag& t, std::vector<uint32_t>* pages, std::string* fault);
  bool scan_leaves(const Tag& t, unsigned threads, LeafVisitor& visit, std::vector<uint32_t>* pages,
                   std::string* fault);  // scan.cc
  Status free_pages(std::vector<uint32_t>* pages);
  Status walk(const Tag& t, const std::function<void(std::span<const uint8_t>, uint32_t)>& visit);

  // ---- Opening and what a check needs of the tag table (header.cc)
  Status load();
  Status load_tag(size_t slot);
  void tag_table_faults(std::vector<std::string>* faults) const;
};

}  // namespace dbase
