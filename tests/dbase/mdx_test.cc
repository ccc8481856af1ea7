// Protects the production index: the exact bytes of a fresh file and of the
// first splits, B-trees of every key kind checked against a model and read
// back by an independent reader (DBD::XBase), files written by another
// engine opened, searched and appended to, and damaged files refused with an
// error instead of a crash or a hang.
#include "dbase/index/mdx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using dbase::KeyType;
using dbase::MdxFile;
using dbase::Status;
using dbase::TagDef;
using testing_support::TempDir;

using Bytes = std::string;  // key bytes

// Equality is member by member, so two vectors of entries compare with == in one step. The tests
// lean on that to hold a walk, a dump by the other reader and the model's list against one
// another, order included.
struct Entry {
  Bytes key;
  uint32_t recno = 0;
  bool operator==(const Entry&) const = default;
};

// The loop variable is an unsigned char on purpose: a byte such as fe must index digits 15 and 14,
// and a signed char would shift to a negative index. Besides failure messages, the tests compare
// hex strings so that a mismatch prints as readable bytes.
std::string hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Takes two digits at a time, high half first, and drops an odd digit at the end: "4b30" gives the
// two bytes "K0", and "4b3" gives just "K". std::stoi throws if a pair does not begin with a hex
// digit.
Bytes unhex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

std::ostream& operator<<(std::ostream& os, const Entry& e) { return os << hex(e.key) << "#" << e.recno; }

// ---- Keys and tags

Bytes char_key(const std::string& text, int len) {
  // Text is cut first and padded afterwards, so the result is exactly len bytes. Cutting can make
  // different texts equal: at 10 bytes "JONSSON2499" becomes "JONSSON249", the same key as the
  // shorter name. The model gets the cut key too, so both sides see the same duplicates.
  Bytes k = text.substr(0, len);
  k.resize(len, ' ');
  return k;
}
Bytes num_key(double v) {
  std::array<uint8_t, dbase::kNumericKeyLen> k{};
  dbase::encode_numeric_key(v, k);
  return Bytes(k.begin(), k.end());
}
// Day number 0 serves as the blank date in these tests; it is encoded like other days and, as a
// plain 0, sorts ahead of the real ones.
Bytes date_key(long jdn) {
  std::array<uint8_t, dbase::kDateKeyLen> k{};
  dbase::encode_date_key(jdn, k);
  return Bytes(k.begin(), k.end());
}
// The span only points into the string, so the string must outlive the call that uses it. Passing
// a temporary, as in insert(0, span_of(keytag_key(1)), 1), works because the temporary lasts until
// the end of the full expression; storing the span from one would leave it dangling.
std::span<const uint8_t> span_of(const Bytes& b) {
  return {reinterpret_cast<const uint8_t*>(b.data()), b.size()};
}

// Builds a definition that the create tests can pass straight to MdxFile::create. num_tag and
// date_tag start from this one and then replace the type, so they must give the fixed lengths
// themselves, 12 and 8.
TagDef char_tag(std::string name, std::string expr, int len, bool unique = false, bool descending = false,
                std::string filter = "") {
  TagDef d;
  d.name = std::move(name);
  d.expression = std::move(expr);
  d.filter = std::move(filter);
  d.type = KeyType::Character;
  d.key_len = len;
  d.unique = unique;
  d.descending = descending;
  // A key counts as a bare field when its expression holds no parenthesis or plus sign and there
  // is no filter: "NAME" does, "LEFT(X,100)" and "NAME+CODE" do not. The header test compares this
  // flag with the one read back from the file.
  d.bare_field = d.expression.find_first_of("()+") == std::string::npos && d.filter.empty();
  return d;
}
TagDef num_tag(std::string name, std::string expr, bool descending = false) {
  TagDef d = char_tag(std::move(name), std::move(expr), 12, false, descending);
  d.type = KeyType::Numeric;
  return d;
}
TagDef date_tag(std::string name, std::string expr) {
  TagDef d = char_tag(std::move(name), std::move(expr), 8);
  d.type = KeyType::Date;
  return d;
}

// ---- The model: a tag's entries in the order they must stand, computed
// without the engine's comparison (numbers and dates by their doubles).

double date_value(const Bytes& k) {
  // The eight bytes hold a double with its lowest byte first. Going from k[7] down to k[0] shifts
  // k[7] into the top byte of the integer, and memcpy then reinterprets the bits without breaking
  // the aliasing rules.
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(k[i]);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Returns exactly -1, 0 or 1, so that Model::order can turn the direction round by negating.
// Numbers are decoded before they are compared, so two different byte forms of one value count as
// equal, which a comparison of the raw bytes would miss.
int value_order(KeyType type, const Bytes& a, const Bytes& b) {
  if (type == KeyType::Character) {
    int c = a.compare(b);  // char_traits<char> compares as unsigned char
    return (c > 0) - (c < 0);
  }
  double x, y;
  if (type == KeyType::Numeric) {
    x = dbase::decode_numeric_key(std::span<const uint8_t, 12>(reinterpret_cast<const uint8_t*>(a.data()), 12));
    y = dbase::decode_numeric_key(std::span<const uint8_t, 12>(reinterpret_cast<const uint8_t*>(b.data()), 12));
  } else {
    x = date_value(a);
    y = date_value(b);
  }
  // Gives the sign without subtracting the doubles: for 10 and 9 it is 1 - 0 = 1, for 9 and 10 it
  // is 0 - 1 = -1.
  return (x > y) - (x < y);
}

// Entries are gathered in the order they are added and put into tag order only by sorted(). The
// model must be fed the same keys and record numbers, in the same sequence, as the index under
// test, since a unique tag's content depends on which record came first.
struct Model {
  KeyType type = KeyType::Character;
  bool descending = false;
  bool unique = false;
  std::vector<Entry> entries;

  explicit Model(const TagDef& d) : type(d.type), descending(d.descending), unique(d.unique) {}
  int order(const Bytes& a, const Bytes& b) const {
    int c = value_order(type, a, b);
    return descending ? -c : c;
  }
  // A descending tag reverses the keys but not the record numbers. Two entries for SMITH, records
  // 301 and 302, stand in that order in both directions, because the tie is settled after order()
  // has applied the direction.
  bool before(const Entry& a, const Entry& b) const {
    int c = order(a.key, b.key);
    return c < 0 || (c == 0 && a.recno < b.recno);
  }
  std::set<Bytes> keys;  // of a unique tag
  // In a unique tag the first record to bring a key keeps it and later ones are dropped without an
  // error, as the index is expected to do. Repeats are recognised by their bytes here, not by
  // value, so two encodings of one number would both be kept.
  void add(const Bytes& key, uint32_t recno) {
    if (unique && !keys.insert(key).second) return;
    entries.push_back({key, recno});
  }
  // Starts the model from entries already in a file. Going through add() also fills the set of
  // keys for a unique tag, so a later repeat of a key that was there from the start is dropped as
  // well.
  void take(const std::vector<Entry>& present) {
    for (const Entry& e : present) add(e.key, e.recno);
  }
  // Works on a copy, which leaves the gathered entries untouched and lets more be added
  // afterwards.
  std::vector<Entry> sorted() const {
    std::vector<Entry> s = entries;
    std::sort(s.begin(), s.end(), [this](const Entry& a, const Entry& b) { return before(a, b); });
    return s;
  }
};

// The record number a seek must find: the first entry in tag order whose
// leading bytes match (whole keys for numbers and dates), found by bisecting
// the model's sorted entries.
uint32_t expected_seek(const Model& m, const std::vector<Entry>& sorted, const Bytes& key) {
  auto order = [&](const Bytes& k) {
    if (m.type != KeyType::Character) return m.order(k, key);
    // Compares no more of the entry than the length of the sought key. "SMITH     " against "SMI"
    // gives 0, and an empty key gives 0 against every entry, so it matches the first one. A sought
    // key longer than the entry cannot match.
    int c = k.compare(0, key.size(), key);
    c = (c > 0) - (c < 0);
    return m.descending ? -c : c;
  };
  // partition_point needs all entries with a negative order to stand before the rest. That holds
  // because the list is sorted in the same direction as the lambda compares, and cutting keys to a
  // prefix does not disturb their order.
  auto it = std::partition_point(sorted.begin(), sorted.end(), [&](const Entry& e) { return order(e.key) < 0; });
  // Zero means not found, which cannot be mistaken for a hit because record numbers start at 1.
  // The second test is needed because the bisection also stops at the first larger key when there
  // is no match.
  return it != sorted.end() && order(it->key) == 0 ? it->recno : 0;
}

// ---- Reading back

std::vector<Entry> walk_all(MdxFile& f, size_t tag) {
  std::vector<Entry> out;
  // The callback copies the key bytes out at once and keeps no span. If the walk fails midway, the
  // failure is recorded and the entries met so far are still returned, so a caller's comparison of
  // the lists will fail too.
  Status s = f.walk(tag, [&](std::span<const uint8_t> key, uint32_t recno) {
    out.push_back({Bytes(key.begin(), key.end()), recno});
  });
  EXPECT_TRUE(s.ok()) << s.message();
  return out;
}

// Every entry of `tag` as DBD::XBase reads it. Character keys come back
// padded with blanks to `key_len`, in case the reader dropped them.
std::vector<Entry> xbase_dump(const std::string& path, const std::string& tag, size_t key_len, KeyType type) {
  std::string script = std::string(ZEMTA_INTEROP_DIR) + "/xbase_index_dump.pl";
  auto r = testing_support::run_command("perl " + testing_support::shell_quote(script) + " " +
                                        testing_support::shell_quote(path) + " " +
                                        testing_support::shell_quote(tag));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Entry> out;
  std::istringstream in(r.out);
  std::string h;
  uint32_t recno;
  // The script's output is read as pairs of a hex key and a record number. Reading ends at the end
  // of the output or at the first pair that does not parse, so a count that comes out too small
  // can mean malformed output.
  while (in >> h >> recno) {
    Bytes k = unhex(h);
    if (type == KeyType::Character && k.size() < key_len) k.resize(key_len, ' ');
    out.push_back({k, recno});
  }
  return out;
}

// ---- An independent look at the raw tree of one tag, for the invariants
// other engines rely on.

uint32_t u32(const std::string& f, size_t off) {
  uint32_t v = 0;
  // Numbers in the file have their lowest byte first, so the loop starts at the highest: bytes 12
  // 00 00 00 give 18. The cast to unsigned char keeps a byte of 80 or more from being
  // sign-extended over the upper bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(f[off + i]);
  return v;
}
uint16_t u16(const std::string& f, size_t off) {
  return static_cast<uint16_t>(static_cast<unsigned char>(f[off]) | static_cast<unsigned char>(f[off + 1]) << 8);
}

// Overwrites four bytes in place, lowest first, and does not lengthen the string; the offset must
// leave room for all four. The damage tests use it to change one field and leave the rest of the
// file as it was.
void put32(std::string& f, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[off + i] = static_cast<char>(v >> (8 * i));
}
void put16(std::string& f, size_t off, uint16_t v) {
  f[off] = static_cast<char>(v);
  f[off + 1] = static_cast<char>(v >> 8);
}

// Filled in by one walk from left to right. A depth of 0 means that no leaf has been met yet,
// which is unambiguous because the root is counted as level 1.
struct TreeShape {
  size_t nodes = 0;
  size_t depth = 0;
  uint32_t leftmost_leaf = 0, rightmost_leaf = 0;
  size_t entries = 0;
};

// Walks the tree of the tag whose header block is at `header_page`, checking
// that counts fit, leaves sit at one depth, and every separator equals the
// last key of its child's subtree. Returns the last key under `page`.
Bytes check_subtree(const std::string& f, uint32_t page, size_t key_len, size_t item_len, size_t max_keys,
                    size_t depth, TreeShape* shape) {
  // Pages are 512 bytes and a node takes two of them, 1024 bytes. Widening the page number before
  // multiplying keeps a large page number from wrapping round in 32 bits and pointing back into
  // the file.
  size_t base = size_t{page} * 512;
  EXPECT_LE(base + 1024, f.size()) << "page " << page;
  // The expectation above records the failure but does not stop the function, so this return is
  // what keeps the reads below from running past the end of the file.
  if (base + 1024 > f.size()) return {};
  ++shape->nodes;
  uint32_t n = u32(f, base);
  EXPECT_LE(n, max_keys) << "page " << page;
  // A node starts with its key count, and its items begin at byte 8, each a 4-byte pointer
  // followed by the key. After the n items stands one more pointer: zero in a leaf, the last child
  // in an interior node. An interior node with n keys therefore has n + 1 children.
  uint32_t last = u32(f, base + 8 + n * item_len);
  auto key = [&](size_t i) { return f.substr(base + 8 + i * item_len + 4, key_len); };
  if (last == 0) {  // a leaf
    // Children are visited from left to right, so the first leaf reached is the leftmost. It also
    // sets the depth that the later leaves must match.
    if (shape->depth == 0) {
      shape->depth = depth;
      shape->leftmost_leaf = page;
    }
    EXPECT_EQ(depth, shape->depth) << "leaf at page " << page;
    // Overwritten at each leaf, so after the whole walk it holds the last one, which check_tree
    // compares with the tag header.
    shape->rightmost_leaf = page;
    shape->entries += n;
    // Bytes after the pointer that ends the items stay zero.
    for (size_t i = base + 8 + n * item_len + 4; i < base + 1024; ++i) {
      if (f[i] != 0) {
        ADD_FAILURE() << "stray byte in leaf page " << page << " at " << i - base;
        break;
      }
    }
    // An empty leaf gives an empty key, as in a fresh tag whose root is a leaf without entries.
    return n ? key(n - 1) : Bytes();
  }
  for (size_t i = 0; i < n; ++i) {
    // The item's own key must equal the last key below its pointer. With 85 ascending keys the
    // left leaf ends in K00043, and the root's single separator must be K00043 too.
    Bytes sub = check_subtree(f, u32(f, base + 8 + i * item_len), key_len, item_len, max_keys, depth + 1, shape);
    EXPECT_EQ(hex(sub), hex(key(i))) << "separator " << i << " of page " << page;
  }
  // The last child has no separator in this node. Its last key is also the last key of this whole
  // subtree, so it is handed up for the parent to compare with its own separator.
  return check_subtree(f, last, key_len, item_len, max_keys, depth + 1, shape);
}

// Reads what the walk needs from the tag header: the root page at byte 0, the key length at 12,
// the most keys per node at 14 and the item length at 18. The header's own totals are then checked
// against the tree actually found. Its page count at byte 4 is twice the number of nodes, as a
// node is two pages.
TreeShape check_tree(const std::string& f, uint32_t header_page) {
  size_t h = size_t{header_page} * 512;
  TreeShape shape;
  check_subtree(f, u32(f, h), u16(f, h + 12), u16(f, h + 18), u16(f, h + 14), 1, &shape);
  EXPECT_EQ(u32(f, h + 4), 2 * shape.nodes) << "node pages of the tag at " << header_page;
  EXPECT_EQ(u32(f, h + 248), shape.leftmost_leaf) << "first leaf";
  EXPECT_EQ(u32(f, h + 252), shape.rightmost_leaf) << "last leaf";
  return shape;
}

// File-wide counters: pages in the file, every tag's tree.
void check_file(const std::string& path) {
  std::string f = testing_support::read_file(path);
  ASSERT_EQ(f.size() % 512, 0u);
  EXPECT_EQ(u32(f, 32), f.size() / 512) << "pages in file";
  EXPECT_EQ(u32(f, 36), 0u) << "free list";
  // The file header and the tag table fill the first four pages, and the first tag header follows
  // at page 4. Each tag adds two pages for its header plus its node pages. A fresh file with two
  // tags comes to 4 + (2 + 2) + (2 + 2) = 12 pages, or 6144 bytes.
  size_t pages = 4;
  for (size_t i = 0; i < u16(f, 28); ++i) {
    uint32_t hp = u32(f, 544 + 32 * i);
    pages += 2 + u32(f, size_t{hp} * 512 + 4);
    check_tree(f, hp);
  }
  // With the free list empty, each page must belong to the header or to a tag. A block that was
  // allocated and then lost would make the file larger than this sum.
  EXPECT_EQ(pages, f.size() / 512) << "blocks of all tags";
}

// tm_year already counts from 1900, as the file's date bytes do, so the year 2000 is 100. tm_mon
// counts from 0, hence the added 1. The local date is used.
std::array<uint8_t, 3> today() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return {static_cast<uint8_t>(t.tm_year), static_cast<uint8_t>(t.tm_mon + 1), static_cast<uint8_t>(t.tm_mday)};
}

// A file image from lines of "offset: hex words  text"; all other bytes zero.
std::string from_dump(const std::string& dump, size_t size) {
  std::string out(size, '\0');
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    // Lines without a colon, such as the empty one that opens each raw string, are skipped.
    if (colon == std::string::npos) continue;
    size_t off = std::stoul(line.substr(0, colon), nullptr, 16);
    std::string digits;
    for (size_t i = colon + 1; i < line.size() && digits.size() < 32; ++i) {
      if (std::isxdigit(static_cast<unsigned char>(line[i]))) digits += line[i];
      else if (line[i] != ' ') break;
      // Two blanks in a row separate the hex words from the text column. Stopping there matters
      // because letters in the text, such as the A in KEYTAG, would otherwise be read as hex
      // digits. The limit of 32 digits in the loop holds a line to 16 bytes.
      if (i + 1 < line.size() && line[i] == ' ' && line[i + 1] == ' ') break;
    }
    Bytes b = unhex(digits);
    out.replace(off, b.size(), b);
  }
  return out;
}

// The dumps carry the date on which they were made, while a file written by the test carries
// today's. Replacing these three bytes in the expected image lets all the others be compared
// exactly.
void put_date(std::string& f, size_t off) {
  auto d = today();
  for (int i = 0; i < 3; ++i) f[off + i] = static_cast<char>(d[i]);
}

// On failure this records the message and returns null without ending the test, so a caller has to
// check the pointer before using it. open_or_fail works the same way.
std::unique_ptr<MdxFile> create_or_fail(const std::string& path, std::string_view table,
                                        const std::vector<TagDef>& tags) {
  Status s;
  auto f = MdxFile::create(path, table, tags, &s);
  EXPECT_TRUE(f) << s.message();
  return f;
}

std::unique_ptr<MdxFile> open_or_fail(const std::string& path) {
  Status s;
  auto f = MdxFile::open(path, &s);
  EXPECT_TRUE(f) << s.message();
  return f;
}

// ============================================================ Fresh files

const char kFreshDump[] = R"(
00000000: 027e 0c14 5400 0000 0000 0000 0000 0000  .~..T...........
00000010: 0000 0000 0200 0004 0130 2000 0200 031b  .........0 .....
00000020: 0c00 0000 0000 0000 0000 0000 7e0c 1400  ............~...
00000210: 0001 0000 0000 0000 0000 0000 0000 0000  ................
00000220: 0400 0000 4b45 5954 4147 0000 0000 0010  ....KEYTAG......
00000230: 0002 0002 4300 0000 0000 0000 0000 0000  ....C...........
00000240: 0800 0000 4e41 4d45 5441 4700 0000 0010  ....NAMETAG.....
00000250: 0000 0102 4300 0000 0000 0000 0000 0000  ....C...........
00000800: 0600 0000 0200 0000 1043 001b 0600 5400  .........C....T.
00000810: 0000 0c00 0100 0000 4b00 0000 0000 0000  ........K.......
000008f0: 0000 0000 0000 0000 0600 0000 0600 0000  ................
00000900: 007e 0c14 0000 0000 0000 0000 0000 0000  .~..............
000009e0: 0100 0000 0000 0000 0000 0000 0000 0000  ................
00001000: 0a00 0000 0200 0000 1043 001b 0a00 3f00  .........C....?.
00001010: 0000 1000 0100 0000 4e41 4d45 0000 0000  ........NAME....
000010f0: 0000 0000 0000 0000 0a00 0000 0a00 0000  ................
00001100: 007e 0c14 0000 0000 0000 0000 0000 0000  .~..............
000011e0: 0100 0000 0000 0000 0000 0000 0000 0000  ................
)";

// Many offsets in the tests rest on this pair and its order. KEYTAG's header lands at page 4
// (0x800) and NAMETAG's at page 8 (0x1000), with their first nodes at pages 6 and 10. A node holds
// 84 of the 6-byte keys or 63 of the 10-byte ones, so the two tags split at different moments.
std::vector<TagDef> keytag_nametag() {
  return {char_tag("KEYTAG", "K", 6), char_tag("NAMETAG", "NAME", 10)};
}

TEST(MdxCreate, FreshFileIsByteForByteTheReferenceFile) {
  TempDir dir;
  std::string path = dir.file("T.MDX");
  auto f = create_or_fail(path, "T", keytag_nametag());
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->close().ok());

  std::string expected = from_dump(kFreshDump, 6144);
  // These are the four places that hold a date: two in the file header and one in each tag header.
  for (size_t off : {0x001, 0x02c, 0x901, 0x1101}) put_date(expected, off);
  std::string actual = testing_support::read_file(path);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned char>(actual[i]), static_cast<unsigned char>(expected[i]))
        << "byte 0x" << std::hex << i;
  }
  // Closing without a change writes nothing new.
  auto again = open_or_fail(path);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->close().ok());
  EXPECT_EQ(testing_support::read_file(path), actual);
}

TEST(MdxCreate, TagTableLinksFormANameSearchTree) {
  TempDir dir;
  std::vector<TagDef> tags = {char_tag("CUST_ID", "CUST_ID", 6), char_tag("BY_NAME", "NAME", 10),
                              num_tag("BALANCE", "BAL"),        date_tag("BORN", "BORN"),
                              char_tag("CITY", "CITY", 10),     char_tag("ACTIVE", "ACTIVE", 1),
                              char_tag("NAMED", "NAME", 10)};
  auto f = create_or_fail(dir.file("C.MDX"), "C", tags);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->close().ok());
  std::string file = testing_support::read_file(dir.file("C.MDX"));
  // Each row gives the left child, the right child and the parent of a tag as slot numbers counted
  // from 1, with 0 for none. Tags join the tree in creation order. BORN sorts before CUST_ID and
  // BY_NAME but after BALANCE, so it becomes the right child of slot 3, and its own row is 0, 0,
  // 3.
  const int links[7][3] = {{2, 7, 0}, {3, 5, 1}, {6, 4, 2}, {0, 0, 3}, {0, 0, 2}, {0, 0, 3}, {0, 0, 1}};
  for (int slot = 0; slot < 7; ++slot) {
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(file[544 + 32 * slot + 16 + b], links[slot][b]) << tags[slot].name << " byte " << 16 + b;
    }
  }
  // This byte is one more than the number of tags: 8 here with seven, and 3 in the fresh file with
  // two.
  EXPECT_EQ(file[30], 8);
  std::string first_three = from_dump(R"(
00000220: 0400 0000 4355 5354 5f49 4400 0000 0010  ....CUST_ID.....
00000230: 0207 0002 4300 0000 0000 0000 0000 0000  ....C...........
00000240: 0800 0000 4259 5f4e 414d 4500 0000 0010  ....BY_NAME.....
00000250: 0305 0102 4300 0000 0000 0000 0000 0000  ....C...........
00000260: 0c00 0000 4241 4c41 4e43 4500 0000 0010  ....BALANCE.....
00000270: 0604 0202 4e00 0000 0000 0000 0000 0000  ....N...........
)", 0x280);
  EXPECT_EQ(hex(file.substr(0x220, 0x60)), hex(first_three.substr(0x220, 0x60)));
}

TEST(MdxCreate, TagHeadersCarryTypeLengthsAndFlags) {
  // Bytes 8-19 of the tag header: flags, type, 0, 1B, key length, keys per
  // node, secondary type, item length.
  struct Case {
    TagDef def;
    const char* bytes_8_19;
  } cases[] = {
      {num_tag("BAL", "BAL"), "104e001b0c003f0000001000"},
      {date_tag("BORN", "BORN"), "1044001b0800540001000c00"},
      {char_tag("CITY", "CITY", 10, true), "5043001b0a003f0000001000"},
      {char_tag("NAME", "NAME", 30, false, true), "1843001b1e001c0000002400"},
      {char_tag("BOTH", "NAME", 5, true, true), "5843001b0500540000000c00"},
      {char_tag("TINY", "X", 1), "1043001b01007e0000000800"},
      {char_tag("WIDE", "LEFT(X,100)", 100), "1043001b6400090000006800"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file("X.MDX");
    auto f = create_or_fail(path, "X", {c.def});
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->close().ok());
    std::string file = testing_support::read_file(path);
    // An item is a 4-byte pointer plus the key, rounded up to a multiple of 4. A node keeps 8
    // bytes before its items and 4 for the last pointer, which leaves 1012. A 30-byte key takes 36
    // bytes, and 1012 / 36 gives 28 keys, hence 1c00 and 2400. In the flags, 40 stands for unique
    // and 08 for descending, each added to 10.
    EXPECT_EQ(hex(file.substr(0x800 + 8, 12)), c.bytes_8_19) << c.def.name;
    // Uniqueness is stored twice, in the flags at byte 8 and again here at byte 23, so a change to
    // one has to be made to the other.
    EXPECT_EQ(file[0x800 + 23], c.def.unique ? 1 : 0) << c.def.name;

    auto back = open_or_fail(path);
    ASSERT_TRUE(back);
    const TagDef& d = back->tag(0);
    EXPECT_EQ(d.name, c.def.name);
    EXPECT_EQ(d.expression, c.def.expression);
    EXPECT_EQ(d.type, c.def.type);
    EXPECT_EQ(d.key_len, c.def.key_len);
    EXPECT_EQ(d.unique, c.def.unique);
    EXPECT_EQ(d.descending, c.def.descending);
    EXPECT_EQ(d.bare_field, c.def.bare_field);
    EXPECT_TRUE(back->close().ok());
  }
}

TEST(MdxCreate, FilterTextAndFlagAreStoredAndReadBack) {
  TempDir dir;
  std::string path = dir.file("F.MDX");
  auto f = create_or_fail(path, "F", {char_tag("CUST_ID", "CUST_ID", 6, false, false, ".NOT.DELETED()")});
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->close().ok());
  std::string file = testing_support::read_file(path);
  EXPECT_EQ(file[0x800 + 245], 1);
  // The length is given explicitly so that the closing zero byte belongs to the expected text;
  // without it the string would end before that byte and the terminator would go unchecked.
  EXPECT_EQ(file.substr(0x800 + 762, 15), std::string(".NOT.DELETED()\0", 15));
  EXPECT_EQ(file[0x800 + 480], 0);  // a filter: not a bare field key
  auto back = open_or_fail(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tag(0).filter, ".NOT.DELETED()");
  EXPECT_EQ(back->find_tag("cust_id"), 0);
  // The longer name is cut to ten characters, "CUST_IDENT", which still differs from "CUST_ID". A
  // stored name is not matched as a mere prefix.
  EXPECT_EQ(back->find_tag("CUST_IDENTITY"), -1);
}

TEST(MdxCreate, FindTagComparesTenCharactersWithoutCase) {
  TempDir dir;
  auto f = create_or_fail(dir.file("I.MDX"), "I", {char_tag("INDEX_PRIO", "P", 4), char_tag("NAME", "N", 4)});
  ASSERT_TRUE(f);
  // Eleven characters are asked for and ten are stored. The lookup ignores what follows the tenth
  // character, so INDEX_PRIOR finds INDEX_PRIO.
  EXPECT_EQ(f->find_tag("INDEX_PRIOR"), 0);
  EXPECT_EQ(f->find_tag("index_prio"), 0);
  EXPECT_EQ(f->find_tag("Name"), 1);
  EXPECT_EQ(f->find_tag("NAM"), -1);
}

TEST(MdxCreate, RefusesBadDefinitionsAndLeavesNoFile) {
  // Each variant starts from a valid definition and changes one thing, so a refusal can be traced
  // to that change. Setting the type to Numeric or Date leaves the length at 10, which is wrong
  // for both.
  auto with = [](std::function<void(TagDef&)> change) {
    TagDef d = char_tag("NAME", "NAME", 10);
    change(d);
    return std::vector<TagDef>{d};
  };
  std::vector<TagDef> too_many;
  for (int i = 0; i < 48; ++i) too_many.push_back(char_tag("T" + std::to_string(i), "X", 4));
  struct Case {
    const char* what;
    std::vector<TagDef> tags;
  } cases[] = {
      {"48 tags", too_many},
      {"lower-case name", with([](TagDef& d) { d.name = "name"; })},
      {"11-character name", with([](TagDef& d) { d.name = "ABCDEFGHIJK"; })},
      {"name starting with a digit", with([](TagDef& d) { d.name = "1NAME"; })},
      {"empty name", with([](TagDef& d) { d.name = ""; })},
      {"name with a blank", with([](TagDef& d) { d.name = "MY NAME"; })},
      {"repeated name", {char_tag("NAME", "A", 4), char_tag("NAME", "B", 4)}},
      {"character key of 101 bytes", with([](TagDef& d) { d.key_len = 101; })},
      {"character key of 0 bytes", with([](TagDef& d) { d.key_len = 0; })},
      {"numeric key of 10 bytes", with([](TagDef& d) { d.type = KeyType::Numeric; })},
      {"date key of 10 bytes", with([](TagDef& d) { d.type = KeyType::Date; })},
      {"empty expression", with([](TagDef& d) { d.expression = ""; })},
      {"expression of 221 characters", with([](TagDef& d) { d.expression = std::string(221, 'A'); })},
      {"filter of 221 characters", with([](TagDef& d) { d.filter = std::string(221, 'A'); })},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps a file left by one refusal from affecting the next, and
    // makes the check that no file exists meaningful.
    TempDir dir;
    Status s;
    auto f = MdxFile::create(dir.file("X.MDX"), "X", c.tags, &s);
    EXPECT_FALSE(f) << c.what;
    EXPECT_FALSE(s.ok()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir.file("X.MDX"))) << c.what;
  }
  // The limits themselves are accepted.
  TempDir dir;
  // Stands exactly on the limits that the cases above step over by one: 47 tags, texts of 220
  // characters, a name of ten and a key of 100 bytes. Reading them back shows that nothing was
  // cut.
  std::vector<TagDef> most(too_many.begin(), too_many.begin() + 47);
  most[0].expression = std::string(220, 'A');
  most[1].filter = std::string(220, 'B');
  most[2].name = "ABCDEFGHIJ";
  most[3].key_len = 100;
  auto f = create_or_fail(dir.file("M.MDX"), "M", most);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->close().ok());
  auto back = open_or_fail(dir.file("M.MDX"));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->tag_count(), 47u);
  EXPECT_EQ(back->tag(0).expression, most[0].expression);
  EXPECT_EQ(back->tag(1).filter, most[1].filter);
  EXPECT_EQ(back->tag(46).name, "T46");
}

TEST(MdxCreate, NeverReplacesAnExistingFile) {
  TempDir dir;
  std::string path = dir.file("T.MDX");
  testing_support::write_file(path, "keep me");
  Status s;
  EXPECT_FALSE(MdxFile::create(path, "T", keytag_nametag(), &s));
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(testing_support::read_file(path), "keep me");
}

// ============================================================ Splits

std::string keytag_key(int i) {
  // The fixed width with leading zeros makes byte order the same as numeric order, so rising
  // numbers give rising keys. The result is six bytes long up to 99999, which matches KEYTAG's key
  // length without padding.
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%05d", i);
  return buf;
}
std::string nametag_key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "NAME%06d", i);
  return buf;
}

TEST(MdxInsert, SplitsAndNewRootsFollowTheReferenceWriter) {
  TempDir dir;
  std::string path = dir.file("T.MDX");
  auto f = create_or_fail(path, "T", keytag_nametag());
  ASSERT_TRUE(f);
  // Records with ascending keys. Pages in the file and NAMETAG's root and
  // size (0 = not checked: its keys in the reference file are not known
  // beyond the first splits), KEYTAG's root, size and depth.
  struct Point {
    // A full KEYTAG leaf of 84 keys splits on the 85th into 43 and 42. With rising keys each
    // further 43 records cause another split, so 3000 records give 69 leaves and one root, 70
    // nodes or 140 pages. At 3700 there are 86 leaves, more than the 85 children one node can
    // have, so there are two interior nodes and a new root: 89 nodes, 178 pages, depth 3.
    int records;
    uint32_t file_pages, name_root, name_pages, key_root, key_pages, key_depth;
  } points[] = {{0, 12, 10, 2, 6, 2, 1},    {84, 16, 14, 6, 6, 2, 1},  {85, 20, 14, 6, 18, 6, 2},
                {3000, 0, 0, 0, 18, 140, 2}, {3700, 0, 0, 0, 0, 178, 3}};
  int done = 0;
  for (const Point& p : points) {
    // The count carries over from one point to the next, so the same file grows step by step
    // instead of being built anew. The points must therefore stand in rising order of records.
    for (; done < p.records; ++done) {
      ASSERT_TRUE(f->insert(0, span_of(keytag_key(done + 1)), done + 1).ok());
      ASSERT_TRUE(f->insert(1, span_of(nametag_key(done + 1)), done + 1).ok());
    }
    // The checks below read the file from disk while the index is still open, so pending changes
    // have to be written out first.
    ASSERT_TRUE(f->flush().ok());
    std::string file = testing_support::read_file(path);
    EXPECT_EQ(file.size(), u32(file, 32) * 512u) << p.records;
    if (p.file_pages) {
      EXPECT_EQ(u32(file, 32), p.file_pages) << p.records;
    }
    if (p.name_root) {
      EXPECT_EQ(u32(file, 0x1000), p.name_root) << p.records;
    }
    if (p.name_pages) {
      EXPECT_EQ(u32(file, 0x1004), p.name_pages) << p.records;
    }
    if (p.key_root) {
      EXPECT_EQ(u32(file, 0x800), p.key_root) << p.records;
    }
    EXPECT_EQ(u32(file, 0x804), p.key_pages) << p.records;
    EXPECT_EQ(check_tree(file, 4).depth, p.key_depth) << p.records;
    // A new root is allocated right after the new right node it points to,
    // and the old root keeps its page as the new root's first child.
    size_t root = size_t{u32(file, 0x800)} * 512;
    if (p.records == 85) {
      // An item in KEYTAG is 12 bytes, so with one key the second pointer stands at root + 8 + 12.
      // It names the right leaf, page 16, and the root is the next block, page 18.
      EXPECT_EQ(u32(file, root + 8 + 12) + 2, u32(file, 0x800));
    }
    if (p.records == 3700) {
      EXPECT_EQ(u32(file, root + 8), 18u);
    }
    if (p.records == 85) {
      // KEYTAG's header right after its root split, its left leaf and its new root.
      std::string expected = from_dump(R"(
00000800: 1200 0000 0600 0000 1043 001b 0600 5400  .........C....T.
00000810: 0000 0c00 5600 0000 4b00 0000 0000 0000  ....V...K.......
000008f0: 0000 0000 0000 0100 0600 0000 1000 0000  ................
00000900: 007e 0c14 0000 0000 0000 0000 0000 0000  .~..............
000009e0: 0100 0000 0000 0000 0000 0000 0000 0000  ................
00000c00: 2b00 0000 0000 0000 0100 0000 4b30 3030  +...........K000
00000c10: 3031 0000 0200 0000 4b30 3030 3032 0000  01......K00002..
00000e00: 2b00 0000 4b30 3030 3433 0000 0000 0000  +...K00043......
00002400: 0100 0000 1000 0000 0600 0000 4b30 3030  ............K000
00002410: 3433 0000 1000 0000 0000 0000 0000 0000  43..............
)", file.size());
      put_date(expected, 0x901);
      EXPECT_EQ(hex(file.substr(0x800, 1024)), hex(expected.substr(0x800, 1024)));
      EXPECT_EQ(hex(file.substr(0xc00, 0x20)), hex(expected.substr(0xc00, 0x20)));
      // The second half of the left leaf shows that the split cleaned up behind itself. The 43rd
      // item ends at byte 524 of the node; from there on the moved entries must be gone, including
      // the final pointer, whose zero marks the node as a leaf.
      EXPECT_EQ(hex(file.substr(0xe00, 0x200)), hex(expected.substr(0xe00, 0x200)));
      EXPECT_EQ(hex(file.substr(0x2400, 0x400)), hex(expected.substr(0x2400, 0x400)));
      EXPECT_EQ(u32(file, 0x2000), 42u);  // the right leaf, page 16
      EXPECT_EQ(u32(file, 0x2004), 6u);   // split from page 6
      EXPECT_EQ(file.substr(0x2000 + 8 + 4, 6), "K00044");
    }
    check_file(path);
  }
  auto date = today();
  EXPECT_EQ(testing_support::read_file(path).substr(44, 3), std::string(date.begin(), date.end()));
  ASSERT_TRUE(f->close().ok());
  auto dumped = xbase_dump(path, "KEYTAG", 6, KeyType::Character);
  ASSERT_EQ(dumped.size(), 3700u);
  for (int i = 0; i < 3700; ++i) ASSERT_EQ(dumped[i], (Entry{keytag_key(i + 1), uint32_t(i + 1)}));
}

// ============================================================ Trees against a model

// Tags of every kind, each fed one key per record.
struct TagFeed {
  // Separating the drawn value from the key lets one value per record feed several tags of
  // different types, much as a record's fields would. The values must not be negative, since the
  // key functions use them with % and as array indexes.
  TagDef def;
  std::function<Bytes(int value)> key;  // key of a value drawn for a record
};

std::vector<TagFeed> all_kinds() {
  auto name = [](int v) {
    // The first name is picked by v % 8 and the number by v / 8, so 17 gives "SMYTHE2". The
    // accented name brings bytes above 7f, which must sort after the ASCII letters and would sort
    // before them if bytes were compared as signed.
    static const char* first[] = {"SMITH", "SMYTHE", "JONES", "JONSSON", "ÉLAN", "O'NEIL", "ZU", "A"};
    return first[v % 8] + std::to_string(v / 8);
  };
  return {
      {char_tag("NAME", "NAME", 10), [=](int v) { return char_key(name(v), 10); }},
      {char_tag("CODE_U", "CODE", 8, true), [](int v) { return char_key("C" + std::to_string(v % 5000), 8); }},
      {char_tag("NAME_D", "NAME", 12, false, true), [=](int v) { return char_key(name(v * 7 % 4000), 12); }},
      {num_tag("AMOUNT", "AMOUNT"), [](int v) { return num_key(std::round((v % 9000 - 4500) * 1.37) / 100); }},
      {date_tag("BORN", "BORN"), [](int v) { return date_key(v % 13 == 0 ? 0 : 2415021 + (v * 37) % 40000); }},
      {num_tag("AMOUNT_D", "AMOUNT", true), [](int v) { return num_key((v % 700) - 350.5); }},
  };
}

// Inserts the same keys into the file and into one model per tag, then compares the two by
// seeking, by walking, by the other reader and by a look at the raw tree. draw(r) gives the value
// for record r and recnos[r] its number, so recnos needs at least as many elements as there are
// records. A cache_limit of 0 leaves the default alone.
void run_model(const std::string& path, std::vector<TagFeed> feeds, int records,
               const std::function<int(int record)>& draw, const std::vector<uint32_t>& recnos,
               size_t cache_limit = 0) {
  std::vector<TagDef> defs;
  std::vector<Model> models;
  for (const TagFeed& feed : feeds) {
    defs.push_back(feed.def);
    models.emplace_back(feed.def);
  }
  auto f = create_or_fail(path, "T", defs);
  ASSERT_TRUE(f);
  if (cache_limit) f->set_cache_limit(cache_limit);
  std::vector<Bytes> probes;
  for (int r = 0; r < records; ++r) {
    int v = draw(r);
    for (size_t t = 0; t < feeds.size(); ++t) {
      Bytes k = feeds[t].key(v);
      Status s;
      f->seek(t, span_of(k), &s);  // as the engine does before every append
      ASSERT_TRUE(s.ok()) << s.message();
      ASSERT_TRUE(f->insert(t, span_of(k), recnos[r]).ok());
      models[t].add(k, recnos[r]);
      // Every 97th record leaves its key from each tag in one common list, so the list holds keys
      // of mixed lengths and types.
      if (r % 97 == 0) probes.push_back(k);
    }
    if (r == records / 2) {  // halfway: close and go on in a reopened file
      ASSERT_TRUE(f->close().ok());
      f = open_or_fail(path);
      ASSERT_TRUE(f);
      // The limit belongs to the open object, not to the file, so it has to be set again after
      // reopening.
      if (cache_limit) f->set_cache_limit(cache_limit);
    }
  }
  std::vector<std::vector<Entry>> expected;
  for (const Model& m : models) expected.push_back(m.sorted());

  // Seeks: present keys (the first of equal keys), keys between, before and after.
  for (size_t t = 0; t < feeds.size(); ++t) {
    std::vector<Bytes> tries = probes;
    for (const Bytes& p : probes) {
      Bytes after = p;
      // For text this gives the next key of the same length: "SMITH     " becomes "SMITH    !".
      // For a date it changes the top byte of the double, so the value moves much further. The
      // model works out the expected answer for either.
      after.back() = static_cast<char>(after.back() + 1);
      tries.push_back(after);
    }
    if (defs[t].type == KeyType::Character) {
      tries.push_back(Bytes(defs[t].key_len, '\x00'));
      tries.push_back(Bytes(defs[t].key_len, '\xff'));
    } else if (defs[t].type == KeyType::Numeric) {
      tries.push_back(num_key(-1e9));
      tries.push_back(num_key(1e9));
    } else {
      tries.push_back(date_key(1));
      tries.push_back(date_key(9999999));
    }
    for (const Bytes& k : tries) {
      // Length alone decides whether a probe is used, so a key from another tag can pass: NAME_D's
      // 12 bytes are also tried on the numeric tags. Both sides then decode the same bytes, and
      // the answers still have to agree.
      if (k.size() != size_t(defs[t].key_len)) continue;
      Status s;
      EXPECT_EQ(f->seek(t, span_of(k), &s), expected_seek(models[t], expected[t], k))
          << defs[t].name << " " << hex(k);
      EXPECT_TRUE(s.ok()) << s.message();
    }
  }
  for (size_t t = 0; t < feeds.size(); ++t) {
    // The size is checked first so that a missing or extra entry shows up as two counts. The
    // comparison of the lists then reports the tag's name rather than thousands of entries.
    std::vector<Entry> walked = walk_all(*f, t);
    ASSERT_EQ(walked.size(), expected[t].size()) << defs[t].name;
    EXPECT_TRUE(walked == expected[t]) << defs[t].name;
  }
  // Closing comes before the last two checks because both read the file on their own and would
  // miss changes still held in memory.
  ASSERT_TRUE(f->close().ok());
  check_file(path);
  for (size_t t = 0; t < feeds.size(); ++t) {
    std::vector<Entry> dumped = xbase_dump(path, defs[t].name, defs[t].key_len, defs[t].type);
    ASSERT_EQ(dumped.size(), expected[t].size()) << defs[t].name;
    EXPECT_TRUE(dumped == expected[t]) << defs[t].name;
  }
}

std::vector<uint32_t> ascending_recnos(int n) {
  std::vector<uint32_t> r(n);
  for (int i = 0; i < n; ++i) r[i] = i + 1;
  return r;
}

TEST(MdxTree, RandomKeysWithDuplicatesMatchTheModelAndDbdXbase) {
  TempDir dir;
  std::mt19937 rng(1);
  const int n = 24000;
  // With 24000 records and only 20000 possible values, repeats are certain, and the tags that
  // reduce the value further have many more. The fixed seed makes a failure repeatable.
  run_model(dir.file("R.MDX"), all_kinds(), n, [&](int) { return int(rng() % 20000); }, ascending_recnos(n));
}

TEST(MdxTree, AscendingKeysMatchTheModelAndDbdXbase) {
  TempDir dir;
  // Every tag here receives its entries in tag order, so each insert lands at the right-hand end.
  // That includes DESC, whose keys fall as the records rise, since falling keys are the forward
  // direction of a descending tag.
  const int n = 20000;
  std::vector<TagFeed> feeds = {
      {char_tag("KEY", "KEY", 6), [](int v) { return char_key(keytag_key(v / 3), 6); }},  // runs of 3
      {num_tag("N", "N"), [](int v) { return num_key(v * 0.5 - 4000); }},
      {date_tag("D", "D"), [](int v) { return date_key(2400000 + v / 2); }},
      {char_tag("DESC", "KEY", 6, false, true), [](int v) { return char_key(keytag_key(99999 - v), 6); }},
  };
  run_model(dir.file("A.MDX"), feeds, n, [](int r) { return r; }, ascending_recnos(n));
}

TEST(MdxTree, EqualKeysStandInRecordOrderWhateverTheInsertionOrder) {
  TempDir dir;
  const int n = 12000;
  std::mt19937 rng(5);
  std::vector<uint32_t> recnos = ascending_recnos(n);
  // Shuffled numbers mean that a new entry often belongs in the middle of a run of equal keys.
  // With seven cities in 12000 records a run is far longer than the 63 entries a leaf can hold, so
  // finding the place takes the record number as well as the key, across leaf borders.
  std::shuffle(recnos.begin(), recnos.end(), rng);
  std::vector<TagFeed> feeds = {
      {char_tag("CITY", "CITY", 10), [](int v) { return char_key("CITY" + std::to_string(v % 7), 10); }},
      {char_tag("CITY_D", "CITY", 10, false, true), [](int v) { return char_key("C" + std::to_string(v % 40), 10); }},
      {num_tag("N", "N"), [](int v) { return num_key(v % 3); }},
  };
  run_model(dir.file("E.MDX"), feeds, n, [&](int) { return int(rng() % 1000); }, recnos);
}

TEST(MdxTree, ACacheOfAFewBlocksWritesAndRereadsTheSameTree) {
  TempDir dir;
  std::mt19937 rng(9);
  const int n = 5000;
  run_model(dir.file("C.MDX"), all_kinds(), n, [&](int) { return int(rng() % 3000); }, ascending_recnos(n), 3);
}

// ============================================================ Seeks

TEST(MdxSeek, FindsFirstMatchesByPrefixAndNothingElse) {
  TempDir dir;
  std::string path = dir.file("S.MDX");
  auto f = create_or_fail(path, "S", {char_tag("NAME", "NAME", 10), char_tag("NAME_D", "NAME", 10, false, true)});
  ASSERT_TRUE(f);
  // 500 SMITHs span several leaves (63 keys each); the rest around them.
  uint32_t recno = 0;
  // Both tags get the same keys and record numbers, so a difference in results comes from
  // direction alone. The numbers follow from the loops below: ADAMS0 to ADAMS299 are 1 to 300, the
  // SMITHs 301 to 800, SMYTHEi is 801 + i, and ZZZ is 1101.
  auto add = [&](const std::string& name) {
    ++recno;
    ASSERT_TRUE(f->insert(0, span_of(char_key(name, 10)), recno).ok());
    ASSERT_TRUE(f->insert(1, span_of(char_key(name, 10)), recno).ok());
  };
  for (int i = 0; i < 300; ++i) add("ADAMS" + std::to_string(i));
  for (int i = 0; i < 500; ++i) add("SMITH");
  for (int i = 0; i < 300; ++i) add("SMYTHE" + std::to_string(i));
  add("ZZZ");
  struct Case {
    std::string key;
    // The two directions differ when a prefix covers several distinct keys. SMYTHE10 also matches
    // SMYTHE100 to SMYTHE109; ascending, the shortest comes first, record 801 + 10 = 811, and
    // descending the largest does, 801 + 109 = 910.
    uint32_t ascending, descending;
  } cases[] = {
      {char_key("SMITH", 10), 301, 301},   // first of 500 equal keys, both orders
      {"SMITH", 301, 301},                 // prefix over the whole word
      {"SMI", 301, 301},
      {"SMY", 801, 900},                   // descending: SMYTHE99 comes first
      {"SM", 301, 900},
      {"SMYTHE10", 811, 910},              // SMYTHE10 first, or SMYTHE109
      {"SMYTHE100", 901, 901},
      {"ADAMS", 1, 100},
      {"ZZZ", 1101, 1101},
      {"", 1, 1101},                       // empty text: the first entry
      {"SMITHS", 0, 0},                    // between keys
      {"SMITH     X", 0, 0},               // longer than the key
      {"AAA", 0, 0},                       // before the first
      {"ZZZZ", 0, 0},                      // past the last
      {"\xff", 0, 0},
      {"B", 0, 0},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      Status s;
      EXPECT_EQ(f->seek(0, span_of(c.key), &s), c.ascending) << "'" << c.key << "'";
      EXPECT_TRUE(s.ok());
      EXPECT_EQ(f->seek(1, span_of(c.key), &s), c.descending) << "descending '" << c.key << "'";
      EXPECT_TRUE(s.ok());
    }
    ASSERT_TRUE(f->close().ok());  // and again from the disk
    f = open_or_fail(path);
    ASSERT_TRUE(f);
  }
}

TEST(MdxSeek, NumericAndDateKeysMatchByValue) {
  TempDir dir;
  auto f = create_or_fail(dir.file("N.MDX"), "N", {num_tag("AMT", "AMT"), date_tag("D", "D"), num_tag("AMT_D", "AMT", true)});
  ASSERT_TRUE(f);
  // The value 100 appears twice, as records 7 and 8, and both the rising and the falling tag must
  // give 7.
  const double amounts[] = {-521.27, -521.2, -0.93, 0, 0.05, 12.5, 100, 100, 928.04};
  for (uint32_t i = 0; i < std::size(amounts); ++i) {
    ASSERT_TRUE(f->insert(0, span_of(num_key(amounts[i])), i + 1).ok());
    // Record 4 gets the blank date, which has to be placed ahead of the three real dates already
    // there. Record 9 carries day 2451545 + 8, so the day after it is not found.
    ASSERT_TRUE(f->insert(1, span_of(date_key(i == 3 ? 0 : 2451545 + long(i))), i + 1).ok());
    ASSERT_TRUE(f->insert(2, span_of(num_key(amounts[i])), i + 1).ok());
  }
  Status s;
  EXPECT_EQ(f->seek(0, span_of(num_key(-521.2)), &s), 2u);
  EXPECT_EQ(f->seek(0, span_of(num_key(-521.27)), &s), 1u);
  EXPECT_EQ(f->seek(0, span_of(num_key(100)), &s), 7u);
  EXPECT_EQ(f->seek(2, span_of(num_key(100)), &s), 7u);
  EXPECT_EQ(f->seek(0, span_of(num_key(0)), &s), 4u);
  EXPECT_EQ(f->seek(0, span_of(num_key(-521.3)), &s), 0u);
  EXPECT_EQ(f->seek(2, span_of(num_key(-521.3)), &s), 0u);
  EXPECT_EQ(f->seek(0, span_of(num_key(1000)), &s), 0u);
  // Another writer's form of 100 (20 digits) finds the same entry.
  Bytes other = num_key(100);
  other[1] = static_cast<char>(0x51);
  EXPECT_EQ(f->seek(0, span_of(other), &s), 7u);
  EXPECT_EQ(f->seek(1, span_of(date_key(0)), &s), 4u);
  EXPECT_EQ(f->seek(1, span_of(date_key(2451545 + 8)), &s), 9u);
  EXPECT_EQ(f->seek(1, span_of(date_key(2451545 + 9)), &s), 0u);
  EXPECT_TRUE(s.ok());
  // Numeric and date keys are whole or wrong.
  f->seek(0, span_of(Bytes(8, '\0')), &s);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(f->insert(1, span_of(num_key(1)), 99).ok());
  EXPECT_FALSE(f->insert(0, span_of(num_key(1)), 0).ok());  // no record 0
  EXPECT_FALSE(f->insert(3, span_of(num_key(1)), 1).ok());  // no tag 3
}

TEST(MdxSeek, EmptyTagFindsNothing) {
  TempDir dir;
  auto f = create_or_fail(dir.file("E.MDX"), "E", keytag_nametag());
  ASSERT_TRUE(f);
  Status s;
  EXPECT_EQ(f->seek(0, span_of(std::string("K")), &s), 0u);
  EXPECT_TRUE(s.ok());
  EXPECT_TRUE(walk_all(*f, 1).empty());
  // The other reader opens the path while f is still open and nothing has been flushed, so this
  // also requires create to have put a complete file on disk.
  EXPECT_TRUE(xbase_dump(dir.file("E.MDX"), "KEYTAG", 6, KeyType::Character).empty());
}

TEST(MdxSeek, GoesOnToTheNextLeafWhenASeparatorIsNotExact) {
  // Another writer may leave a separator above the last key of its child
  // (after a deletion, say); a seek for a key between them must go on to
  // the next leaf.
  TempDir dir;
  std::string path = dir.file("G.MDX");
  auto f = create_or_fail(path, "G", {char_tag("KEYTAG", "K", 6)});
  ASSERT_TRUE(f);
  // Record i has key 2i, which leaves every odd number free as a key that falls between two
  // others.
  for (int i = 1; i <= 200; ++i) ASSERT_TRUE(f->insert(0, span_of(keytag_key(i * 2)), i).ok());
  ASSERT_TRUE(f->close().ok());
  std::string file = testing_support::read_file(path);
  size_t root = size_t{u32(file, 0x800)} * 512;
  ASSERT_EQ(file.substr(root + 8 + 4, 6), keytag_key(86));  // 43 keys 2, 4, ..., 86 on the left
  // Take K00080 to K00086 out of the left leaf; the separator stays.
  size_t left = size_t{u32(file, root + 8)} * 512;
  put32(file, left, 39);
  // Clearing the rest of the node is part of the edit. With the count down to 39, the word after
  // the 39th item is read as the closing pointer; the old entry's record number left there would
  // make the leaf look like an interior node.
  std::fill(file.begin() + left + 8 + 39 * 12, file.begin() + left + 1024, '\0');
  testing_support::write_file(path, file);
  f = open_or_fail(path);
  ASSERT_TRUE(f);
  struct Case {
    std::string key;
    // K0008 would have matched K00080 in the left leaf. With that gone, the first match is K00088
    // in the next one, record 44. K00084 and K00087 lie in the gap and must not be found.
    uint32_t recno;
  } cases[] = {{"K0008", 44}, {keytag_key(88), 44}, {keytag_key(84), 0}, {keytag_key(87), 0},
               {keytag_key(78), 39}, {"K0007", 35}};
  for (const Case& c : cases) {
    Status s;
    EXPECT_EQ(f->seek(0, span_of(c.key), &s), c.recno) << c.key;
    EXPECT_TRUE(s.ok()) << s.message();
  }
  // A unique tag must find its key there too before it adds one.
  file[0x800 + 8] = 0x50;
  // Turns the tag into a unique one by hand, with both marks that a created file carries: the
  // flags byte set to 50 and this byte set to 1.
  file[0x800 + 23] = 1;
  testing_support::write_file(path, file);
  f = open_or_fail(path);
  ASSERT_TRUE(f);
  // K00088 is already in the next leaf as record 44, so the insert succeeds without adding
  // anything. K00085 is new. The 200 entries less the 4 removed plus this one give the 197
  // expected below.
  ASSERT_TRUE(f->insert(0, span_of(keytag_key(88)), 500).ok());
  ASSERT_TRUE(f->insert(0, span_of(keytag_key(85)), 501).ok());
  std::vector<Entry> walked = walk_all(*f, 0);
  ASSERT_EQ(walked.size(), 197u);
  EXPECT_EQ(walked[39], (Entry{keytag_key(85), 501}));
  EXPECT_EQ(walked[40], (Entry{keytag_key(88), 44}));
}

// ============================================================ Files of another engine

struct FixtureIndex {
  std::string folder, mdx, dbf;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FixtureIndex& f, std::ostream* os) { *os << f.folder << "/" << f.mdx; }

// The header of a DBF table keeps its record count in bytes 4 to 7, lowest byte first.
uint32_t dbf_records(const std::string& path) { return u32(testing_support::read_file(path), 4); }

class MdxFixture : public ::testing::TestWithParam<FixtureIndex> {};

TEST_P(MdxFixture, OpensWalksSeeksAndTakesNewKeys) {
  const FixtureIndex& fx = GetParam();
  TempDir dir;
  // The test adds keys, so it works on a copy and leaves the fixture as it was for other tests.
  testing_support::copy_fixture(fx.folder, dir.path());
  std::string path = dir.file(fx.mdx);
  uint32_t records = dbf_records(dir.file(fx.dbf));
  auto f = open_or_fail(path);
  ASSERT_TRUE(f);
  ASSERT_GT(f->tag_count(), 0u);

  std::vector<std::vector<Entry>> before;
  for (size_t t = 0; t < f->tag_count(); ++t) {
    const TagDef& d = f->tag(t);
    SCOPED_TRACE(d.name);
    Model model(d);
    std::vector<Entry> walked = walk_all(*f, t);
    ASSERT_FALSE(walked.empty());
    EXPECT_LE(walked.size(), records);
    // Without a filter or uniqueness nothing may be left out, so there must be exactly one entry
    // per record. Otherwise the record count is just an upper bound.
    if (d.filter.empty() && !d.unique) {
      EXPECT_EQ(walked.size(), records);
    }
    std::set<uint32_t> seen;
    for (size_t i = 0; i < walked.size(); ++i) {
      ASSERT_GE(walked[i].recno, 1u);
      ASSERT_LE(walked[i].recno, records);
      EXPECT_TRUE(seen.insert(walked[i].recno).second) << "record " << walked[i].recno << " twice";
      if (i > 0) {
        // Comparing neighbours is enough to prove the whole order. The comparison is strict, so it
        // also rejects the same key and record number standing twice.
        ASSERT_TRUE(model.before(walked[i - 1], walked[i])) << walked[i - 1] << " " << walked[i];
      }
    }
    EXPECT_TRUE(walked == xbase_dump(path, d.name, d.key_len, d.type));

    // Seeks: every 37th key, a prefix of it, a key just after it.
    for (size_t i = 0; i < walked.size(); i += 37) {
      Status s;
      const Bytes& k = walked[i].key;
      EXPECT_EQ(f->seek(t, span_of(k), &s), expected_seek(model, walked, k)) << hex(k);
      ASSERT_TRUE(s.ok()) << s.message();
      if (d.type == KeyType::Character) {
        // Half the key, rounded up, so even a key of one byte gives a prefix that is not empty.
        Bytes prefix = k.substr(0, (k.size() + 1) / 2);
        EXPECT_EQ(f->seek(t, span_of(prefix), &s), expected_seek(model, walked, prefix)) << hex(prefix);
        Bytes after = k;
        after.back() = static_cast<char>(after.back() + 1);
        EXPECT_EQ(f->seek(t, span_of(after), &s), expected_seek(model, walked, after)) << hex(after);
      }
    }
    before.push_back(walked);
  }

  // New keys into the copy: new values, repeats of present keys, extremes.
  std::mt19937 rng(3);
  std::vector<Model> models;
  for (size_t t = 0; t < f->tag_count(); ++t) {
    const TagDef& d = f->tag(t);
    models.emplace_back(d);
    // The model begins with what the walk found in the other engine's file, so the new entries are
    // checked in their place among the old ones.
    models[t].take(before[t]);
    for (uint32_t i = 0; i < 600; ++i) {
      Bytes k;
      // One key in five repeats one that is there already. In a unique tag such an insert must
      // succeed and add nothing, which the model mirrors.
      if (i % 5 == 0) {
        k = before[t][rng() % before[t].size()].key;
      } else if (d.type == KeyType::Numeric) {
        k = num_key(std::round((int(rng() % 2000000) - 1000000) * 1.0) / 100);
      } else if (d.type == KeyType::Date) {
        k = date_key(i % 50 == 1 ? 0 : 2415021 + long(rng() % 40000));
      } else {
        k = before[t][rng() % before[t].size()].key;
        // Changing a byte in the middle of a present key puts the new one among its neighbours
        // instead of at an end. The two lines after it replace a few keys by all blanks or all fe
        // bytes to reach the far ends as well.
        k[k.size() / 2] = static_cast<char>('A' + rng() % 26);
        if (i % 100 == 1) k = Bytes(d.key_len, ' ');
        if (i % 100 == 2) k = Bytes(d.key_len, '\xfe');
      }
      // Numbers beyond the table's last record cannot clash with entries already present, and a
      // repeated key's new entry belongs after the old ones.
      uint32_t recno = records + i + 1;
      ASSERT_TRUE(f->insert(t, span_of(k), recno).ok());
      models[t].add(k, recno);
    }
  }
  ASSERT_TRUE(f->close().ok());
  check_file(path);  // counters, first and last leaves, separators: as another engine left them
  auto back = open_or_fail(path);
  ASSERT_TRUE(back);
  for (size_t t = 0; t < back->tag_count(); ++t) {
    const TagDef& d = back->tag(t);
    SCOPED_TRACE(d.name);
    std::vector<Entry> expected = models[t].sorted();
    EXPECT_TRUE(walk_all(*back, t) == expected);
    std::vector<Entry> dumped = xbase_dump(path, d.name, d.key_len, d.type);
    ASSERT_EQ(dumped.size(), expected.size());
    EXPECT_TRUE(dumped == expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MdxFixture,
    ::testing::Values(FixtureIndex{"types", "C_TYPES.MDX", "C_TYPES.DBF"},
                      FixtureIndex{"catalogue-filled", "__DF.MDX", "__DF.DBF"},
                      FixtureIndex{"catalogue-filled", "__DFILE.MDX", "__DFILE.DBF"},
                      FixtureIndex{"catalogue-filled", "__FDEF.MDX", "__FDEF.DBF"},
                      FixtureIndex{"catalogue-filled", "__IFILE.MDX", "__IFILE.DBF"}),
    [](const auto& info) {
      // GoogleTest does not accept a dot in the name of a parameterised test, so the extension
      // goes. Underscores go as well: "__DF.MDX" gives "DF". The names that remain must differ
      // from one another.
      std::string n = info.param.mdx.substr(0, info.param.mdx.find('.'));
      n.erase(std::remove(n.begin(), n.end(), '_'), n.end());
      return n;
    });

TEST(MdxFixtureTypes, TagDefinitionsReadBack) {
  TempDir dir;
  testing_support::copy_fixture("types", dir.path());
  auto f = open_or_fail(dir.file("C_TYPES.MDX"));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->tag_count(), 5u);
  struct Want {
    const char* name;
    KeyType type;
    int key_len;
    bool unique, descending;
    const char* filter;
  } want[] = {{"CODE_U", KeyType::Character, 6, true, false, ".NOT.DELETED()"},
              {"AMOUNT", KeyType::Numeric, 12, false, false, ".NOT.DELETED()"},
              {"BORN", KeyType::Date, 8, false, false, ".NOT.DELETED()"},
              {"NAME_D", KeyType::Character, 20, false, true, ".NOT.DELETED()"},
              {"NAMECODE", KeyType::Character, 26, false, false, ""}};
  for (size_t i = 0; i < 5; ++i) {
    const TagDef& d = f->tag(i);
    EXPECT_EQ(d.name, want[i].name);
    EXPECT_EQ(d.type, want[i].type) << d.name;
    EXPECT_EQ(d.key_len, want[i].key_len) << d.name;
    EXPECT_EQ(d.unique, want[i].unique) << d.name;
    EXPECT_EQ(d.descending, want[i].descending) << d.name;
    EXPECT_EQ(d.filter, want[i].filter) << d.name;
  }
  EXPECT_EQ(f->tag(4).expression, "NAME+CODE");
  EXPECT_FALSE(f->tag(4).bare_field);
  // This tag has a filter and still reads back as a bare field, whereas char_tag clears the flag
  // whenever there is a filter. The flag must therefore be taken from the file and not worked out
  // from the filter.
  EXPECT_TRUE(f->tag(0).bare_field);
  EXPECT_EQ(f->tag(0).expression, "CODE");
  auto catalogue = open_or_fail(std::string(ZEMTA_FIXTURES_DIR) + "/catalogue-empty/__IFILE.MDX");
  ASSERT_TRUE(catalogue);
  EXPECT_GE(catalogue->find_tag("INDEX_PRIOR"), 0);
}

// ============================================================ Damaged files

// A sound file to damage: two tags, three levels in NAME.
std::string sound_file(const TempDir& dir) {
  // Three levels are certain at this size: a node holds at most 63 keys, so a root over leaves
  // could reach 64 * 63 = 4032 entries, fewer than the 5000 inserted. The damage tests need an
  // interior node between the root and the leaves.
  std::string path = dir.file("SOUND.MDX");
  auto f = create_or_fail(path, "SOUND", {char_tag("NAME", "NAME", 10), num_tag("N", "N")});
  for (int i = 1; i <= 5000; ++i) {
    EXPECT_TRUE(f->insert(0, span_of(char_key(nametag_key(i), 10)), i).ok());
    EXPECT_TRUE(f->insert(1, span_of(num_key(i)), i).ok());
  }
  EXPECT_TRUE(f->close().ok());
  return testing_support::read_file(path);
}

constexpr size_t kNameHeader = 0x800;   // NAME's tag header block
constexpr size_t kNHeader = 0x1000;     // N's tag header block
size_t root_of(const std::string& f) { return size_t{u32(f, kNameHeader)} * 512; }
// Reads the first item's pointer, which is a page only in an interior node; in a leaf the same
// word is a record number. Like root_of, it gives a byte offset and reads the image as it stands,
// so call it before changing the pointers it follows.
size_t first_child_of(const std::string& f, size_t node) { return size_t{u32(f, node + 8)} * 512; }

TEST(MdxDamage, OpenRefusesBrokenHeaders) {
  TempDir dir;
  const std::string sound = sound_file(dir);
  // Three levels: the root and its first child are interior nodes.
  ASSERT_NE(u32(sound, root_of(sound) + 8 + u32(sound, root_of(sound)) * 16), 0u);
  size_t child = first_child_of(sound, root_of(sound));
  ASSERT_NE(u32(sound, child + 8 + u32(sound, child) * 16), 0u);
  struct Case {
    const char* what;
    // Each change breaks one rule and keeps related fields in step where it can, so that the
    // intended check is the one to refuse. A key length of 101 comes with its proper item length
    // of 108, and truncation to half still leaves whole pages. Limits are passed by one: 48 tags,
    // and 64 keys where 63 fit.
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"empty file", [](std::string& f) { f.clear(); }},
      {"shorter than the header", [](std::string& f) { f.resize(1536); }},
      {"size not a whole page", [](std::string& f) { f.resize(f.size() - 100); }},
      {"truncated to half", [](std::string& f) { f.resize(f.size() / 1024 * 512); }},
      {"version byte", [](std::string& f) { f[0] = 3; }},
      {"garbled header", [](std::string& f) { std::fill(f.begin(), f.begin() + 48, '\xa5'); }},
      {"512-byte blocks", [](std::string& f) { put16(f, 20, 1); put16(f, 22, 512); }},
      {"2048-byte blocks", [](std::string& f) { put16(f, 20, 4); put16(f, 22, 2048); }},
      {"48 tags", [](std::string& f) { put16(f, 28, 48); }},
      {"tag header page odd", [](std::string& f) { put32(f, 544, 5); }},
      {"tag header page in the file header", [](std::string& f) { put32(f, 544, 2); }},
      {"tag header page past the end", [](std::string& f) { put32(f, 544, uint32_t(f.size() / 512)); }},
      {"tag header page huge", [](std::string& f) { put32(f, 544, 0xfffffffe); }},
      {"two tags, one header", [](std::string& f) { put32(f, 576, 4); }},
      {"tag name not terminated", [](std::string& f) { std::fill(f.begin() + 548, f.begin() + 559, 'A'); }},
      {"empty tag name", [](std::string& f) { f[548] = 0; }},
      {"unknown key type", [](std::string& f) { f[kNameHeader + 9] = 'X'; }},
      {"character key length 0", [](std::string& f) { put16(f, kNameHeader + 12, 0); }},
      {"character key length 101", [](std::string& f) { put16(f, kNameHeader + 12, 101); put16(f, kNameHeader + 18, 108); }},
      {"numeric key length 8", [](std::string& f) { put16(f, kNHeader + 12, 8); put16(f, kNHeader + 18, 12); }},
      {"date key of 12 bytes", [](std::string& f) { f[kNHeader + 9] = 'D'; }},
      {"item length", [](std::string& f) { put16(f, kNameHeader + 18, 12); }},
      {"keys per node beyond a block", [](std::string& f) { put16(f, kNameHeader + 14, 64); }},
      {"no keys per node", [](std::string& f) { put16(f, kNameHeader + 14, 0); }},
      {"expression not terminated", [](std::string& f) { std::fill(f.begin() + kNameHeader + 24, f.begin() + kNameHeader + 245, 'A'); }},
      {"filter not terminated", [](std::string& f) {
         f[kNameHeader + 245] = 1;
         // The text area is 221 bytes, 220 characters and the closing zero. Filling all of it
         // leaves no terminator inside the area; the expression case does the same from byte 24.
         std::fill(f.begin() + kNameHeader + 762, f.begin() + kNameHeader + 983, 'A');
       }},
      {"root page past the end", [](std::string& f) { put32(f, kNameHeader, 0xfffffff0); }},
      {"root page odd", [](std::string& f) { put32(f, kNameHeader, u32(f, kNameHeader) + 1); }},
      {"root page is a tag header", [](std::string& f) { put32(f, kNameHeader, 8); }},
      {"root page in the file header", [](std::string& f) { put32(f, kNameHeader, 0); }},
      {"root with a huge count", [](std::string& f) { put32(f, root_of(f), 0xffffffff); }},
      {"root with one key too many", [](std::string& f) { put32(f, root_of(f), 64); }},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so faults do not add up.
    std::string bytes = sound;
    c.damage(bytes);
    std::string path = dir.file("BAD.MDX");
    testing_support::write_file(path, bytes);
    Status s;
    auto f = MdxFile::open(path, &s);
    EXPECT_FALSE(f) << c.what;
    EXPECT_FALSE(s.ok()) << c.what;
    EXPECT_NE(s.message().find("BAD.MDX"), std::string::npos) << c.what << ": " << s.message();
  }
}

TEST(MdxDamage, BrokenNodesFailTheOperationsThatReachThem) {
  TempDir dir;
  const std::string sound = sound_file(dir);
  const uint32_t name_header_page = 4;
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"child with a huge count", [](std::string& f) { put32(f, first_child_of(f, root_of(f)), 0x7fffffff); }},
      {"leaf with a huge count", [](std::string& f) {
         // Two steps down from the root lead to a leaf, because the NAME tree has three levels.
         put32(f, first_child_of(f, first_child_of(f, root_of(f))), 1000);
       }},
      {"child page past the end", [](std::string& f) { put32(f, root_of(f) + 8, 0x7ffffffe); }},
      {"child page odd", [](std::string& f) { put32(f, root_of(f) + 8, u32(f, root_of(f) + 8) + 1); }},
      {"child page 0", [](std::string& f) { put32(f, root_of(f) + 8, 2); }},
      {"child is a tag header", [=](std::string& f) { put32(f, root_of(f) + 8, name_header_page); }},
      {"child is its parent", [](std::string& f) { put32(f, root_of(f) + 8, u32(f, kNameHeader)); }},
      {"grandchild is the root", [](std::string& f) {
         // Makes a loop: the root's first child points back to the root. A descent that did not
         // notice would go round without end.
         put32(f, first_child_of(f, root_of(f)) + 8, u32(f, kNameHeader));
       }},
      {"last block cut off", [](std::string& f) {
         // The header still counts the pages; the first leaf is moved past the end.
         size_t child = first_child_of(f, root_of(f));
         // This page number is the first one past the end of the file. The page count in the
         // header agrees with the real size, so opening finds nothing wrong and the bad pointer is
         // met on the way down.
         put32(f, child + 8, uint32_t(f.size() / 512));
         put32(f, 32, uint32_t(f.size() / 512));
       }},
  };
  // The smallest key leads to the first child at each level, which is where the damage is, so the
  // seek and the insert are bound to run into it.
  const Bytes first = char_key(nametag_key(1), 10);
  for (const Case& c : cases) {
    std::string bytes = sound;
    c.damage(bytes);
    std::string path = dir.file("BAD.MDX");
    testing_support::write_file(path, bytes);
    Status s;
    auto f = MdxFile::open(path, &s);
    // Opening must succeed here. The broken nodes lie below the root, and the error is expected
    // from the operations that reach them.
    ASSERT_TRUE(f) << c.what << ": " << s.message();
    EXPECT_FALSE(f->walk(0, [](std::span<const uint8_t>, uint32_t) {}).ok()) << c.what;
    f->seek(0, span_of(first), &s);
    EXPECT_FALSE(s.ok()) << c.what;
    EXPECT_FALSE(f->insert(0, span_of(first), 9999).ok()) << c.what;
    // The other tag is sound and goes on working.
    EXPECT_EQ(f->seek(1, span_of(num_key(77)), &s), 77u) << c.what;
    EXPECT_TRUE(s.ok()) << c.what;
    EXPECT_TRUE(f->insert(1, span_of(num_key(77)), 9999).ok()) << c.what;
    // Closing has to succeed and keep the other tag's new entry, even though operations on the
    // damaged tag failed before.
    EXPECT_TRUE(f->close().ok()) << c.what;
  }
}

TEST(MdxDamage, SharedSubtreesAreNotWalkedTwice) {
  // Every child of the root turned to the same node: a walk that followed
  // them all would visit it 80 times over; it must stop at the second.
  TempDir dir;
  std::string bytes = sound_file(dir);
  size_t root = root_of(bytes);
  uint32_t n = u32(bytes, root);
  // An item is 16 bytes in this tag. The first child's page is copied over the pointers of the
  // other items, while counts, keys and the pointer after the last item stay as they were. Each
  // pointer taken alone is valid, so the fault shows only by remembering which nodes were visited.
  for (uint32_t i = 1; i < n; ++i) put32(bytes, root + 8 + i * 16, u32(bytes, root + 8));
  std::string path = dir.file("BAD.MDX");
  testing_support::write_file(path, bytes);
  auto f = open_or_fail(path);
  ASSERT_TRUE(f);
  Status s = f->walk(0, [](std::span<const uint8_t>, uint32_t) {});
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("twice"), std::string::npos) << s.message();
}

TEST(MdxFile, FlushedFileReadsWhileStillOpen) {
  TempDir dir;
  std::string path = dir.file("T.MDX");
  auto f = create_or_fail(path, "T", keytag_nametag());
  ASSERT_TRUE(f);
  // The keys run from K00500 down to K00001, so every insert goes to the front of the tag, the
  // opposite of the rising order in the split test.
  for (int i = 1; i <= 500; ++i) ASSERT_TRUE(f->insert(0, span_of(keytag_key(501 - i)), i).ok());
  ASSERT_TRUE(f->flush().ok());
  EXPECT_EQ(xbase_dump(path, "KEYTAG", 6, KeyType::Character).size(), 500u);
  check_file(path);
  // Goes on inserting after the flush, into the tag left empty until now, to show that flushing
  // does not end the use of the file.
  for (int i = 501; i <= 600; ++i) ASSERT_TRUE(f->insert(1, span_of(nametag_key(i)), i).ok());
  ASSERT_TRUE(f->close().ok());
  EXPECT_EQ(xbase_dump(path, "NAMETAG", 10, KeyType::Character).size(), 100u);
  EXPECT_FALSE(f->insert(0, span_of(keytag_key(1)), 1).ok());  // closed
  // Closing a second time is allowed and reports success, while the insert just before it, on the
  // closed file, must fail.
  EXPECT_TRUE(f->close().ok());
}

}  // namespace
