// zdbf/record_text.cc: a record's columns as text, for CSV and the terminal.
#include "zdbf/record_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "zdbf/values.h"

namespace zdbf {

std::vector<ShownColumn> all_columns(D4DATA* data) {
  // A record holds its deletion flag, then each column in record order.
  std::vector<ShownColumn> columns;
  size_t offset = 1;
  for (int j = 1; j <= d4num_fields(data); ++j) {
    F4FIELD* f = d4field_j(data, j);
    const size_t len = static_cast<size_t>(f4len(f));
    columns.push_back({f, f4type(f), offset, len});
    offset += len;
  }
  return columns;
}

ShownColumn shown_column(D4DATA* data, F4FIELD* field) {
  for (const ShownColumn& c : all_columns(data))
    if (c.field == field) return c;
  return {field, f4type(field), 0, 0};
}

namespace {

std::string_view in_utf8(std::string_view stored, ColumnReader& reader) {
  if (reader.text.same_both_ways(stored)) return stored;
  reader.text.to_utf8(stored, &reader.utf8);
  return reader.utf8;
}

// What a user reads of a column other than a memo, from its stored bytes
// up to the first NUL (the value f4str gives, as a C string).
std::string_view stored_text(const ShownColumn& column, std::string_view stored, ColumnReader& reader) {
  stored = readable(column.type, stored, reader.scratch);
  if (column.type != 'C') return stored;  // numbers, dates, logicals are ASCII
  return in_utf8(stored, reader);
}

}  // namespace

std::string_view column_text(const ShownColumn& column, ColumnReader& reader) {
  if (column.type != 'M') return stored_text(column, f4str(column.field), reader);
  if (f4blank(column.field)) return {};  // no memo to read
  // The length first: the text m4str hands out lives only until the next
  // call on the table.
  const size_t len = m4len(column.field);
  return in_utf8(std::string_view(m4str(column.field), len), reader);
}

void write_csv_header(CsvWriter& csv, const std::vector<ShownColumn>& columns, RowExtras extras) {
  if (extras.recno) csv.field(kRecnoColumn);
  if (extras.deleted) csv.field(kDeletedColumn);
  for (const ShownColumn& c : columns) csv.field(f4name(c.field));
  csv.end_record();
}

namespace {

// Memos are read for a row this much at a time: one whole in most cases.
constexpr size_t kMemoPiece = 1 << 20;

// A memo as a CSV field, read from the memo file a piece at a time so that
// one of any size is never held whole: a memo longer than a piece is
// looked over first for what decides its quoting, then written piece by
// piece. A memo whose bytes change on their way to UTF-8 is read whole: a
// piece might end inside a character of a code page of several bytes a
// character.
void write_memo(CsvWriter& csv, const ShownColumn& column, ColumnReader& reader) {
  F4FIELD* f = column.field;
  if (f4blank(f)) return csv.field({});
  reader.piece.resize(kMemoPiece);
  long got = m4read(f, 0, reader.piece.data(), kMemoPiece);
  if (got < 0) return csv.field({});  // reported
  if (static_cast<size_t>(got) < kMemoPiece)
    return csv.field(in_utf8(std::string_view(reader.piece.data(), static_cast<size_t>(got)), reader));
  bool quoted = reader.piece.front() == ' ';
  char last = 0;
  for (size_t offset = 0; got > 0; offset += static_cast<size_t>(got)) {
    if (offset > 0) got = m4read(f, offset, reader.piece.data(), kMemoPiece);
    if (got <= 0) break;
    const std::string_view part(reader.piece.data(), static_cast<size_t>(got));
    if (!reader.text.same_both_ways(part)) return csv.field(column_text(column, reader));
    quoted = quoted || CsvWriter::quotes_piece(part);
    last = part.back();
  }
  if (got < 0) return csv.field({});  // reported
  csv.begin_field(quoted || last == ' ');
  for (size_t offset = 0;; offset += static_cast<size_t>(got)) {
    got = m4read(f, offset, reader.piece.data(), kMemoPiece);
    if (got <= 0) break;
    csv.piece(std::string_view(reader.piece.data(), static_cast<size_t>(got)));
  }
  csv.end_field();
}

}  // namespace

// Each value straight from the record buffer, one call on the engine for
// the record rather than one for each column. The record is looked over
// once for what would otherwise be looked for in each value: a NUL (a
// value reads as f4str gives it, up to one) and the bytes that ask for
// quotes (a value that is the record's own bytes, or digits and dashes made
// of them, holds none when the record holds none). The buffer is asked for,
// and looked over, again after a memo, whose reads are calls on the table.
void write_csv_record(CsvWriter& csv, D4DATA* data, const std::vector<ShownColumn>& columns, RowExtras extras,
                      ColumnReader& reader) {
  size_t width = 0;
  for (const ShownColumn& c : columns) width = std::max(width, c.offset + c.len);
  const char* record = nullptr;
  bool holds_nul = false, plain = false;
  const auto look = [&] {
    record = d4record(data);
    const std::string_view whole(record, width);
    holds_nul = false;
    plain = CsvWriter::plain_bytes(whole);  // all but always
    if (plain) return;
    holds_nul = whole.find('\0') != std::string_view::npos;
    plain = !CsvWriter::quotes_piece(whole);
  };
  look();
  if (extras.recno) {
    char digits[24];
    const std::to_chars_result made = std::to_chars(digits, digits + sizeof digits, d4recno(data));
    csv.field(std::string_view(digits, static_cast<size_t>(made.ptr - digits)));
  }
  if (extras.deleted) csv.field(record[0] == '*' ? "*" : "");
  for (const ShownColumn& c : columns) {
    if (c.type == 'M') {
      write_memo(csv, c, reader);
      look();
      continue;
    }
    std::string_view stored(record + c.offset, c.len);
    if (holds_nul) stored = stored.substr(0, stored.find('\0'));
    const std::string_view value = readable(c.type, stored, reader.scratch);
    if (c.type == 'C' && !reader.text.same_both_ways(value)) {
      reader.text.to_utf8(value, &reader.utf8);
      csv.field(reader.utf8);
    } else if (plain) {
      csv.plain_field(value);
    } else {
      csv.field(value);
    }
  }
  csv.end_record();
}

}  // namespace zdbf
