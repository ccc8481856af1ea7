// dbase/index/mdx.h: the production index file (.MDX): up to 47 tags, each a B-tree
// of (key, record number) in 1024-byte blocks. MdxFile owns the open file and
// a cache of its blocks; changed blocks and headers reach the disk by flush()
// or close() (changed blocks earlier too, when an oversized cache is
// trimmed), and nothing read is ever staler than what was written. A file
// that does not hold together is reported through Status, never trusted: no
// page number, count or length read from it is used before it is checked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/util/file.h"
#include "dbase/index/keys.h"
#include "dbase/util/status.h"

namespace dbase {

constexpr int kMaxTags = 47;        // tag-table entries that fit in pages 0-3
constexpr int kMaxTagNameLen = 10;  // an 11-byte field, NUL included

// The one rule for a tag's name as the index holds it: 1 to 10 characters,
// upper-case ASCII letters, digits and '_', a letter first.
bool valid_tag_name(std::string_view name);

struct TagDef {
  std::string name;        // upper case, 1 to 10 characters
  std::string expression;  // key expression text, at most 220 characters
  std::string filter;      // filter text, at most 220 characters; empty for none
  KeyType type = KeyType::Character;
  int key_len = 0;         // Character 1..100, Numeric 12, Date 8
  bool unique = false;
  bool descending = false;
  bool bare_field = false; // the key expression is one bare column name
};

class MdxFile {
 public:
  // Writes a fresh index for the table `table_name` (base name, upper case)
  // holding `tags`, with no keys. Fails if the file exists. It joins the
  // guard `made` when one is given; on failure nothing is left at
  // `host_path` once that guard (or the create's own) ends.
  static std::unique_ptr<MdxFile> create(const std::string& host_path,
                                         std::string_view table_name,
                                         std::span<const TagDef> tags, Status* status,
                                         NewFiles* made = nullptr);
  // Opens an existing index after checking its header, tag table, tag
  // headers and root nodes. A file that cannot be opened for writing is
  // opened read-only: searches work, and flush() fails if anything changed.
  static std::unique_ptr<MdxFile> open(const std::string& host_path, Status* status);
  // The same on a file already open (its overlay, if any, kept: a batch
  // that holds its changes in memory, dbase/util/overlay.h).
  static std::unique_ptr<MdxFile> open(File file, Status* status);

  // The tag definitions a file still holds when it cannot be opened (its
  // trees damaged): the tags whose names, key types and expressions can be
  // read. Each tag left out is named in `lost`. Fails only when the file
  // header itself cannot be read. The key length is as the file says it;
  // a rebuild sizes keys by the expressions.
  static Status read_definitions(const std::string& host_path, std::vector<TagDef>* defs,
                                 std::vector<std::string>* lost);

  ~MdxFile();  // closes the file without writing: call close() first
  MdxFile(const MdxFile&) = delete;
  MdxFile& operator=(const MdxFile&) = delete;

  const std::string& path() const;
  bool writable() const;
  const File& file() const;  // for the table's locks
  File& file();  // for a journalled batch (dbase/table/journal.h)
  size_t tag_count() const;
  const TagDef& tag(size_t i) const;
  // The tag whose name matches `name` on its first 10 characters, without
  // regard to case; -1 when there is none.
  int find_tag(std::string_view name) const;

  // Adds `recno` under `key` (exactly tag(i).key_len bytes). Equal keys stand
  // in record-number order. A unique tag that holds the key already keeps its
  // entry and adds nothing (still ok).
  Status insert(size_t tag, std::span<const uint8_t> key, uint32_t recno);

  // The record number of the first entry, in tag order, whose key matches:
  // character keys compare over the length of `key`, which may be shorter
  // than the key length (never longer); numeric and date keys are whole.
  // 0 when nothing matches. Descends the tree; never scans. `status` (may
  // be null) says whether the tree could be searched.
  uint32_t seek(size_t tag, std::span<const uint8_t> key, Status* status);

  // Visits every entry of a tag in tag order; `key` lives until `visit`
  // returns, and `visit` must not change the index. Fails on a damaged tree
  // (a node reached twice, leaves at different depths), possibly after
  // visiting part of it.
  Status walk(size_t tag,
              const std::function<void(std::span<const uint8_t> key, uint32_t recno)>& visit);

  // Takes the entry (key, recno) out of the tag; *removed (may be null) says
  // whether it was there. Separators above a leaf that lost its last key
  // take the leaf's new last key; a leaf left empty leaves its parent (an
  // emptied parent its own) and its block goes on the free list.
  Status remove(size_t tag, std::span<const uint8_t> key, uint32_t recno, bool* removed);

  // Entries in tag order, as a bulk build takes them.
  class SortedEntries {
   public:
    virtual ~SortedEntries() = default;
    virtual size_t size() const = 0;
    virtual const uint8_t* key(size_t i) const = 0;  // key_len bytes
    virtual uint32_t recno(size_t i) const = 0;
  };
  // Fills an empty tag bottom-up from entries already in tag order (a
  // unique tag's keys distinct): leaves filled evenly, then each level
  // above them, written out as they fill. The tag's old root block becomes
  // its first leaf; the other leaves take fresh pages at the end of the
  // file, laid out by several threads when there are many. `entries` must
  // outlive the call only, and is read from those threads at once.
  Status build(size_t tag, const SortedEntries& entries);

  // A place in a tag's order: on an entry, or past either end. Its path
  // stays good while the tree is unchanged; after any change a move first
  // finds its entry (key, recno) again.
  struct Cursor {
    size_t tag = 0;
    uint64_t generation = 0;
    std::vector<uint32_t> pages;  // root to leaf
    std::vector<uint32_t> slots;  // child taken in each interior node; the entry in the leaf
    bool on_entry = false;
    std::vector<uint8_t> key;     // the entry's key and record number
    uint32_t recno = 0;
  };
  // First or last entry of the tag; *found false (cursor off) when empty.
  Status first(Cursor* c, size_t tag, bool* found);
  Status last(Cursor* c, size_t tag, bool* found);
  // The first entry at or after `key` (character keys compared over the
  // key's own length) and, among equal keys, at or after `recno` (0: the
  // first of them). *found false when no entry comes after.
  Status position(Cursor* c, size_t tag, std::span<const uint8_t> key, uint32_t recno, bool* found);
  // The entry after (forward) or before the cursor's; *found false at
  // either end, the cursor then off.
  Status step(Cursor* c, bool forward, bool* found);
  // The record numbers of up to `n` entries after the cursor's (before it
  // when !forward), appended to *recnos in the order a walk meets them, so
  // that a walk can read their records ahead of its steps. The cursor stays
  // where it is; the leaves passed stay cached for the walk's own steps,
  // which let go of them as they pass.
  Status ahead(const Cursor& c, bool forward, size_t n, std::vector<uint32_t>* recnos);

  // Every entry of a sound tag, its leaves read by up to `threads` threads
  // at once (for d4check and a reindex's counts, which need them all).
  // start() is told how many entries there are; leaf() is given each
  // leaf's n items, item_len bytes apart (the record number, u32
  // little-endian, then the key), the first of them entry `at` in tag
  // order, from several threads at once. With `pages`, gives what
  // tree_pages gives. Returns false, having reported nothing, when the
  // tree is not sound (whatever walk or tree_pages would report), when a
  // read fails, or when a call of the visitor gave up: the caller then
  // walks the tag instead, which names what is wrong.
  class LeafVisitor {
   public:
    virtual ~LeafVisitor() = default;
    virtual bool start(size_t entries) = 0;  // false: give up
    virtual bool leaf(size_t at, const uint8_t* items, size_t n, size_t item_len) = 0;  // false: give up
  };
  bool scan_leaves(size_t tag, unsigned threads, LeafVisitor& visit, std::vector<uint32_t>* pages = nullptr,
                   std::string* fault = nullptr);

  // What d4check needs of a tag's tree: every block it uses, and whether
  // each interior separator bounds its child (the first fault, if any).
  Status tree_pages(size_t tag, std::vector<uint32_t>* pages, std::string* fault);
  // Pages in the file, as its size and header give them; tag header pages.
  uint32_t file_pages() const;
  Status free_pages(std::vector<uint32_t>* pages);  // the free list, in its order
  uint32_t tag_header_page(size_t tag) const;
  // What d4check needs of the tag table: a line for each fault in it, which
  // opening lets pass because the tags can still be read: a name that is
  // not a tag name, two tags one name, and links (bytes 16-18) that do not
  // make a binary search tree of the names (the first fault in them), by
  // which dBASE finds a tag.
  void tag_table_faults(std::vector<std::string>* faults) const;

  // Blocks kept in memory (40960 unless set). Past it, the next insert, seek
  // or walk first writes the changed blocks and drops them all.
  void set_cache_limit(size_t blocks);

  // Called on the calling thread just before each write to the index file
  // once set (a create writes its fresh file before it can be): before each
  // run of changed blocks, whenever they go out (flush, release, close, a
  // build's levels, a trim of an oversized cache at the start of a call that
  // reads a tree), before each tag header and the file header a flush
  // writes, and once before build() writes its leaves, which its threads
  // then write without asking again. When it fails, that write is not made
  // and the call fails with its status. The table sets it to write its
  // pending records first, so that the index never names a record the data
  // file lacks.
  void set_before_write(std::function<Status()> hook);

  // Bytes 48-87 of the file header, which other readers leave alone: what the
  // table keeps there of the data file the index was last in step with
  // (FORMAT.md 3.1); all zero when nothing is kept there (an index another
  // program wrote, or one written before we kept it).
  static constexpr size_t kDataStampBytes = 40;
  using DataStamp = std::array<uint8_t, kDataStampBytes>;
  DataStamp data_stamp() const;
  // Keeps `stamp` there, in the file at once.
  Status set_data_stamp(const DataStamp& stamp);

  Status flush();  // writes every changed block and the headers
  Status release();  // flush, then drops every cached block (before work that needs the memory)
  Status close();  // flush, then close the file
  void start_writeback();  // File::start_writeback of the index file
  // Gives the file the name `to`, which must not exist (File::move_to).
  Status move_to(const std::string& to);

 private:
  Status edge(Cursor* c, size_t tag, bool first, bool* found);
  Status entry_call(size_t tag, std::span<const uint8_t> key);
  struct Impl;
  explicit MdxFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dbase
