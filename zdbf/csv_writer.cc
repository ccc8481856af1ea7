// zdbf/csv_writer.cc: the CSV writer.
#include "zdbf/csv_writer.h"

namespace zdbf {

namespace {

// Output leaves in blocks of about this size.
constexpr size_t kBlock = 1 << 16;

// Whether `bytes` holds a comma, a quote, a CR or an LF. Every byte is
// looked at, without a branch per byte, so that the compiler can test many
// at once: the values of a record are short and almost never hold one, and
// a search of the four for each byte (find_first_of) cost more than all the
// rest of a field's way out.
bool holds_quoted_byte(std::string_view bytes) {
  bool any = false;
  for (const char c : bytes) any |= (c == ',') | (c == '"') | (c == '\r') | (c == '\n');
  return any;
}

bool needs_quotes(std::string_view v) {
  if (v.empty()) return false;
  if (v.front() == ' ' || v.back() == ' ') return true;
  return holds_quoted_byte(v);
}

}  // namespace

CsvWriter::CsvWriter(std::FILE* out) : out_(out) { buf_.reserve(2 * kBlock); }

CsvWriter::~CsvWriter() { flush(); }

void CsvWriter::field(std::string_view value) {
  if (!first_) buf_ += ',';
  first_ = false;
  ++fields_;
  lone_empty_ = fields_ == 1 && value.empty();
  if (!needs_quotes(value)) {
    buf_.append(value);
  } else {
    buf_ += '"';
    append_quoted(value);
    buf_ += '"';
  }
  if (buf_.size() >= kBlock) spill();
}

// The bytes with each quote doubled.
void CsvWriter::append_quoted(std::string_view value) {
  for (size_t at = 0;;) {
    const size_t quote = value.find('"', at);
    if (quote == std::string_view::npos) {
      buf_.append(value.substr(at));
      return;
    }
    buf_.append(value.substr(at, quote + 1 - at));
    buf_ += '"';
    at = quote + 1;
  }
}

bool CsvWriter::quotes_piece(std::string_view bytes) {
  return holds_quoted_byte(bytes);
}

void CsvWriter::begin_field(bool quoted) {
  if (!first_) buf_ += ',';
  first_ = false;
  ++fields_;
  lone_empty_ = false;
  quoted_ = quoted;
  if (quoted) buf_ += '"';
}

void CsvWriter::piece(std::string_view bytes) {
  if (quoted_) append_quoted(bytes);
  else buf_.append(bytes);
  if (buf_.size() >= kBlock) spill();
}

void CsvWriter::end_field() {
  if (quoted_) buf_ += '"';
  quoted_ = false;
  if (buf_.size() >= kBlock) spill();
}

void CsvWriter::end_record() {
  // A record of one empty field would be an empty line, which readers skip.
  if (fields_ == 1 && lone_empty_) buf_ += "\"\"";
  buf_ += "\r\n";
  first_ = true;
  fields_ = 0;
  if (buf_.size() >= kBlock) spill();
}

void CsvWriter::spill() {
  if (!failed_ && !buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), out_) != buf_.size())
    failed_ = true;
  buf_.clear();
}

bool CsvWriter::flush() {
  spill();
  if (!failed_ && std::fflush(out_) != 0) failed_ = true;
  return !failed_;
}

}  // namespace zdbf
