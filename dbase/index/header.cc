// dbase/index/header.cc: the index file's own bytes outside the trees: the file
// header and the tag table (pages 0-3) and each tag's header block, written
// for a fresh file (create) and checked when a file is opened (load), and
// what a damaged file still says of its tags (read_definitions).
#include "dbase/index/mdx_impl.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "dbase/util/report.h"
#include "dos/ascii.h"

namespace dbase {

// Checks the file header and the tag table, then every tag header.
Status MdxFile::Impl::load() {
  uint64_t size = 0;
  if (Status s = file.size(&size); !s) return s;
  if (size < kHeaderBytes || size % kPageBytes != 0) {
    return fail("size " + std::to_string(size) + " is not a whole number of 512-byte pages of at least " +
                std::to_string(kHeaderBytes) + " bytes");
  }
  // Leaves room for one more block below the 32-bit limit, so that rounding disk_pages up to a
  // block boundary for end_page cannot wrap to a small number.
  if (size / kPageBytes > UINT32_MAX - kPagesPerBlock) return fail("file too large for an index");
  uint32_t disk_pages = static_cast<uint32_t>(size / kPageBytes);
  // These bytes stay in `header` as the working copy: allocate, free_block and reuse_block read
  // and change the page counter and the free list there, and set header_dirty when they do.
  Status s = read_at(0, header.data(), kHeaderBytes);
  if (!s) return s;

  const uint8_t* h = header.data();
  if (h[kHdrVersion] != kVersion) {
    return fail("not a dBASE IV index (version byte " + std::to_string(h[kHdrVersion]) + ")");
  }
  uint16_t pages_per_block = get_u16(h + kHdrPagesPerBlock);
  uint16_t block_bytes = get_u16(h + kHdrBlockBytes);
  // Page and block arithmetic here uses the constants, not these two fields, so a file with
  // another block size would be read at the wrong places.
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
  // Only a count above what is on disk is refused. A smaller count is accepted, and the pages past
  // it are left alone because end_page comes from disk_pages.
  if (counted > disk_pages) {
    return fail("header counts " + std::to_string(counted) + " pages but the file holds " +
                std::to_string(disk_pages) + " (truncated?)");
  }
  // Allocation starts after everything on disk, block-aligned.
  end_page = (disk_pages + kPagesPerBlock - 1) / kPagesPerBlock * kPagesPerBlock;
  // One slot per block, indexed by page / kPagesPerBlock. With two pages to a block, 9 pages on
  // disk give end_page (9 + 1) / 2 * 2 = 10 and 5 slots; allocate grows the cache beyond that.
  cache.resize(end_page / kPagesPerBlock);
  tag_header_blocks.clear();

  tags.resize(ntags);
  for (size_t i = 0; i < ntags; ++i) {
    const uint8_t* e = h + kTagTable + i * kEntryLen;
    uint32_t page = get_u32(e + kEntHeaderPage);
    // The whole header block must lie on disk, past the file header and on a block boundary: with
    // 12 pages, page 10 is the last that passes. The subtraction cannot wrap, as the size check
    // above demands at least the header's pages.
    if (page % kPagesPerBlock != 0 || page < kHeaderPages || page > disk_pages - kPagesPerBlock) {
      return fail("tag " + std::to_string(i + 1) + ": bad header page " + std::to_string(page));
    }
    const uint32_t block = page / kPagesPerBlock;
    // tag_header_blocks is kept sorted by inserting at the place lower_bound finds. The same
    // search shows a block that an earlier entry already claimed, which would make two tags share
    // one header.
    const auto at = std::lower_bound(tag_header_blocks.begin(), tag_header_blocks.end(), block);
    if (at != tag_header_blocks.end() && *at == block) {
      return fail("tag " + std::to_string(i + 1) + ": header page " + std::to_string(page) + " used twice");
    }
    tag_header_blocks.insert(at, block);
    tags[i].header_page = page;
  }
  // A second loop, so that all header pages are checked and recorded before load_tag fetches the
  // first root.
  for (size_t i = 0; i < ntags; ++i) {
    s = load_tag(i);
    if (!s) return s;
  }
  return Status();
}

// ---- The tag table held against itself

void MdxFile::Impl::tag_table_faults(std::vector<std::string>* faults) const {
  // Adds to `faults` without clearing it or stopping the caller. Bad and repeated names are all
  // gathered, while the link check further down ends at its first fault, since later ones would
  // mostly follow from it.
  const std::string where = file.path() + ": tag table: ";
  const size_t n = tags.size();
  auto named = [&](size_t slot) { return "tag " + shown(tags[slot].def.name); };
  for (size_t k = 0; k < n; ++k) {
    const std::string& name = tags[k].def.name;
    // Another writer may keep a name in the case it was given, which finds
    // the tag all the same: only a name no tag can have is a fault.
    std::string upper = name;
    for (char& c : upper) c = dos::ascii_upper(c);
    if (!valid_tag_name(upper))
      faults->push_back(where + "entry " + std::to_string(k + 1) + ": \"" + shown(name) +
                        "\" is not a tag name (1 to 10 letters, digits or _, a letter first)");
    // Looks back at earlier entries only and stops at the first match, so three entries of one
    // name give two faults, both naming the first entry.
    for (size_t j = 0; j < k; ++j)
      if (dos::ascii_iequal(tags[j].def.name, name)) {
        faults->push_back(where + "entries " + std::to_string(j + 1) + " and " + std::to_string(k + 1) +
                          " are both named " + shown(name) + ": a search by name finds the first only");
        break;
      }
  }
  // An empty table has no entry without a parent, which the root count below would report as a
  // fault.
  if (n == 0) return;

  // The links, as write_links makes them: from the one entry without a
  // parent, smaller names to the left and the others to the right, each
  // entry naming its parent, every entry reached once.
  auto entry = [&](size_t slot) { return header.data() + kTagTable + slot * kEntryLen; };
  auto fault = [&](const std::string& why) {
    faults->push_back(where + "its links (bytes 16-18) do not make a search tree of the tag names: " + why);
  };
  size_t root = n, roots = 0;
  for (size_t k = 0; k < n; ++k) {
    // Links count slots from 1, with 0 for none, so n is the highest valid value. All of them are
    // checked before the walk, which uses link - 1 as an index without a further test.
    for (size_t at : {kEntLess, kEntGreater, kEntParent})
      if (entry(k)[at] > n)
        return fault(named(k) + " links to entry " + std::to_string(entry(k)[at]) + " of " + std::to_string(n));
    if (entry(k)[kEntParent] == 0 && roots++ == 0) root = k;
  }
  if (roots != 1) return fault(std::to_string(roots) + " entries have no parent");
  // An entry waiting to be visited, with the limits its ancestors put on its name. The pointers
  // refer to names inside `tags`, which stays unchanged during the walk; a slot of n goes with a
  // null limit.
  struct Visit {
    size_t slot;
    const std::string* low;   // the name it must be at or after; null: none
    const std::string* high;  // the name it must stand before; null: none
    size_t low_slot, high_slot;
  };
  std::vector<char> reached(n, 0);
  std::vector<Visit> stack{{root, nullptr, nullptr, n, n}};
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    // The parent check below lets an entry be pushed only from the one it names as parent, so a
    // second visit means that both links of one entry lead to the same child.
    if (reached[v.slot]++) return fault(named(v.slot) + " is reached twice");
    const std::string& name = tags[v.slot].def.name;
    // An equal name is allowed on the greater side and refused on the smaller one, which is where
    // write_links puts it.
    if (v.low && name.compare(*v.low) < 0)
      return fault(named(v.slot) + " stands on the greater side of " + named(v.low_slot) +
                   ", but its name is smaller");
    if (v.high && name.compare(*v.high) >= 0)
      return fault(named(v.slot) + " stands on the smaller side of " + named(v.high_slot) +
                   ", but its name is not smaller");
    for (size_t at : {kEntLess, kEntGreater}) {
      const uint8_t link = entry(v.slot)[at];
      if (link == 0) continue;
      const size_t next = link - 1u;
      if (entry(next)[kEntParent] != v.slot + 1)
        return fault(named(next) + " is linked from " + named(v.slot) + ", but names entry " +
                     std::to_string(entry(next)[kEntParent]) + " as its parent");
      // A child inherits one limit and gets this name as the other. Under root M, the left child F
      // must stand before M; the right child of F must then be at or after F and still before M.
      if (at == kEntLess) stack.push_back({next, v.low, &name, v.low_slot, v.slot});
      else stack.push_back({next, &name, v.high, v.slot, v.high_slot});
    }
  }
  // Catches entries cut off from the root. Two entries that name each other as parent leave the
  // root count at one, yet no link from the root leads to them.
  for (size_t k = 0; k < n; ++k)
    if (!reached[k]) return fault(named(k) + " is not reached from " + named(root));
}

// ---- Reading what a damaged file still says of its tags

Status MdxFile::read_definitions(const std::string& host_path, std::vector<TagDef>* defs,
                                 std::vector<std::string>* lost) {
  // Works on the raw bytes without load, which would refuse the file at the first bad tag. Here a
  // bad tag costs only itself: it goes to `lost` and the loop moves on. An error is returned only
  // when the file header cannot be used. `lost` is added to, not cleared.
  defs->clear();
  File file;
  if (Status s = File::open_existing(host_path, &file); !s) return s;
  uint64_t size = 0;
  if (Status s = file.size(&size); !s) return s;
  std::array<uint8_t, kHeaderBytes> h{};
  if (size < kHeaderBytes) return Status::error(host_path + ": too short to hold a tag table");
  if (Status s = file.read_at(0, std::span<char>(reinterpret_cast<char*>(h.data()), h.size())); !s) return s;
  if (h[kHdrVersion] != kVersion) return Status::error(host_path + ": not a dBASE IV index");
  // A count too large is cut to kMaxTags instead of refused, so a damaged counter does not hide
  // the entries that can still be read.
  size_t ntags = std::min<size_t>(get_u16(h.data() + kHdrTagsInUse), kMaxTags);
  std::array<uint8_t, kBlockBytes> th{};
  for (size_t i = 0; i < ntags; ++i) {
    const uint8_t* e = h.data() + kTagTable + i * kEntryLen;
    std::string label = "tag " + std::to_string(i + 1);
    // The search stays inside the name field. Without a zero byte there, the name remains empty
    // and valid_tag_name turns it down.
    const uint8_t* name_end = static_cast<const uint8_t*>(std::memchr(e + kEntName, 0, kEntNameField));
    TagDef d;
    if (name_end != nullptr) d.name.assign(reinterpret_cast<const char*>(e + kEntName), name_end - (e + kEntName));
    if (!valid_tag_name(d.name)) {
      lost->push_back(label + ": its name cannot be read");
      continue;
    }
    uint32_t page = get_u32(e + kEntHeaderPage);
    // Computed in 64 bits, as a damaged page number times 512 can pass the 32-bit range and would
    // otherwise wrap to an offset that seems to lie within the file.
    if (uint64_t{page} * kPageBytes + kBlockBytes > size ||
        !file.read_at(uint64_t{page} * kPageBytes, std::span<char>(reinterpret_cast<char*>(th.data()), th.size()))) {
      lost->push_back("tag " + d.name + ": its header block cannot be read");
      continue;
    }
    // Copies the text at `off` up to its zero byte, or returns false if the field has none. `th`
    // is overwritten for the next tag, so the text has to be copied out.
    auto text = [&](size_t off, std::string* out) {
      const uint8_t* end = static_cast<const uint8_t*>(std::memchr(th.data() + off, 0, kExprField));
      if (end == nullptr) return false;
      out->assign(reinterpret_cast<const char*>(th.data() + off), end - (th.data() + off));
      return true;
    };
    // The key type is tested first because it is cast to KeyType below. The filter text is looked
    // at only when its flag is set; otherwise the filter stays empty, whatever bytes are there.
    bool ok = valid_key_type(th[kThKeyType]) && text(kThExpression, &d.expression) && !d.expression.empty() &&
              (th[kThFilterFlag] == 0 || text(kThFilter, &d.filter));
    if (!ok) {
      lost->push_back("tag " + d.name + ": its key type or expressions cannot be read");
      continue;
    }
    d.type = static_cast<KeyType>(th[kThKeyType]);
    // Passed on as stored, without the key_len_fits test that load_tag makes; create refuses a
    // definition whose length does not fit its type.
    d.key_len = get_u16(th.data() + kThKeyLen);
    // Uniqueness is recorded in two places, a flag bit and a byte of its own. Either one counts,
    // and fresh_image writes both.
    d.unique = (th[kThFlags] & kFlagUnique) != 0 || th[kThUnique] != 0;
    d.descending = (th[kThFlags] & kFlagDescending) != 0;
    d.bare_field = th[kThBareField] == 1;
    // The first readable definition of a name wins. An earlier entry that went to `lost` is not in
    // `defs` and so does not block a later one. Comparing exact bytes is enough, as valid_tag_name
    // admits no lower case.
    bool twice = std::any_of(defs->begin(), defs->end(), [&](const TagDef& o) { return o.name == d.name; });
    if (twice) {
      lost->push_back("tag " + d.name + ": named twice");
      continue;
    }
    defs->push_back(std::move(d));
  }
  return Status();
}

// Fills tags[slot] from its table entry and its header block; load must have set header_page
// already. The order matters: key type and length are settled first, as the item length and the
// keys per node are checked against them, and the root is fetched last. The first failure ends the
// load of the whole file.
Status MdxFile::Impl::load_tag(size_t slot) {
  Tag& t = tags[slot];
  const uint8_t* e = header.data() + kTagTable + slot * kEntryLen;
  const uint8_t* name_end = static_cast<const uint8_t*>(std::memchr(e + kEntName, 0, kEntNameField));
  std::string label = "tag " + std::to_string(slot + 1);
  // Looser than valid_tag_name: a lower-case or otherwise odd name still loads, and
  // tag_table_faults is what reports a name no tag can have.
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
  // Fewer keys per node than would fit a block are accepted and kept as the tag's own limit; zero,
  // or more than fit, is refused.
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

// Run by create before the file is made, so a bad definition leaves nothing on disk. Stops at the
// first problem found.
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
    // The sign is tested before the cast, which would turn -1 into a huge size_t.
    if (d.key_len < 0 || !key_len_fits(d.type, static_cast<size_t>(d.key_len))) {
      return Status::error("tag " + d.name + ": key length " + std::to_string(d.key_len) +
                           " does not fit its key type");
    }
    // A zero byte inside the text would end it early when it is read back, as load_tag takes
    // everything up to the first one.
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

// Links the tag table's entries into a binary search tree by name (bytes
// 16-18 of each entry, slots counted from 1): the names inserted in slot
// order, smaller names to the left (byte 16), others to the right (17),
// each entry naming its parent (18).
void write_links(uint8_t* header, size_t ntags) {
  auto entry = [&](size_t slot) { return header + kTagTable + slot * kEntryLen; };
  for (size_t k = 0; k < ntags; ++k) {
    entry(k)[kEntLess] = entry(k)[kEntGreater] = entry(k)[kEntParent] = 0;
  }
  // Slot 0 is the root and keeps 0 as its parent. For names M, F, R, H: F becomes M's smaller link
  // (2) and R its greater link (3); H goes left to F, then becomes F's greater link (4) with
  // parent 2.
  for (size_t k = 1; k < ntags; ++k) {
    size_t cur = 0;
    for (;;) {
      // Comparing the whole field works because the names are padded with zero bytes, which put AB
      // before ABC.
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
  // Starts as all zeros, which the code below relies on: names and expressions are copied without
  // a terminator, and the root blocks are left untouched as empty nodes.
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
    // The root block directly follows its tag's header block. With two pages to a block and the
    // first tag at page 4, its root is at page 6 and the second tag's header at page 8.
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
    // Counts node blocks only, here the root, and not the tag's header block. allocate and
    // free_block keep it up to date from here on.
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
    // While the root is the only node, it is both the first and the last leaf.
    put_u32(th + kThFirstLeaf, root);
    put_u32(th + kThLastLeaf, root);
    put_today(th + kThCreated);
    th[kThBareField] = d.bare_field ? 1 : 0;
    std::memcpy(th + kThFilter, d.filter.data(), d.filter.size());
    page = root + kPagesPerBlock;
  }
  // `page` is now one past the last root block: 4 header pages and three tags of 4 pages each give
  // 16, the exact length of the image. load would refuse a count above that.
  put_u32(h + kHdrFilePages, page);
  // Has to come after the loop, as the links are ordered by the names it copied into the entries.
  write_links(h, tags.size());
  return img;
}

}  // namespace

std::unique_ptr<MdxFile> MdxFile::create(const std::string& host_path, std::string_view table_name,
                                         std::span<const TagDef> tags, Status* status, NewFiles* made) {
  auto report = [&](const std::string& why) {
    if (status) *status = Status::error(host_path + ": cannot create: " + why);
    return nullptr;
  };
  // Keeps fresh_image within the header's name field, as it copies the name without a check of its
  // own.
  if (table_name.empty() || table_name.size() > kTableNameField ||
      table_name.find('\0') != std::string_view::npos) {
    return report("bad table name");
  }
  Status s = check_tags(tags);
  if (!s) return report(s.message());

  auto impl = std::make_unique<Impl>();
  NewFiles own;
  // With `made` given, the new file is registered with the caller's guard and keeping it is left
  // to the caller. Otherwise the local guard holds it and is told to keep it only once load has
  // succeeded.
  NewFiles& guard = made != nullptr ? *made : own;
  s = guard.create(host_path, &impl->file);
  std::vector<uint8_t> img = fresh_image(table_name, tags);
  if (s) s = impl->write_at(0, img.data(), img.size());
  // Reading back what was just written puts a new file through the same checks as an opened one,
  // and sets up the tags, the cache and end_page.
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
  File file;
  if (Status s = File::open_existing(host_path, &file); !s) {
    if (status) *status = s;
    return nullptr;
  }
  return open(std::move(file), status);
}

// Takes over `file`: it moves into the Impl, so if load fails both are destroyed together and the
// caller gets null. `status` may be null, and is set on success as well.
std::unique_ptr<MdxFile> MdxFile::open(File file, Status* status) {
  auto impl = std::make_unique<Impl>();
  impl->file = std::move(file);
  Status s = impl->load();
  if (!s) {
    if (status) *status = s;
    return nullptr;
  }
  if (status) *status = Status();
  return std::unique_ptr<MdxFile>(new MdxFile(std::move(impl)));
}

// Accepts upper case only, so a caller that wants to allow other spellings, such as
// tag_table_faults, has to convert the name first. The test for an empty name must come before
// name[0] is read.
bool valid_tag_name(std::string_view name) {
  if (name.empty() || name.size() > static_cast<size_t>(kMaxTagNameLen)) return false;
  if (name[0] < 'A' || name[0] > 'Z') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || dos::ascii_is_digit(c) || c == '_'; });
}

}  // namespace dbase
