// dbase/index/mdx.cc: the production index file. The file header (pages 0-3) and
// every tag header block are held in memory from open to close; B-tree nodes
// pass through a block cache indexed by page number. Changed bytes reach the
// disk at flush(), or earlier when an oversized cache is trimmed, which
// writes its dirty blocks before dropping them: a read never returns bytes
// older than the last change.
//
// Invariants of a tag's tree, kept by insert and checked where they matter:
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
#include "dbase/index/mdx.h"
#include "dbase/util/bytes.h"
#include "dbase/util/file.h"
#include "dbase/util/parallel.h"
#include "dos/ascii.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

namespace dbase {
namespace {

// ---- Units
constexpr uint32_t kPageBytes = 512;  // every stored pointer counts these
constexpr uint32_t kBlockBytes = 1024;
constexpr uint32_t kPagesPerBlock = kBlockBytes / kPageBytes;
constexpr uint32_t kHeaderPages = 4;  // file header and tag table
constexpr size_t kHeaderBytes = kHeaderPages * kPageBytes;

// ---- File header (pages 0-3, bytes 0-543)
constexpr size_t kHdrVersion = 0;
constexpr size_t kHdrCreated = 1;  // YY MM DD, YY = year - 1900
constexpr size_t kHdrTableName = 4;
constexpr size_t kTableNameField = 16;  // NUL-padded
constexpr size_t kHdrPagesPerBlock = 20;  // u16
constexpr size_t kHdrBlockBytes = 22;     // u16
constexpr size_t kHdrProduction = 24;
constexpr size_t kHdrSlots = 25;
constexpr size_t kHdrEntryLen = 26;
constexpr size_t kHdrTagsInUse = 28;  // u16
constexpr size_t kHdrTagsPlusOne = 30;
constexpr size_t kHdrConstant31 = 31;
constexpr size_t kHdrFilePages = 32;  // u32, pages in the file
constexpr size_t kHdrUpdated = 44;    // YY MM DD
constexpr size_t kHdrMarker529 = 529;

constexpr uint8_t kVersion = 0x02;
constexpr uint8_t kSlotCount = 48;  // the header says 48; only 47 entries fit
constexpr uint8_t kConstant1B = 0x1B;
constexpr uint8_t kMarker529 = 0x01;  // found in dBASE-made files; copied as is

// ---- Tag table (bytes 544-2047): one 32-byte entry per tag
constexpr size_t kTagTable = 544;
constexpr size_t kEntryLen = 32;
constexpr size_t kEntHeaderPage = 0;  // u32
constexpr size_t kEntName = 4;
constexpr size_t kEntNameField = 11;  // 10 characters and a NUL
constexpr size_t kEntKeyFormat = 15;
constexpr size_t kEntLess = 16;     // thread: slot of the left child (1-based)
constexpr size_t kEntGreater = 17;  // thread: slot of the right child
constexpr size_t kEntParent = 18;   // thread: slot of the parent
constexpr size_t kEntReserved19 = 19;
constexpr size_t kEntKeyType = 20;
constexpr uint8_t kKeyFormatField = 0x10;
constexpr uint8_t kReserved19Value = 0x02;
static_assert(kTagTable + kMaxTags * kEntryLen == kHeaderBytes);

// ---- Tag header block
constexpr size_t kThRoot = 0;       // u32
constexpr size_t kThNodePages = 4;  // u32, pages held by the tag's nodes
constexpr size_t kThFlags = 8;
constexpr size_t kThKeyType = 9;
constexpr size_t kThConstant11 = 11;
constexpr size_t kThKeyLen = 12;         // u16
constexpr size_t kThMaxKeys = 14;        // u16
constexpr size_t kThSecondaryType = 16;  // u16
constexpr size_t kThItemLen = 18;        // u16
constexpr size_t kThChangeCounter = 20;
constexpr size_t kThUnique = 23;
constexpr size_t kThExpression = 24;
constexpr size_t kThFilterFlag = 245;
constexpr size_t kThHasKeys = 246;
constexpr size_t kThFirstLeaf = 248;  // u32
constexpr size_t kThLastLeaf = 252;   // u32
constexpr size_t kThCreated = 257;    // YY MM DD
constexpr size_t kThBareField = 480;
constexpr size_t kThFilter = 762;
constexpr size_t kExprField = 221;  // expression and filter areas, NUL included
constexpr size_t kMaxExprLen = kExprField - 1;

constexpr uint8_t kFlagBase = 0x10;
constexpr uint8_t kFlagDescending = 0x08;
constexpr uint8_t kFlagUnique = 0x40;

// ---- B-tree node (one block)
constexpr size_t kNodeCount = 0;      // u32
constexpr size_t kNodeSource = 4;     // u32, the page this block split from; never read
constexpr size_t kNodeItems = 8;
constexpr size_t kNodeOverhead = 12;  // count, word at 4, pointer after the last item
constexpr size_t kMaxItemLen = (4 + kMaxCharKeyLen + 3) / 4 * 4;

// Limits of this engine.
constexpr size_t kMaxDepth = 32;       // 9 keys a node at the least: deeper means a damaged file
constexpr size_t kCacheLimit = 40960;  // default cached blocks (40 MB) before a trim
constexpr size_t kWriteRun = 64;       // blocks gathered into one write
constexpr size_t kReadAhead = 16;      // blocks read at once by a walk


size_t item_len_for(size_t key_len) { return (4 + key_len + 3) / 4 * 4; }
size_t max_keys_for(size_t item_len) { return (kBlockBytes - kNodeOverhead) / item_len; }

bool key_len_fits(KeyType type, size_t len) {
  switch (type) {
    case KeyType::Character: return len >= 1 && len <= static_cast<size_t>(kMaxCharKeyLen);
    case KeyType::Numeric: return len == kNumericKeyLen;
    case KeyType::Date: return len == kDateKeyLen;
  }
  return false;
}

bool valid_key_type(uint8_t c) { return c == 'C' || c == 'N' || c == 'D'; }


struct alignas(64) Block {  // the data on whole cache lines
  std::array<uint8_t, kBlockBytes> data{};
  uint32_t page = 0;
  bool dirty = false;  // listed in Impl::dirty_blocks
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

}  // namespace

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
  std::vector<std::unique_ptr<Block>> cache;
  // Blocks dropped from the cache, kept for the next ones read or made: a
  // walk through an index larger than the cache fills it again and again,
  // and fresh memory each time cost more than the reads.
  std::vector<std::unique_ptr<Block>> spare;
  std::vector<uint8_t> is_tag_header;  // by block index: no node may live there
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

  // ---- Raw input and output
  Status read_at(uint64_t offset, uint8_t* buf, size_t len) const {
    return file.read_at(offset, std::span<char>(reinterpret_cast<char*>(buf), len));
  }
  Status write_at(uint64_t offset, const uint8_t* buf, size_t len) {
    if (!file.writable()) return fail("opened read-only; cannot write");
    if (before_write)
      if (Status s = before_write(); !s) return s;
    return file.write_at(offset, std::span<const char>(reinterpret_cast<const char*>(buf), len));
  }

  // ---- Block cache
  bool node_page_ok(uint32_t page) const {
    return page % kPagesPerBlock == 0 && page >= kHeaderPages && page < end_page &&
           end_page - page >= kPagesPerBlock && !is_tag_header[page / kPagesPerBlock];
  }

  // The lookups below are on every step of every search, so they return
  // the block, or nullptr with the reason left in `failure`.
  Status failure;
  Status take_failure() { return std::exchange(failure, Status()); }

  // The block at `page`, which node_page_ok has accepted.
  Block* fetch(uint32_t page) {
    if (Block* b = cache[page / kPagesPerBlock].get()) return b;
    return read_block(page);
  }
  // A read of the block after the one read last is a walk over blocks laid
  // down in order (as a rebuild lays a tag's leaves): it reads on ahead, up
  // to kReadAhead blocks in one call. Other reads take their block alone,
  // so that a search costs no more than it reads.
  size_t last_read = SIZE_MAX;
  std::vector<uint8_t> ahead;
  // A block for `page`, from the spares when there are any; its data is
  // zero when `zeroed`, else whatever it held.
  std::unique_ptr<Block> new_block(uint32_t page, bool zeroed) {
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
  [[gnu::noinline]] Block* read_block(uint32_t page) {
    size_t first = page / kPagesPerBlock;
    size_t run = 1;
    if (first == last_read + 1)
      while (run < kReadAhead && first + run < end_page / kPagesPerBlock && !cache[first + run] &&
             !is_tag_header[first + run])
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
  [[gnu::noinline, gnu::cold]] Block* bad_node_page(const Tag& t, uint32_t page) {
    failure = fail_tag(t, "bad node page " + std::to_string(page));
    return nullptr;
  }
  [[gnu::noinline, gnu::cold]] Block* too_many_keys(const Tag& t, uint32_t page, uint32_t n) {
    failure = fail_tag(t, "node at page " + std::to_string(page) + " holds " + std::to_string(n) +
                              " keys, more than " + std::to_string(t.max_keys));
    return nullptr;
  }

  // A new zeroed block at the end of the file, counted in the file header
  // and the tag header. REQUIRES: room_for checked the page counter.
  Block* allocate(Tag& t, uint32_t source) {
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
    if (cache.size() <= index) {
      cache.resize(index + 1);
      is_tag_header.resize(index + 1, 0);
    }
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

  bool room_for(size_t blocks) const {
    return uint64_t{end_page} + uint64_t{blocks} * kPagesPerBlock <= UINT32_MAX;
  }

  void mark_dirty(Block* b) {
    if (b->dirty) return;
    b->dirty = true;
    dirty_blocks.push_back(b->page / kPagesPerBlock);
  }

  // Writes every dirty block in page order, adjacent ones in one call.
  Status write_dirty_blocks() {
    std::sort(dirty_blocks.begin(), dirty_blocks.end());
    size_t i = 0;
    while (i < dirty_blocks.size()) {
      size_t first = i;
      io.clear();
      do {
        const Block* b = cache[dirty_blocks[i]].get();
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

  // Keeps the cache bounded: past the limit, writes dirty blocks and drops all.
  Status trim() {
    if (walking > 0 || cached <= cache_limit) return Status();
    return drop_all();
  }
  Status drop_all() {
    Status s = write_dirty_blocks();
    if (!s) return s;
    for (auto& b : cache)
      if (b) {
        if (spare.size() < cache_limit) spare.push_back(std::move(b));
        else b.reset();
      }
    cached = 0;
    return Status();
  }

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

  // ---- Search
  Status too_deep(const Tag& t) const {
    return fail_tag(t, "tree deeper than " + std::to_string(kMaxDepth) + " levels (a cycle?)");
  }

  // A node met again on the way down from the root: the file's pointers run
  // in a cycle, and a change made below would change a node above as well.
  bool on_the_way_down(uint32_t page) const {
    return std::any_of(descent.begin(), descent.end(),
                       [page](const Step& s) { return s.node->page == page; });
  }
  Status reached_twice(const Tag& t, uint32_t page) const {
    return fail_tag(t, "node at page " + std::to_string(page) + " is reached twice");
  }

  // Finds the first entry at or after `key` over `len` bytes: *leaf and
  // *index, or *leaf = nullptr when every entry is before it. The descent
  // path is left in `descent`.
  Status find_first(const Tag& t, const uint8_t* key, size_t len, Block** leaf, size_t* index) {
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

  // ---- Insertion
  // Record number of the last entry under `page`; 0 for an empty leaf.
  Status last_recno(const Tag& t, uint32_t page, size_t depth, uint32_t* out) {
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
  Status insert_child(const Tag& t, Block* b, const uint8_t* key, uint32_t recno, size_t depth,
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
  static size_t leaf_position(const Tag& t, Block* b, const uint8_t* key, uint32_t recno) {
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
  void insert_in_place(const Tag& t, Block* b, size_t pos, const uint8_t* it, bool interior,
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
  void combine(const Tag& t, Block* b, size_t pos, const uint8_t* it, bool interior, uint32_t right) {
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
  void store(const Tag& t, Block* b, const uint8_t* items, size_t n, uint32_t last) {
    uint8_t* d = b->data.data();
    put_u32(d + kNodeCount, static_cast<uint32_t>(n));
    std::memcpy(d + kNodeItems, items, n * t.item_len);
    size_t end = kNodeItems + n * t.item_len;
    put_u32(d + end, last);
    std::memset(d + end + 4, 0, kBlockBytes - end - 4);
    mark_dirty(b);
  }

  void note_key_added(Tag& t) {
    uint8_t* h = t.header.data();
    h[kThChangeCounter] = static_cast<uint8_t>(h[kThChangeCounter] + 1);
    h[kThHasKeys] = 1;
    t.header_dirty = true;
    keys_added = true;
  }

  Status insert(Tag& t, const uint8_t* key, uint32_t recno) {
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

  // ---- Cursors
  using Cursor = MdxFile::Cursor;

  void set_entry(const Tag& t, Cursor* c) { set_entry(t, c, fetch(c->pages.back())); }
  void set_entry(const Tag& t, Cursor* c, Block* leaf) {
    size_t i = c->slots.back();
    c->key.assign(item_key(t, leaf, i), item_key(t, leaf, i) + t.def.key_len);
    c->recno = item_ptr(t, leaf, i);
    c->on_entry = true;
    c->generation = generation;
  }

  // From `page` down to its leftmost (or rightmost) leaf, onto the path;
  // the leaf's slot is its first (or last) entry.
  Status descend_edge(const Tag& t, uint32_t page, bool leftmost, Cursor* c) {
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
  Status next_leaf(const Tag& t, Cursor* c, bool forward, bool* found) {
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

  Status edge(const Tag& t, Cursor* c, bool first, bool* found) {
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
  Status place(const Tag& t, Cursor* c, Block* leaf, size_t index, bool* found) {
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
  Status descend_to(const Tag& t, const uint8_t* key, uint32_t recno, Block** leaf, size_t* index) {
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

  bool at(const Tag& t, const Cursor* c, const uint8_t* key, uint32_t recno) const {
    return c->on_entry && c->recno == recno && cmp(t, c->key.data(), key, t.def.key_len) == 0;
  }

  // The first entry at or after (key over len bytes, recno).
  Status position(const Tag& t, Cursor* c, const uint8_t* key, size_t len, uint32_t recno,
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
  void let_go(const Tag& t, uint32_t page) {
    const size_t index = page / kPagesPerBlock;
    if (walking > 0 || page == t.root || index >= cache.size() || !cache[index] || cache[index]->dirty) return;
    spare.push_back(std::move(cache[index]));
    --cached;
  }

  // One entry on from where the cursor's path stands (the path is current).
  Status step_on(const Tag& t, Cursor* c, bool forward, bool* found) {
    // The path was checked when it was taken and the tree has not changed
    // since: its leaf needs no check again, only the cache's copy.
    Block* leaf = cache[c->pages.back() / kPagesPerBlock].get();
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

  Status step(const Tag& t, Cursor* c, bool forward, bool* found) {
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

  // ---- Removal and the free list
  static constexpr size_t kHdrFreeList = 36;  // u32, first free page
  static constexpr size_t kHdrFreeCount = 40; // u32, blocks on the list

  // Puts a block no tree uses any more on the free list.
  void free_block(Tag& t, uint32_t page) {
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

  // A block from the free list, or 0 when it is empty or not to be trusted.
  // The first block of the free list, taken off it and blanked; 0 when the
  // list is empty. `splitting` is the node being split: it, the nodes above
  // it and every tag's root and header are in use, so a list that names one
  // of them is damaged.
  uint32_t reuse_block(const Tag& t, uint32_t splitting) {
    uint32_t page = get_u32(header.data() + kHdrFreeList);
    if (page == 0) return 0;
    bool in_use = page == splitting || page == t.root || on_the_way_down(page) ||
                  (page / kPagesPerBlock < is_tag_header.size() && is_tag_header[page / kPagesPerBlock]);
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

  // The key that now ends the subtree at path level `level` goes into the
  // first separator above it that names that subtree.
  void propagate_last(const Tag& t, const Cursor& c, size_t level, const uint8_t* key) {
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
  const uint8_t* items_without(const Tag& t, Block* b, size_t skip) {
    size_t n = count(b);
    scratch.resize(n * t.item_len + 4);
    const uint8_t* from = item(t, b, 0);
    std::memcpy(scratch.data(), from, skip * t.item_len);
    std::memcpy(scratch.data() + skip * t.item_len, from + (skip + 1) * t.item_len,
                (n - skip - 1) * t.item_len);
    return scratch.data();
  }

  Status edge_leaf(const Tag& t, bool first, uint32_t* page) {
    Cursor c;
    Status s = descend_edge(t, t.root, first, &c);
    if (s) *page = c.pages.back();
    return s;
  }

  // Takes the empty node at path level `level` out of its parent, and so on
  // up while parents empty; a root left with one child gives way to it.
  Status unlink_empty(Tag& t, const Cursor& c, size_t level) {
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

  Cursor removal;  // the path of the entry being removed, kept for its storage

  Status remove(Tag& t, const uint8_t* key, uint32_t recno, bool* removed) {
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

  // ---- Bulk build
  Status build(Tag& t, const MdxFile::SortedEntries& entries) {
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
    auto leaf = [&](size_t j, uint8_t* to) {
      const size_t from = first_of(j), take = first_of(j + 1) - from;
      for (size_t k = 0; k < take; ++k) {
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
    is_tag_header.resize(end_page / kPagesPerBlock, 0);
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

  // ---- What a check needs
  // Every node page of the tree, and the first separator that does not
  // bound its child's keys (keys after the separator before it, at or
  // before its own).
  Status tree_pages(const Tag& t, std::vector<uint32_t>* pages, std::string* fault) {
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

  Status free_pages(std::vector<uint32_t>* pages) {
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

  // ---- Walk
  Status walk(const Tag& t,
              const std::function<void(std::span<const uint8_t>, uint32_t)>& visit) {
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

  // ---- Opening
  Status load();
  Status load_tag(size_t slot);

  Status flush() {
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
};

// Checks the file header and the tag table, then every tag header.
Status MdxFile::Impl::load() {
  uint64_t size = 0;
  if (Status s = file.size(&size); !s) return s;
  if (size < kHeaderBytes || size % kPageBytes != 0) {
    return fail("size " + std::to_string(size) + " is not a whole number of 512-byte pages of at least " +
                std::to_string(kHeaderBytes) + " bytes");
  }
  if (size / kPageBytes > UINT32_MAX - kPagesPerBlock) return fail("file too large for an index");
  uint32_t disk_pages = static_cast<uint32_t>(size / kPageBytes);
  Status s = read_at(0, header.data(), kHeaderBytes);
  if (!s) return s;

  const uint8_t* h = header.data();
  if (h[kHdrVersion] != kVersion) {
    return fail("not a dBASE IV index (version byte " + std::to_string(h[kHdrVersion]) + ")");
  }
  uint16_t pages_per_block = get_u16(h + kHdrPagesPerBlock);
  uint16_t block_bytes = get_u16(h + kHdrBlockBytes);
  if (pages_per_block != kPagesPerBlock || block_bytes != kBlockBytes) {
    return fail("block size " + std::to_string(block_bytes) + " bytes (" +
                std::to_string(pages_per_block) + " pages) is not supported; only 1024-byte blocks are");
  }
  if (h[kHdrEntryLen] != kEntryLen) {
    return fail("tag table entries of " + std::to_string(h[kHdrEntryLen]) + " bytes, not 32");
  }
  uint16_t ntags = get_u16(h + kHdrTagsInUse);
  if (ntags > kMaxTags) return fail(std::to_string(ntags) + " tags, more than " + std::to_string(kMaxTags));
  uint32_t counted = get_u32(h + kHdrFilePages);
  if (counted > disk_pages) {
    return fail("header counts " + std::to_string(counted) + " pages but the file holds " +
                std::to_string(disk_pages) + " (truncated?)");
  }
  // Allocation starts after everything on disk, block-aligned.
  end_page = (disk_pages + kPagesPerBlock - 1) / kPagesPerBlock * kPagesPerBlock;
  cache.resize(end_page / kPagesPerBlock);
  is_tag_header.assign(end_page / kPagesPerBlock, 0);

  tags.resize(ntags);
  for (size_t i = 0; i < ntags; ++i) {
    const uint8_t* e = h + kTagTable + i * kEntryLen;
    uint32_t page = get_u32(e + kEntHeaderPage);
    if (page % kPagesPerBlock != 0 || page < kHeaderPages || page > disk_pages - kPagesPerBlock) {
      return fail("tag " + std::to_string(i + 1) + ": bad header page " + std::to_string(page));
    }
    if (is_tag_header[page / kPagesPerBlock]) {
      return fail("tag " + std::to_string(i + 1) + ": header page " + std::to_string(page) + " used twice");
    }
    is_tag_header[page / kPagesPerBlock] = 1;
    tags[i].header_page = page;
  }
  for (size_t i = 0; i < ntags; ++i) {
    s = load_tag(i);
    if (!s) return s;
  }
  return Status();
}

// ---- Reading what a damaged file still says of its tags

Status MdxFile::read_definitions(const std::string& host_path, std::vector<TagDef>* defs,
                                 std::vector<std::string>* lost) {
  defs->clear();
  File file;
  if (Status s = File::open_existing(host_path, &file); !s) return s;
  uint64_t size = 0;
  if (Status s = file.size(&size); !s) return s;
  std::array<uint8_t, kHeaderBytes> h{};
  if (size < kHeaderBytes) return Status::error(host_path + ": too short to hold a tag table");
  if (Status s = file.read_at(0, std::span<char>(reinterpret_cast<char*>(h.data()), h.size())); !s) return s;
  if (h[kHdrVersion] != kVersion) return Status::error(host_path + ": not a dBASE IV index");
  size_t ntags = std::min<size_t>(get_u16(h.data() + kHdrTagsInUse), kMaxTags);
  std::array<uint8_t, kBlockBytes> th{};
  for (size_t i = 0; i < ntags; ++i) {
    const uint8_t* e = h.data() + kTagTable + i * kEntryLen;
    std::string label = "tag " + std::to_string(i + 1);
    const uint8_t* name_end = static_cast<const uint8_t*>(std::memchr(e + kEntName, 0, kEntNameField));
    TagDef d;
    if (name_end != nullptr) d.name.assign(reinterpret_cast<const char*>(e + kEntName), name_end - (e + kEntName));
    if (!valid_tag_name(d.name)) {
      lost->push_back(label + ": its name cannot be read");
      continue;
    }
    uint32_t page = get_u32(e + kEntHeaderPage);
    if (uint64_t{page} * kPageBytes + kBlockBytes > size ||
        !file.read_at(uint64_t{page} * kPageBytes, std::span<char>(reinterpret_cast<char*>(th.data()), th.size()))) {
      lost->push_back("tag " + d.name + ": its header block cannot be read");
      continue;
    }
    auto text = [&](size_t off, std::string* out) {
      const uint8_t* end = static_cast<const uint8_t*>(std::memchr(th.data() + off, 0, kExprField));
      if (end == nullptr) return false;
      out->assign(reinterpret_cast<const char*>(th.data() + off), end - (th.data() + off));
      return true;
    };
    bool ok = valid_key_type(th[kThKeyType]) && text(kThExpression, &d.expression) && !d.expression.empty() &&
              (th[kThFilterFlag] == 0 || text(kThFilter, &d.filter));
    if (!ok) {
      lost->push_back("tag " + d.name + ": its key type or expressions cannot be read");
      continue;
    }
    d.type = static_cast<KeyType>(th[kThKeyType]);
    d.key_len = get_u16(th.data() + kThKeyLen);
    d.unique = (th[kThFlags] & kFlagUnique) != 0 || th[kThUnique] != 0;
    d.descending = (th[kThFlags] & kFlagDescending) != 0;
    d.bare_field = th[kThBareField] == 1;
    bool twice = std::any_of(defs->begin(), defs->end(), [&](const TagDef& o) { return o.name == d.name; });
    if (twice) {
      lost->push_back("tag " + d.name + ": named twice");
      continue;
    }
    defs->push_back(std::move(d));
  }
  return Status();
}

Status MdxFile::Impl::load_tag(size_t slot) {
  Tag& t = tags[slot];
  const uint8_t* e = header.data() + kTagTable + slot * kEntryLen;
  const uint8_t* name_end = static_cast<const uint8_t*>(std::memchr(e + kEntName, 0, kEntNameField));
  std::string label = "tag " + std::to_string(slot + 1);
  if (name_end == nullptr || name_end == e + kEntName) return fail(label + ": bad tag name");
  t.def.name.assign(reinterpret_cast<const char*>(e + kEntName), name_end - (e + kEntName));
  label = "tag " + t.def.name;

  Status s = read_at(uint64_t{t.header_page} * kPageBytes, t.header.data(), kBlockBytes);
  if (!s) return s;
  const uint8_t* th = t.header.data();
  if (!valid_key_type(th[kThKeyType])) return fail(label + ": unknown key type " + std::to_string(th[kThKeyType]));
  t.def.type = static_cast<KeyType>(th[kThKeyType]);
  size_t key_len = get_u16(th + kThKeyLen);
  if (!key_len_fits(t.def.type, key_len)) {
    return fail(label + ": key length " + std::to_string(key_len) + " does not fit key type " +
                std::string(1, static_cast<char>(t.def.type)));
  }
  t.def.key_len = static_cast<int>(key_len);
  t.item_len = get_u16(th + kThItemLen);
  if (t.item_len != item_len_for(key_len)) {
    return fail(label + ": key item length " + std::to_string(t.item_len) + " for key length " +
                std::to_string(key_len));
  }
  t.max_keys = get_u16(th + kThMaxKeys);
  if (t.max_keys < 1 || t.max_keys > max_keys_for(t.item_len)) {
    return fail(label + ": " + std::to_string(t.max_keys) + " keys per node do not fit a block");
  }
  auto text = [&](size_t off, std::string* out) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(th + off, 0, kExprField));
    if (end == nullptr) return false;
    out->assign(reinterpret_cast<const char*>(th + off), end - (th + off));
    return true;
  };
  if (!text(kThExpression, &t.def.expression)) return fail(label + ": key expression not terminated");
  if (th[kThFilterFlag] != 0 && !text(kThFilter, &t.def.filter)) {
    return fail(label + ": filter expression not terminated");
  }
  t.def.unique = (th[kThFlags] & kFlagUnique) != 0 || th[kThUnique] != 0;
  t.def.descending = (th[kThFlags] & kFlagDescending) != 0;
  t.def.bare_field = th[kThBareField] == 1;

  t.root = get_u32(th + kThRoot);
  if (!node(t, t.root)) return take_failure();  // a bad root is reported now, not at first use
  return Status();
}

// ---- Creating

namespace {

Status check_tags(std::span<const TagDef> tags) {
  if (tags.size() > static_cast<size_t>(kMaxTags)) {
    return Status::error(std::to_string(tags.size()) + " tags, more than " + std::to_string(kMaxTags));
  }
  for (size_t i = 0; i < tags.size(); ++i) {
    const TagDef& d = tags[i];
    if (!valid_tag_name(d.name)) return Status::error("invalid tag name '" + d.name + "'");
    for (size_t j = 0; j < i; ++j) {
      if (tags[j].name == d.name) return Status::error("tag name " + d.name + " used twice");
    }
    if (d.type != KeyType::Character && d.type != KeyType::Numeric && d.type != KeyType::Date) {
      return Status::error("tag " + d.name + ": unknown key type");
    }
    if (d.key_len < 0 || !key_len_fits(d.type, static_cast<size_t>(d.key_len))) {
      return Status::error("tag " + d.name + ": key length " + std::to_string(d.key_len) +
                           " does not fit its key type");
    }
    auto text_ok = [](const std::string& s) {
      return s.size() <= kMaxExprLen && s.find('\0') == std::string::npos;
    };
    if (d.expression.empty() || !text_ok(d.expression)) {
      return Status::error("tag " + d.name + ": key expression empty or longer than 220 characters");
    }
    if (!text_ok(d.filter)) return Status::error("tag " + d.name + ": filter longer than 220 characters");
  }
  return Status();
}

// Builds the tag-table threads: a binary search tree over the names in
// slot order, smaller names to the left (byte 16), others to the right.
void write_threads(uint8_t* header, size_t ntags) {
  auto entry = [&](size_t slot) { return header + kTagTable + slot * kEntryLen; };
  for (size_t k = 0; k < ntags; ++k) {
    entry(k)[kEntLess] = entry(k)[kEntGreater] = entry(k)[kEntParent] = 0;
  }
  for (size_t k = 1; k < ntags; ++k) {
    size_t cur = 0;
    for (;;) {
      bool less = std::memcmp(entry(k) + kEntName, entry(cur) + kEntName, kEntNameField) < 0;
      uint8_t& link = entry(cur)[less ? kEntLess : kEntGreater];
      if (link == 0) {
        link = static_cast<uint8_t>(k + 1);
        entry(k)[kEntParent] = static_cast<uint8_t>(cur + 1);
        break;
      }
      cur = link - 1;
    }
  }
}

// The whole fresh file: header and tag table, then per tag its header
// block and an empty root block.
std::vector<uint8_t> fresh_image(std::string_view table_name, std::span<const TagDef> tags) {
  std::vector<uint8_t> img(kHeaderBytes + tags.size() * 2 * kBlockBytes, 0);
  uint8_t* h = img.data();
  h[kHdrVersion] = kVersion;
  put_today(h + kHdrCreated);
  for (size_t i = 0; i < table_name.size(); ++i) h[kHdrTableName + i] = static_cast<uint8_t>(dos::ascii_upper(table_name[i]));
  put_u16(h + kHdrPagesPerBlock, kPagesPerBlock);
  put_u16(h + kHdrBlockBytes, kBlockBytes);
  h[kHdrProduction] = 1;
  h[kHdrSlots] = kSlotCount;
  h[kHdrEntryLen] = kEntryLen;
  put_u16(h + kHdrTagsInUse, static_cast<uint32_t>(tags.size()));
  h[kHdrTagsPlusOne] = static_cast<uint8_t>(tags.size() + 1);
  h[kHdrConstant31] = kConstant1B;
  put_today(h + kHdrUpdated);
  h[kHdrMarker529] = kMarker529;

  uint32_t page = kHeaderPages;
  for (size_t i = 0; i < tags.size(); ++i) {
    const TagDef& d = tags[i];
    uint32_t root = page + kPagesPerBlock;
    uint8_t* e = h + kTagTable + i * kEntryLen;
    put_u32(e + kEntHeaderPage, page);
    std::memcpy(e + kEntName, d.name.data(), d.name.size());
    e[kEntKeyFormat] = kKeyFormatField;
    e[kEntReserved19] = kReserved19Value;
    e[kEntKeyType] = static_cast<uint8_t>(d.type);

    uint8_t* th = img.data() + uint64_t{page} * kPageBytes;
    size_t item_len = item_len_for(static_cast<size_t>(d.key_len));
    put_u32(th + kThRoot, root);
    put_u32(th + kThNodePages, kPagesPerBlock);
    th[kThFlags] = static_cast<uint8_t>(kFlagBase | (d.descending ? kFlagDescending : 0) |
                                        (d.unique ? kFlagUnique : 0));
    th[kThKeyType] = static_cast<uint8_t>(d.type);
    th[kThConstant11] = kConstant1B;
    put_u16(th + kThKeyLen, static_cast<uint32_t>(d.key_len));
    put_u16(th + kThMaxKeys, static_cast<uint32_t>(max_keys_for(item_len)));
    put_u16(th + kThSecondaryType, d.type == KeyType::Date ? 1 : 0);
    put_u16(th + kThItemLen, static_cast<uint32_t>(item_len));
    th[kThChangeCounter] = 1;
    th[kThUnique] = d.unique ? 1 : 0;
    std::memcpy(th + kThExpression, d.expression.data(), d.expression.size());
    th[kThFilterFlag] = d.filter.empty() ? 0 : 1;
    put_u32(th + kThFirstLeaf, root);
    put_u32(th + kThLastLeaf, root);
    put_today(th + kThCreated);
    th[kThBareField] = d.bare_field ? 1 : 0;
    std::memcpy(th + kThFilter, d.filter.data(), d.filter.size());
    page = root + kPagesPerBlock;
  }
  put_u32(h + kHdrFilePages, page);
  write_threads(h, tags.size());
  return img;
}

}  // namespace

MdxFile::MdxFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MdxFile::~MdxFile() = default;

std::unique_ptr<MdxFile> MdxFile::create(const std::string& host_path, std::string_view table_name,
                                         std::span<const TagDef> tags, Status* status, NewFiles* made) {
  auto report = [&](const std::string& why) {
    if (status) *status = Status::error(host_path + ": cannot create: " + why);
    return nullptr;
  };
  if (table_name.empty() || table_name.size() > kTableNameField ||
      table_name.find('\0') != std::string_view::npos) {
    return report("bad table name");
  }
  Status s = check_tags(tags);
  if (!s) return report(s.message());

  auto impl = std::make_unique<Impl>();
  NewFiles own;
  NewFiles& guard = made != nullptr ? *made : own;
  s = guard.create(host_path, &impl->file);
  std::vector<uint8_t> img = fresh_image(table_name, tags);
  if (s) s = impl->write_at(0, img.data(), img.size());
  if (s) s = impl->load();
  if (!s) {
    if (status) *status = s;
    return nullptr;
  }
  own.keep();
  if (status) *status = Status();
  return std::unique_ptr<MdxFile>(new MdxFile(std::move(impl)));
}

std::unique_ptr<MdxFile> MdxFile::open(const std::string& host_path, Status* status) {
  auto impl = std::make_unique<Impl>();
  Status s = File::open_existing(host_path, &impl->file);
  if (s) s = impl->load();
  if (!s) {
    if (status) *status = s;
    return nullptr;
  }
  if (status) *status = Status();
  return std::unique_ptr<MdxFile>(new MdxFile(std::move(impl)));
}

bool valid_tag_name(std::string_view name) {
  if (name.empty() || name.size() > static_cast<size_t>(kMaxTagNameLen)) return false;
  if (name[0] < 'A' || name[0] > 'Z') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || dos::ascii_is_digit(c) || c == '_'; });
}

size_t MdxFile::tag_count() const { return impl_->tags.size(); }
const TagDef& MdxFile::tag(size_t i) const { return impl_->tags.at(i).def; }

int MdxFile::find_tag(std::string_view name) const {
  std::string_view want = name.substr(0, kMaxTagNameLen);
  for (size_t i = 0; i < impl_->tags.size(); ++i) {
    std::string_view have = std::string_view(impl_->tags[i].def.name).substr(0, kMaxTagNameLen);
    if (have.size() == want.size() &&
        dos::ascii_iequal(have, want)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The checks of a call that changes one entry of a tag: an open file, a
// tag of this index, a whole key.
Status MdxFile::entry_call(size_t tag, std::span<const uint8_t> key) {
  Impl& m = *impl_;
  if (!m.file.is_open()) return m.fail("index is closed");
  if (tag >= m.tags.size()) return m.fail("no tag number " + std::to_string(tag));
  Tag& t = m.tags[tag];
  if (key.size() != static_cast<size_t>(t.def.key_len)) {
    return m.fail_tag(t, "key of " + std::to_string(key.size()) + " bytes, the tag's keys have " +
                             std::to_string(t.def.key_len));
  }
  return m.trim();
}

Status MdxFile::insert(size_t tag, std::span<const uint8_t> key, uint32_t recno) {
  Impl& m = *impl_;
  if (recno == 0 && tag < m.tags.size()) return m.fail_tag(m.tags[tag], "record number 0");
  Status s = entry_call(tag, key);
  if (!s) return s;
  ++m.generation;
  return m.insert(m.tags[tag], key.data(), recno);
}

uint32_t MdxFile::seek(size_t tag, std::span<const uint8_t> key, Status* status) {
  Impl& m = *impl_;
  auto done = [&](Status s, uint32_t recno) {
    if (status) *status = std::move(s);
    return recno;
  };
  if (!m.file.is_open()) return done(m.fail("index is closed"), 0);
  if (tag >= m.tags.size()) return done(m.fail("no tag number " + std::to_string(tag)), 0);
  Tag& t = m.tags[tag];
  size_t len = key.size();
  if (t.def.type == KeyType::Character) {
    if (len > static_cast<size_t>(t.def.key_len)) return done(Status(), 0);  // longer than any key
  } else if (len != static_cast<size_t>(t.def.key_len)) {
    return done(m.fail_tag(t, "seek key of " + std::to_string(len) + " bytes"), 0);
  }
  Status s = m.trim();
  if (!s) return done(s, 0);
  Block* leaf = nullptr;
  size_t index = 0;
  s = m.find_first(t, key.data(), len, &leaf, &index);
  if (!s || leaf == nullptr) return done(s, 0);
  if (Impl::cmp(t, Impl::item_key(t, leaf, index), key.data(), len) != 0) return done(Status(), 0);
  return done(Status(), Impl::item_ptr(t, leaf, index));
}

Status MdxFile::walk(size_t tag,
                     const std::function<void(std::span<const uint8_t> key, uint32_t recno)>& visit) {
  Impl& m = *impl_;
  if (!m.file.is_open()) return m.fail("index is closed");
  if (tag >= m.tags.size()) return m.fail("no tag number " + std::to_string(tag));
  Status s = m.trim();
  if (!s) return s;
  ++m.walking;
  s = m.walk(m.tags[tag], visit);
  --m.walking;
  return s;
}

void MdxFile::set_cache_limit(size_t blocks) { impl_->cache_limit = blocks; }

Status MdxFile::release() {
  if (!impl_->file.is_open()) return impl_->fail("index is closed");
  if (Status s = impl_->flush(); !s) return s;
  Status s = impl_->drop_all();
  std::vector<std::unique_ptr<Block>>().swap(impl_->spare);  // the memory goes back
  return s;
}

void MdxFile::set_before_write(std::function<Status()> hook) { impl_->before_write = std::move(hook); }

Status MdxFile::remove(size_t tag, std::span<const uint8_t> key, uint32_t recno, bool* removed) {
  Impl& m = *impl_;
  bool gone = false;
  if (removed) *removed = false;
  Status s = entry_call(tag, key);
  if (!s) return s;
  s = m.remove(m.tags[tag], key.data(), recno, &gone);
  if (gone) ++m.generation;
  if (removed) *removed = gone;
  return s;
}

Status MdxFile::build(size_t tag, const SortedEntries& entries) {
  Impl& m = *impl_;
  if (!m.file.is_open()) return m.fail("index is closed");
  if (tag >= m.tags.size()) return m.fail("no tag number " + std::to_string(tag));
  Status s = m.trim();
  if (!s) return s;
  ++m.generation;
  return m.build(m.tags[tag], entries);
}

Status MdxFile::first(Cursor* c, size_t tag, bool* found) { return edge(c, tag, true, found); }
Status MdxFile::last(Cursor* c, size_t tag, bool* found) { return edge(c, tag, false, found); }

Status MdxFile::edge(Cursor* c, size_t tag, bool first, bool* found) {
  Impl& m = *impl_;
  *found = false;
  if (!m.file.is_open()) return m.fail("index is closed");
  if (tag >= m.tags.size()) return m.fail("no tag number " + std::to_string(tag));
  Status s = m.trim();
  if (!s) return s;
  c->tag = tag;
  return m.edge(m.tags[tag], c, first, found);
}

Status MdxFile::position(Cursor* c, size_t tag, std::span<const uint8_t> key, uint32_t recno,
                         bool* found) {
  Impl& m = *impl_;
  *found = false;
  if (!m.file.is_open()) return m.fail("index is closed");
  if (tag >= m.tags.size()) return m.fail("no tag number " + std::to_string(tag));
  Tag& t = m.tags[tag];
  size_t len = key.size();
  if (t.def.type == KeyType::Character ? len > static_cast<size_t>(t.def.key_len)
                                       : len != static_cast<size_t>(t.def.key_len)) {
    return m.fail_tag(t, "seek key of " + std::to_string(len) + " bytes");
  }
  Status s = m.trim();
  if (!s) return s;
  c->tag = tag;
  return m.position(t, c, key.data(), len, recno, found);
}

Status MdxFile::step(Cursor* c, bool forward, bool* found) {
  Impl& m = *impl_;
  *found = false;
  if (!m.file.is_open()) return m.fail("index is closed");
  if (c->tag >= m.tags.size()) return m.fail("no tag number " + std::to_string(c->tag));
  // A path that is current needs no trim: its blocks stay where they are.
  if (c->generation != m.generation || m.cached > m.cache_limit) {
    Status s = m.trim();
    if (!s) return s;
  }
  return m.step(m.tags[c->tag], c, forward, found);
}

Status MdxFile::tree_pages(size_t tag, std::vector<uint32_t>* pages, std::string* fault) {
  Impl& m = *impl_;
  if (tag >= m.tags.size()) return m.fail("no tag number " + std::to_string(tag));
  Status s = m.trim();
  if (!s) return s;
  ++m.walking;
  s = m.tree_pages(m.tags[tag], pages, fault);
  --m.walking;
  return s;
}

Status MdxFile::free_pages(std::vector<uint32_t>* pages) {
  Status s = impl_->trim();
  if (!s) return s;
  return impl_->free_pages(pages);
}

uint32_t MdxFile::file_pages() const { return get_u32(impl_->header.data() + kHdrFilePages); }
uint32_t MdxFile::tag_header_page(size_t tag) const { return impl_->tags.at(tag).header_page; }

const std::string& MdxFile::path() const { return impl_->file.path(); }

Status MdxFile::move_to(const std::string& to) { return impl_->file.move_to(to); }

void MdxFile::start_writeback() { impl_->file.start_writeback(); }

Status MdxFile::flush() {
  if (!impl_->file.is_open()) return impl_->fail("index is closed");
  return impl_->flush();
}

Status MdxFile::close() {
  Impl& m = *impl_;
  if (!m.file.is_open()) return Status();
  Status s = m.flush();
  if (Status closed = m.file.close(); !closed && s) s = closed;
  return s;
}

}  // namespace dbase
