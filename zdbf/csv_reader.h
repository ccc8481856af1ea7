// zdbf/csv_reader.h: reads CSV (RFC 4180) a record at a time from a file,
// streaming: only the current record is held, whatever the file's size.
// Accepts CRLF and bare LF line ends, skips empty lines, drops a UTF-8 byte
// order mark before the first record, and keeps every other byte of a value
// as it is (no code-page conversion). The first malformed record stops the
// reading with one message that names the line it stands on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zdbf {

class CsvReader {
 public:
  // REQUIRES: `in` stays open for the reader's life; it is not closed here.
  explicit CsvReader(std::FILE* in);

  enum class Result { Record, End, Error, Stopped };
  // Reads the next record into `fields` (reusing their storage). On Error,
  // message() says what is wrong; Stopped: the sink said stop.
  Result next(std::vector<std::string>& fields);

  // A value of one of the fields `which` (by position) that grows past
  // `piece` bytes is handed on to `sink` a piece at a time as it is read,
  // each piece ending on a whole UTF-8 character: what the field holds
  // once the record is read is the value's last part. handed(i) says
  // whether field i of the last record was handed on so. The sink answers
  // false to stop the reading.
  using Sink = std::function<bool(size_t field, std::string_view piece)>;
  void hand_on(std::vector<bool> which, size_t piece, Sink sink);
  bool handed(size_t field) const { return field < handed_.size() && handed_[field]; }

  // The line on which the last record read begins (1-based).
  long line() const { return record_line_; }
  const std::string& message() const { return message_; }
  // Bytes consumed so far, for progress.
  long long offset() const { return consumed_; }

 private:
  int get();         // next byte, or EOF
  int peek();        // next byte without consuming it, or EOF
  bool fill();
  Result fail(long line, std::string message);
  bool escaped(std::string& field);
  bool plain(std::string& field, int first);
  bool hand_piece(std::string& field);

  std::FILE* in_;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
  long long consumed_ = 0;
  long line_ = 1;          // the line the next byte stands on
  long record_line_ = 0;
  bool started_ = false;   // past the byte order mark check
  bool read_error_ = false;
  std::string message_;
  std::vector<bool> which_;    // fields handed on when large
  std::vector<bool> handed_;   // of the record being read
  size_t piece_ = SIZE_MAX;  // no field is handed on until hand_on
  Sink sink_;
  size_t at_ = 0;              // the field being read
  bool stopped_ = false;
};

}  // namespace zdbf
