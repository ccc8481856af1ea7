// dbase/index/mdx.cc: MdxFile's own calls (mdx.h): each checks what it is
// given (an open file, a tag of this index, a key of the tag's length),
// keeps the cache bounded, and hands the work to MdxFile::Impl.
#include "dbase/index/mdx.h"

#include <algorithm>

#include "dbase/index/mdx_impl.h"
#include "dos/ascii.h"

namespace dbase {

// Front end of an open index file: tags are looked up by name or number, and their trees are
// searched, walked, changed and stepped through by cursors. A call that searches or changes a tree
// goes in a fixed order: file open, tag number in range, key length, trim of an oversized cache,
// then the Impl method that does the work. The trim has to come before that method takes a Block*,
// since it may drop every cached block. insert, remove and build raise `generation`, which tells a
// cursor that its stored path is out of date. Changed blocks stay in memory until a flush,
// release, close or trim writes them, while set_data_stamp writes to the file directly.
MdxFile::MdxFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because Impl is an incomplete type in mdx.h, and unique_ptr needs the whole type to
// delete it.
MdxFile::~MdxFile() = default;

size_t MdxFile::tag_count() const { return impl_->tags.size(); }
// An index out of range throws std::out_of_range from at(); it is not reported through Status.
const TagDef& MdxFile::tag(size_t i) const { return impl_->tags.at(i).def; }

int MdxFile::find_tag(std::string_view name) const {
  std::string_view want = name.substr(0, kMaxTagNameLen);
  for (size_t i = 0; i < impl_->tags.size(); ++i) {
    // Both names are cut to 10 characters, so a search for CUSTOMER_NAME finds the tag CUSTOMER_N.
    // The lengths after the cut must agree too, so CUST does not find CUSTOMER.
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
  // Runs last, so a refused call leaves the cache alone, and before the caller's Impl method holds
  // any Block*.
  return m.trim();
}

Status MdxFile::insert(size_t tag, std::span<const uint8_t> key, uint32_t recno) {
  Impl& m = *impl_;
  // Record number 0 is refused because seek returns 0 for "no match". The tag is tested here only
  // so that it can be named in the message; a bad tag number falls through to entry_call, which
  // reports it.
  if (recno == 0 && tag < m.tags.size()) return m.fail_tag(m.tags[tag], "record number 0");
  Status s = entry_call(tag, key);
  if (!s) return s;
  // Raised before the work, so cursors count as stale even if the insert fails partway or a unique
  // tag adds nothing. The cost is only that they find their entry again.
  ++m.generation;
  return m.insert(m.tags[tag], key.data(), recno);
}

uint32_t MdxFile::seek(size_t tag, std::span<const uint8_t> key, Status* status) {
  Impl& m = *impl_;
  // Every exit goes through here, so `status` is set on each path when given. A return of 0 can
  // mean no match or a failure, and only the status tells them apart.
  auto done = [&](Status s, uint32_t recno) {
    if (status) *status = std::move(s);
    return recno;
  };
  if (!m.file.is_open()) return done(m.fail("index is closed"), 0);
  if (tag >= m.tags.size()) return done(m.fail("no tag number " + std::to_string(tag)), 0);
  Tag& t = m.tags[tag];
  size_t len = key.size();
  if (t.def.type == KeyType::Character) {
    // Not an error: with 10-byte keys, an 11-byte character key simply matches nothing. A numeric
    // or date key of the wrong length does fail, below.
    if (len > static_cast<size_t>(t.def.key_len)) return done(Status(), 0);  // longer than any key
  } else if (len != static_cast<size_t>(t.def.key_len)) {
    return done(m.fail_tag(t, "seek key of " + std::to_string(len) + " bytes"), 0);
  }
  Status s = m.trim();
  if (!s) return done(s, 0);
  Block* leaf = nullptr;
  size_t index = 0;
  s = m.find_first(t, key.data(), len, &leaf, &index);
  // A null leaf with a good status means there is no entry at or after the key.
  if (!s || leaf == nullptr) return done(s, 0);
  // find_first stops at the first entry at or after the key, which need not match. Over keys ABC
  // and ABD, seeking AB compares 2 bytes and matches ABC, while seeking ABCA's neighbour AA also
  // lands on ABC but differs, giving 0.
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
  // While this is above zero trim does nothing, so a `visit` that searches the same index cannot
  // drop blocks the walk stands on. It is a count, not a flag, so that walks can nest.
  ++m.walking;
  s = m.walk(m.tags[tag], visit);
  --m.walking;
  return s;
}

void MdxFile::set_cache_limit(size_t blocks) { impl_->cache_limit = blocks; }

Status MdxFile::release() {
  if (!impl_->file.is_open()) return impl_->fail("index is closed");
  // A failed flush returns here with the cache kept, so changes not yet written are not dropped.
  if (Status s = impl_->flush(); !s) return s;
  Status s = impl_->drop_all();
  // Must follow drop_all, which can move blocks into `spare`. Swapping with an empty vector frees
  // the list's own storage as well, which clear() would keep.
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
  // Tested apart from the status: an entry that was taken out makes cursors stale even if a later
  // step of the removal failed. A key that was not found leaves them good.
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

// `found` is written before any check, so it must not be null, unlike the `removed` of remove.
Status MdxFile::edge(Cursor* c, size_t tag, bool first, bool* found) {
  Impl& m = *impl_;
  *found = false;
  if (!m.file.is_open()) return m.fail("index is closed");
  if (tag >= m.tags.size()) return m.fail("no tag number " + std::to_string(tag));
  Status s = m.trim();
  if (!s) return s;
  // Set only once the checks have passed; step and ahead later read the tag from the cursor.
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
  // Character keys may be shorter than the tag's keys, other types must fit exactly. A key that is
  // too long is an error here, where seek answers "no match".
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

Status MdxFile::ahead(const Cursor& c, bool forward, size_t n, std::vector<uint32_t>* recnos) {
  Impl& m = *impl_;
  if (!m.file.is_open()) return m.fail("index is closed");
  if (c.tag >= m.tags.size()) return m.fail("no tag number " + std::to_string(c.tag));
  if (!c.on_entry) return Status();
  if (c.generation != m.generation || m.cached > m.cache_limit) {
    Status s = m.trim();
    if (!s) return s;
  }
  // The steps move a copy, so the caller's cursor stays on its entry.
  Cursor copy = c;
  bool found = true;
  Status s;
  ++m.walking;  // keeps the leaves passed for the walk that follows
  // Stops after n entries or at the end of the tag: with n = 5 and 2 entries left, two numbers are
  // appended and the third step clears `found`. Numbers gathered before a failure stay in
  // `recnos`.
  while (found && n-- > 0) {
    s = m.step(m.tags[c.tag], &copy, forward, &found);
    if (!s) break;
    if (found) recnos->push_back(copy.recno);
  }
  --m.walking;
  return s;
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
void MdxFile::tag_table_faults(std::vector<std::string>* faults) const { impl_->tag_table_faults(faults); }

const std::string& MdxFile::path() const { return impl_->file.path(); }

Status MdxFile::move_to(const std::string& to) { return impl_->file.move_to(to); }

void MdxFile::start_writeback() { impl_->file.start_writeback(); }

bool MdxFile::writable() const { return impl_->file.writable(); }

const File& MdxFile::file() const { return impl_->file; }
File& MdxFile::file() { return impl_->file; }

MdxFile::DataStamp MdxFile::data_stamp() const {
  DataStamp out;
  std::copy_n(impl_->header.begin() + kHdrDataStamp, out.size(), out.begin());
  return out;
}

Status MdxFile::set_data_stamp(const DataStamp& stamp) {
  if (!impl_->file.is_open()) return impl_->fail("index is closed");
  if (!impl_->file.writable()) return impl_->fail("opened read-only; cannot write");
  // The header in memory is changed too, so that a later write of the whole header does not put
  // the old stamp back.
  std::copy(stamp.begin(), stamp.end(), impl_->header.begin() + kHdrDataStamp);
  // Written after everything else of a flush, the data file's mark included:
  // nothing of the table waits to go before it.
  return impl_->file.write_at(kHdrDataStamp, std::span<const char>(reinterpret_cast<const char*>(stamp.data()),
                                                                    stamp.size()));
}

Status MdxFile::flush() {
  if (!impl_->file.is_open()) return impl_->fail("index is closed");
  return impl_->flush();
}

Status MdxFile::close() {
  Impl& m = *impl_;
  // Closing again is harmless and reports success.
  if (!m.file.is_open()) return Status();
  Status s = m.flush();
  // The file is closed even when the flush failed, and the flush's error is then the one returned.
  if (Status closed = m.file.close(); !closed && s) s = closed;
  return s;
}

}  // namespace dbase
