// zdbf/record_text.cc: a record's columns as text, for CSV and the terminal.
#include "zdbf/record_text.h"

#include "zdbf/values.h"

namespace zdbf {

std::vector<ShownColumn> all_columns(D4DATA* data) {
  std::vector<ShownColumn> columns;
  for (int j = 1; j <= d4num_fields(data); ++j) {
    F4FIELD* f = d4field_j(data, j);
    columns.push_back({f, f4type(f)});
  }
  return columns;
}

std::string_view column_text(const ShownColumn& column, ColumnReader& reader) {
  std::string_view stored;
  if (column.type == 'M') {
    if (f4blank(column.field)) return {};  // no memo to read
    // The length first: the text m4str hands out lives only until the next
    // call on the table.
    const size_t len = m4len(column.field);
    stored = std::string_view(m4str(column.field), len);
  } else {
    stored = readable(column.type, f4str(column.field), reader.scratch);
    if (column.type != 'C') return stored;  // numbers, dates, logicals are ASCII
  }
  if (reader.text.same_both_ways(stored)) return stored;
  reader.text.to_utf8(stored, &reader.utf8);
  return reader.utf8;
}

void write_csv_header(CsvWriter& csv, const std::vector<ShownColumn>& columns, RowExtras extras) {
  if (extras.recno) csv.field(kRecnoColumn);
  if (extras.deleted) csv.field(kDeletedColumn);
  for (const ShownColumn& c : columns) csv.field(f4name(c.field));
  csv.end_record();
}

void write_csv_record(CsvWriter& csv, D4DATA* data, const std::vector<ShownColumn>& columns, RowExtras extras,
                      ColumnReader& reader) {
  if (extras.recno) csv.field(std::to_string(d4recno(data)));
  if (extras.deleted) csv.field(d4deleted(data) ? "*" : "");
  for (const ShownColumn& c : columns) csv.field(column_text(c, reader));
  csv.end_record();
}

}  // namespace zdbf
