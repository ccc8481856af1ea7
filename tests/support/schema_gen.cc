// tests/support/schema_gen.cc: the schema generator. Names come from a
// bijection of the item's number, so they are unique however many are asked
// for, and scrambled, so that the catalogue's indexes see keys all over their
// range rather than only at the right edge. Every random choice comes from one
// seeded generator of our own, so the text depends on nothing but the
// arguments.
#include "tests/support/schema_gen.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace schema_gen {

namespace {

// Four base-36 characters number every name: 36^4 distinct suffixes.
constexpr long kSuffixSpace = 36L * 36 * 36 * 36;
// Record length 1 + R * 50 must stay within dBASE's 4000 bytes.
constexpr long kMaxRefs = 79;
// A production index holds at most 47 tags.
constexpr long kMaxIndexes = 47;
// Character fields are at most this wide, so that two of them joined by +
// stay within the 100-byte key limit.
constexpr int kMaxCharWidth = 50;

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // splitmix64: tiny, fast and the same on every platform.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number from 0 to n - 1; the bias for small n is of no concern here.
  long below(long n) { return static_cast<long>(next() % static_cast<std::uint64_t>(n)); }
  bool one_in(long n) { return below(n) == 0; }

 private:
  std::uint64_t state_;
};

std::uint64_t mix(std::uint64_t x) {
  Random r(x);
  return r.next();
}

// The four-character suffix of item `id`: multiplying by a number prime to
// 36^4 and adding an offset is a bijection of the suffix space.
std::string suffix_of(long id, long multiplier, long offset) {
  long v = static_cast<long>((static_cast<unsigned long long>(id) * static_cast<unsigned long long>(multiplier) +
                              static_cast<unsigned long long>(offset)) %
                             static_cast<unsigned long long>(kSuffixSpace));
  static constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i) {
    s[static_cast<size_t>(i)] = kDigits[static_cast<size_t>(v % 36)];
    v /= 36;
  }
  return s;
}

constexpr std::array<std::string_view, 16> kFieldWords = {
    "CUST", "NAME", "ADDR", "CITY", "QTY", "PRICE", "NOTE", "DATE",
    "CODE", "DESC", "TOTAL", "RATE", "ITEM", "ORDER", "PHONE", "FLAG"};
constexpr std::array<std::string_view, 8> kFileWords = {"INV", "ORD", "CUS", "STK",
                                                        "PAY", "EMP", "SUP", "LOG"};
constexpr std::array<std::string_view, 20> kCommentWords = {
    "the",     "customer's", "name",   "kept",  "for",     "reports", "two",
    "decimals", "key",       "(see",   "below)", "order",  "of",      "entry",
    "filled",  "by",         "import", "only",  "checked", "daily"};
constexpr std::array<std::string_view, 6> kUniqueFlags = {"Y", "N", "1", "0", "y", "n"};

// Joins pieces by appending: GCC 12 warns falsely (-Wrestrict) about
// operator+ on a literal and a temporary string once it is inlined.
std::string join(std::initializer_list<std::string_view> pieces) {
  std::string s;
  for (std::string_view p : pieces) s.append(p);
  return s;
}

struct Field {
  char type;
  int width;
  int decimals;
};

class Writer {
 public:
  Writer(std::FILE* out, const Shape& shape, std::uint64_t seed)
      : out_(out), shape_(shape), rnd_(seed), field_offset_(static_cast<long>(mix(seed) % kSuffixSpace)),
        file_offset_(static_cast<long>(mix(seed + 1) % kSuffixSpace)), name_salt_(mix(seed + 2)) {}

  bool run(const std::string& schema_name) {
    make_fields();
    comment_line(join({"generated schema: ", std::to_string(shape_.fields), " fields, ",
                      std::to_string(shape_.datafiles), " data files"}));
    comment_line("every name below is unique; keys use the data file's own fields");
    line(join({"#SCHEMA ", schema_name}));
    write_definitions();
    for (long d = 0; d < shape_.datafiles && ok_; ++d) write_datafile(d);
    line("#END SCHEMA");
    return ok_;
  }

 private:
  std::string field_name(long id) const {
    auto word = kFieldWords[mix(name_salt_ ^ static_cast<std::uint64_t>(id)) % kFieldWords.size()];
    return join({word, "_", suffix_of(id, 1000003L, field_offset_)});
  }

  std::string file_name(long id) const {
    auto word = kFileWords[mix(~name_salt_ ^ static_cast<std::uint64_t>(id)) % kFileWords.size()];
    return join({word, suffix_of(id, 1000037L, file_offset_)});
  }

  void make_fields() {
    fields_.reserve(static_cast<size_t>(shape_.fields));
    for (long i = 0; i < shape_.fields; ++i) {
      long roll = rnd_.below(100);
      Field f{};
      // The first two are character fields, so that every data file can
      // find two to join in a key however the rest fall.
      if (i < 2 || roll < 45) f = {'C', static_cast<int>(1 + rnd_.below(kMaxCharWidth)), 0};
      else if (roll < 65) f = number_field('N');
      else if (roll < 75) f = number_field('F');
      else if (roll < 87) f = {'D', 8, 0};
      else if (roll < 93) f = {'L', 1, 0};
      else f = {'M', 10, 0};
      if (f.type == 'C') char_fields_.push_back(i);
      fields_.push_back(f);
    }
  }

  Field number_field(char type) {
    int width = static_cast<int>(1 + rnd_.below(20));
    int decimals = width >= 3 ? static_cast<int>(rnd_.below(std::min(width - 2, 8) + 1)) : 0;
    return {type, width, decimals};
  }

  void write_definitions() {
    line("#DEFINITION");
    for (long i = 0; i < shape_.fields && ok_; ++i) {
      if (rnd_.one_in(60)) comment_line(comment_text(), "  ");
      const Field& f = fields_[static_cast<size_t>(i)];
      std::string text = join({"  ", field_name(i)});
      text.resize(14, ' ');
      text += f.type;
      text += ' ';
      text += std::to_string(f.width);
      if (f.type == 'N' || f.type == 'F') text += join({" ", std::to_string(f.decimals)});
      else if (rnd_.one_in(40)) text += " 0";  // decimals that the type ignores
      trailing_comment(text, 12);
      line(text);
    }
    line("#END DEFINITION");
  }

  void write_datafile(long d) {
    if (rnd_.one_in(4)) comment_line(comment_text());
    std::string head = join({"#DATAFILE ", file_name(d)});
    trailing_comment(head, 6);
    line(head);
    std::vector<long> refs = pick_refs();
    line("#FIELDS");
    // A few references to a line, indented by two.
    std::string text;
    for (size_t k = 0; k < refs.size(); ++k) {
      text.append(text.empty() ? "  " : " ").append(field_name(refs[k]));
      if (rnd_.one_in(4) || k + 1 == refs.size()) {
        trailing_comment(text, 10);
        line(text);
        text.clear();
      }
    }
    if (shape_.indexes_per_file > 0) {
      line("#INDEXES");
      for (long j = 1; j <= shape_.indexes_per_file; ++j) write_index(j, refs);
    }
    line("#END DATAFILE");
  }

  // R distinct fields: two character fields first (one when R is 1), then
  // any, then shuffled so that the character fields stand anywhere.
  std::vector<long> pick_refs() {
    std::vector<long> refs;
    auto taken = [&refs](long id) {
      for (long r : refs)
        if (r == id) return true;
      return false;
    };
    long want_chars = std::min<long>(2, shape_.refs_per_file);
    while (static_cast<long>(refs.size()) < want_chars) {
      long id = char_fields_[static_cast<size_t>(rnd_.below(static_cast<long>(char_fields_.size())))];
      if (!taken(id)) refs.push_back(id);
    }
    first_chars_ = refs;
    while (static_cast<long>(refs.size()) < shape_.refs_per_file) {
      long id = rnd_.below(shape_.fields);
      if (!taken(id)) refs.push_back(id);
    }
    for (size_t k = refs.size(); k > 1; --k) std::swap(refs[k - 1], refs[static_cast<size_t>(rnd_.below(static_cast<long>(k)))]);
    return refs;
  }

  void write_index(long j, const std::vector<long>& refs) {
    std::string key;
    long named;  // the field the tag is named after
    if (j == 1) {
      // One field that can be a key: any type but logical and memo.
      do named = refs[static_cast<size_t>(rnd_.below(static_cast<long>(refs.size())))];
      while (fields_[static_cast<size_t>(named)].type == 'L' || fields_[static_cast<size_t>(named)].type == 'M');
      key = field_name(named);
    } else if (j == 2) {
      named = first_chars_[0];
      key = join({field_name(first_chars_[0]), "+", field_name(first_chars_[1])});
    } else {
      long date = -1;
      for (long r : refs)
        if (fields_[static_cast<size_t>(r)].type == 'D') date = r;
      named = first_chars_[static_cast<size_t>(j % 2)];
      if (j % 3 == 0 && date >= 0) key = join({"DTOS(", field_name(date), ")+", field_name(first_chars_[0])});
      else key = join({"UPPER(", field_name(named), ")"});
    }
    // K<j>_ keeps the names of one data file apart; the whole name fits the
    // ten characters that a tag name keeps.
    std::string tag = join({"K", std::to_string(j), "_", field_name(named)});
    tag.resize(std::min<size_t>(tag.size(), 10));
    std::string text = join({"  ", tag, " ", kUniqueFlags[static_cast<size_t>(rnd_.below(6))], " ", key});
    trailing_comment(text, 8);
    line(text);
  }

  std::string comment_text() {
    std::string text;
    long words = 1 + rnd_.below(6);
    for (long w = 0; w < words; ++w) {
      if (w > 0) text += ' ';
      text += kCommentWords[static_cast<size_t>(rnd_.below(static_cast<long>(kCommentWords.size())))];
    }
    return text;
  }

  // A comment in the usual form: ";" and at least one word, the last word
  // directly before the line feed, so that the comment ends with its line.
  void trailing_comment(std::string& text, long one_in) {
    if (rnd_.one_in(one_in)) text += join({"    ; ", comment_text()});
  }

  void comment_line(const std::string& text, const std::string& indent = "") { line(join({indent, "; ", text})); }

  void line(const std::string& text) {
    if (!ok_) return;
    if (std::fputs(text.c_str(), out_) == EOF || std::fputc('\n', out_) == EOF) ok_ = false;
  }

  std::FILE* out_;
  Shape shape_;
  Random rnd_;
  long field_offset_;
  long file_offset_;
  std::uint64_t name_salt_;
  std::vector<Field> fields_;
  std::vector<long> char_fields_;
  std::vector<long> first_chars_;
  bool ok_ = true;
};

}  // namespace

long records_of(const Shape& shape) {
  return shape.fields + shape.datafiles * (1 + shape.refs_per_file + shape.indexes_per_file);
}

std::string check_shape(const Shape& shape) {
  if (shape.fields < 1 || shape.fields > kSuffixSpace)
    return "F must be from 1 to " + std::to_string(kSuffixSpace);
  if (shape.datafiles < 0 || shape.datafiles > kSuffixSpace)
    return "D must be from 0 to " + std::to_string(kSuffixSpace);
  if (shape.refs_per_file < 1 || shape.refs_per_file > kMaxRefs)
    return "R must be from 1 to " + std::to_string(kMaxRefs);
  if (shape.refs_per_file > shape.fields) return "R must not exceed F";
  if (shape.indexes_per_file < 0 || shape.indexes_per_file > kMaxIndexes)
    return "I must be from 0 to " + std::to_string(kMaxIndexes);
  if (shape.indexes_per_file >= 2 && shape.refs_per_file < 2)
    return "two or more index entries need R of 2 or more";
  return "";
}

bool write_schema(std::FILE* out, const Shape& shape, std::uint64_t seed, const std::string& schema_name) {
  Writer writer(out, shape, seed);
  return writer.run(schema_name);
}

}  // namespace schema_gen
