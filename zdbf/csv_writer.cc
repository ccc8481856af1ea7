// zdbf/csv_writer.cc: the CSV writer.
#include "zdbf/csv_writer.h"

#include <cstdint>
#include <cstring>

namespace zdbf {

namespace {

// Output leaves in blocks of about this size.
constexpr size_t kBlock = 1 << 16;

// Bytes are looked over eight at a time, as one 64-bit word: the values of
// a record are short and almost never hold a byte that asks for quotes, and
// a search of the four for each byte (find_first_of) cost more than all the
// rest of a field's way out.
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;

// Nonzero when a byte of `word` is `b` (a zero byte of word ^ b...b).
constexpr uint64_t has_byte(uint64_t word, unsigned char b) {
  const uint64_t x = word ^ (kOnes * b);
  return (x - kOnes) & ~x & kHighs;
}

uint64_t quoted_in(uint64_t word) {
  return has_byte(word, ',') | has_byte(word, '"') | has_byte(word, '\r') | has_byte(word, '\n');
}

// Nonzero when a byte of `word` is below `n` (n <= 0x80).
constexpr uint64_t has_below(uint64_t word, unsigned char n) { return (word - kOnes * n) & ~word & kHighs; }

uint64_t not_plain_in(uint64_t word) { return has_below(word, 0x20) | has_byte(word, '"') | has_byte(word, ','); }

// Whether `bytes` holds a comma, a quote, a CR or an LF.
bool holds_quoted_byte(std::string_view bytes) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  if (n < 8) {
    for (size_t i = 0; i < n; ++i)
      if (p[i] == ',' || p[i] == '"' || p[i] == '\r' || p[i] == '\n') return true;
    return false;
  }
  uint64_t found = 0, word = 0;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&word, p + i, 8);
    found |= quoted_in(word);
  }
  std::memcpy(&word, p + n - 8, 8);  // the last eight, over the bytes above again
  return (found | quoted_in(word)) != 0;
}

bool needs_quotes(std::string_view v) {
  if (v.empty()) return false;
  if (v.front() == ' ' || v.back() == ' ') return true;
  return holds_quoted_byte(v);
}

}  // namespace

CsvWriter::CsvWriter(std::FILE* out) : out_(out), buf_(2 * kBlock) {}

CsvWriter::~CsvWriter() { flush(); }

char* CsvWriter::make_room(size_t n) {
  spill();
  if (buf_.size() < n) buf_.resize(n);  // a value larger than the buffer
  return buf_.data() + used_;
}

void CsvWriter::put(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
  used_ += bytes.size();
}

// The bytes with each quote doubled.
void CsvWriter::put_quoted(std::string_view value) {
  for (size_t at = 0;;) {
    const size_t quote = value.find('"', at);
    if (quote == std::string_view::npos) {
      put(value.substr(at));
      return;
    }
    put(value.substr(at, quote + 1 - at));
    put('"');
    at = quote + 1;
  }
}

// The comma before every field of a record but its first.
void CsvWriter::separate() {
  if (!first_) put(',');
  first_ = false;
  ++fields_;
}

void CsvWriter::field(std::string_view value) {
  if (!needs_quotes(value)) return unquoted(value);
  lone_empty_ = false;
  separate();
  put('"');
  put_quoted(value);
  put('"');
  if (used_ >= kBlock) spill();
}

void CsvWriter::plain_field(std::string_view value) {
  if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) return field(value);
  unquoted(value);
}

// The common case in one move: the comma and the value.
void CsvWriter::unquoted(std::string_view value) {
  lone_empty_ = fields_ == 0 && value.empty();
  const size_t comma = first_ ? 0 : 1;
  char* at = room(comma + value.size());
  if (comma != 0) *at = ',';
  if (!value.empty()) std::memcpy(at + comma, value.data(), value.size());
  used_ += comma + value.size();
  first_ = false;
  ++fields_;
  if (used_ >= kBlock) spill();
}

bool CsvWriter::quotes_piece(std::string_view bytes) {
  return holds_quoted_byte(bytes);
}

bool CsvWriter::plain_bytes(std::string_view bytes) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  uint64_t found = 0, word = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&word, p + i, 8);
    found |= not_plain_in(word);
  }
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    found |= static_cast<uint64_t>(c < 0x20 || c == '"' || c == ',');
  }
  return found == 0;
}

void CsvWriter::begin_field(bool quoted) {
  separate();
  lone_empty_ = false;
  quoted_ = quoted;
  if (quoted) put('"');
}

void CsvWriter::piece(std::string_view bytes) {
  if (quoted_) put_quoted(bytes);
  else put(bytes);
  if (used_ >= kBlock) spill();
}

void CsvWriter::end_field() {
  if (quoted_) put('"');
  quoted_ = false;
  if (used_ >= kBlock) spill();
}

void CsvWriter::end_record() {
  // A record of one empty field would be an empty line, which readers skip.
  if (fields_ == 1 && lone_empty_) put("\"\"");
  put("\r\n");
  first_ = true;
  fields_ = 0;
  if (used_ >= kBlock) spill();
}

void CsvWriter::spill() {
  if (!failed_ && used_ > 0 && std::fwrite(buf_.data(), 1, used_, out_) != used_) failed_ = true;
  used_ = 0;
}

bool CsvWriter::flush() {
  spill();
  if (!failed_ && std::fflush(out_) != 0) failed_ = true;
  return !failed_;
}

}  // namespace zdbf
