// zdbf/csv_reader.cc: the CSV grammar, one function per production, read
// with one byte of lookahead from a block buffer:
//
//   file      -> { line-end } [ record { line-end { line-end } record } { line-end } ] END
//   record    -> field { ',' field }
//   field     -> escaped | plain
//   escaped   -> '"' { any byte but '"' | '""' } '"'
//   plain     -> { any byte but ',' '"' CR LF }
//   line-end  -> CR LF | LF
//
// An empty line is no record; a CR that does not end a line is an error, as
// is a quote inside a plain field or anything between a closing quote and
// the next ',' or line end.
#include "zdbf/csv_reader.h"

#include <algorithm>
#include <utility>

namespace zdbf {

namespace {

// Large enough that a read is rare next to the work each byte costs.
constexpr size_t kBlock = 1 << 16;

}  // namespace

CsvReader::CsvReader(std::FILE* in) : in_(in), buf_(kBlock) {}

void CsvReader::hand_on(std::vector<bool> which, size_t piece, Sink sink) {
  which_ = std::move(which);
  piece_ = std::max<size_t>(piece, 4);
  sink_ = std::move(sink);
}

// Hands the field's bytes on, but for a UTF-8 character cut at its end,
// when it is a field handed on and has grown to a piece. false: stop.
bool CsvReader::hand_piece(std::string& field) {
  if (!sink_ || field.size() < piece_ || at_ >= which_.size() || !which_[at_]) return true;
  size_t cut = field.size();
  // Back over continuation bytes to the character's first byte: handed on
  // only when the character is whole.
  size_t lead = cut;
  while (lead > 0 && cut - lead < 4 && (static_cast<unsigned char>(field[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead > 0) {
    const unsigned char b = static_cast<unsigned char>(field[lead - 1]);
    const size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (cut - (lead - 1) < len) cut = lead - 1;
  }
  if (handed_.size() <= at_) handed_.resize(at_ + 1);
  handed_[at_] = true;
  if (!sink_(at_, std::string_view(field.data(), cut))) {
    stopped_ = true;
    return false;
  }
  field.erase(0, cut);
  return true;
}

bool CsvReader::fill() {
  if (pos_ < end_) return true;
  if (read_error_) return false;
  end_ = std::fread(buf_.data(), 1, buf_.size(), in_);
  pos_ = 0;
  if (end_ == 0 && std::ferror(in_)) read_error_ = true;
  return end_ > 0;
}

int CsvReader::peek() { return fill() ? static_cast<unsigned char>(buf_[pos_]) : EOF; }

int CsvReader::get() {
  if (!fill()) return EOF;
  ++consumed_;
  const int c = static_cast<unsigned char>(buf_[pos_++]);
  if (c == '\n') ++line_;
  return c;
}

CsvReader::Result CsvReader::fail(long line, std::string message) {
  message_ = "line " + std::to_string(line) + ": " + std::move(message);
  return Result::Error;
}

// file -> { line-end } [ record ... ] END, one record per call.
CsvReader::Result CsvReader::next(std::vector<std::string>& fields) {
  if (!started_) {
    started_ = true;
    static const unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
    if (peek() == kBom[0]) {
      // Only a whole mark is dropped; a lone 0xEF is data.
      if (end_ - pos_ >= 3 && static_cast<unsigned char>(buf_[pos_ + 1]) == kBom[1] &&
          static_cast<unsigned char>(buf_[pos_ + 2]) == kBom[2]) {
        pos_ += 3;
        consumed_ += 3;
      }
    }
  }
  // { line-end }: empty lines carry no record.
  for (;;) {
    const int c = peek();
    if (c == '\n') {
      get();
    } else if (c == '\r') {
      get();
      if (peek() != '\n') return fail(line_, "carriage return outside a quoted value");
      get();
    } else {
      break;
    }
  }
  if (peek() == EOF) {
    if (read_error_) return fail(line_, "read error");
    return Result::End;
  }
  record_line_ = line_;
  handed_.assign(handed_.size(), false);
  // record -> field { ',' field }
  size_t n = 0;
  for (;;) {
    if (fields.size() <= n) fields.emplace_back();
    at_ = n;
    std::string& field = fields[n++];
    field.clear();
    if (peek() == '"') {
      get();
      if (!escaped(field)) return stopped_ ? Result::Stopped : Result::Error;
    } else if (!plain(field, peek())) {
      return stopped_ ? Result::Stopped : Result::Error;
    }
    const int c = get();
    if (c == ',') continue;
    if (c == '\n' || c == EOF) break;
    if (c == '\r' && (peek() == '\n' || peek() == EOF)) {
      get();
      break;
    }
    if (c == '\r') return fail(line_, "carriage return outside a quoted value");
    return fail(line_, "unexpected character after a closing quote");
  }
  if (read_error_) return fail(line_, "read error");
  fields.resize(n);
  return Result::Record;
}

// escaped -> '"' { any byte but '"' | '""' } '"'   (the opening quote read)
bool CsvReader::escaped(std::string& field) {
  const long start = line_;
  for (;;) {
    const int c = get();
    if (c == EOF) {
      fail(start, read_error_ ? "read error" : "quoted value not closed by the end of the file");
      return false;
    }
    if (c == '"') {
      if (peek() != '"') return true;
      get();
    }
    field += static_cast<char>(c);
    if (field.size() >= piece_ && !hand_piece(field)) return false;
  }
}

// plain -> { any byte but ',' '"' CR LF }
bool CsvReader::plain(std::string& field, int c) {
  while (c != EOF && c != ',' && c != '\r' && c != '\n') {
    if (c == '"') {
      fail(line_, "quote inside a value that does not begin with one");
      return false;
    }
    // A run of plain bytes is copied straight from the buffer.
    size_t run = pos_;
    while (run < end_) {
      const char b = buf_[run];
      if (b == ',' || b == '"' || b == '\r' || b == '\n') break;
      ++run;
    }
    field.append(buf_.data() + pos_, run - pos_);
    consumed_ += static_cast<long long>(run - pos_);
    pos_ = run;
    if (field.size() >= piece_ && !hand_piece(field)) return false;
    c = peek();
  }
  return true;
}

}  // namespace zdbf
