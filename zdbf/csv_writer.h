// zdbf/csv_writer.h: writes CSV (RFC 4180) to a file through a buffer of
// its own: fields separated by commas, records ended by CRLF, a field quoted
// (its quotes doubled) when it holds a comma, a quote, a CR or an LF, or
// begins or ends with a blank that a reader might trim. Bytes are written as
// they are given.
#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

namespace zdbf {

class CsvWriter {
 public:
  // REQUIRES: `out` stays open for the writer's life; it is not closed here.
  explicit CsvWriter(std::FILE* out);
  ~CsvWriter();  // flushes what is left; call flush() to learn whether that worked
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  void field(std::string_view value);
  // The same for a value known to hold none of the bytes quotes_piece
  // looks for (its caller has looked over the bytes it is made of).
  void plain_field(std::string_view value);
  // One field given in pieces (a memo too large to hold whole), quoted when
  // `quoted` (the caller has looked over the whole value for what field()
  // quotes on): begin_field, then each piece in order, then end_field.
  void begin_field(bool quoted);
  void piece(std::string_view bytes);
  void end_field();
  // Whether a piece holds a byte for which field() quotes a value (a
  // blank at either end of the whole value asks for quotes too).
  static bool quotes_piece(std::string_view bytes);
  // Whether `bytes` hold no control byte (below 0x20: NUL, CR, LF among
  // them), no quote and no comma: a quick look at a whole record, after
  // which no value made of its bytes asks for quotes or holds a NUL.
  static bool plain_bytes(std::string_view bytes);
  void end_record();
  // Writes the buffer out; false once any write has failed.
  bool flush();

 private:
  void spill();
  // Room for `n` more bytes after what is held: where they go.
  char* room(size_t n) { return buf_.size() - used_ >= n ? buf_.data() + used_ : make_room(n); }
  char* make_room(size_t n);
  void put(char c) { *room(1) = c, ++used_; }
  void put(std::string_view bytes);
  void put_quoted(std::string_view value);
  void separate();
  void unquoted(std::string_view value);

  std::FILE* out_;
  // Bytes are written straight into the buffer (the first used_ of it), a
  // value at a time, with no check of room per byte.
  std::vector<char> buf_;
  size_t used_ = 0;
  bool first_ = true;  // no field yet in the current record
  int fields_ = 0;     // fields in the current record
  bool lone_empty_ = false;
  bool failed_ = false;
  bool quoted_ = false;  // the field given in pieces is quoted
};

}  // namespace zdbf
