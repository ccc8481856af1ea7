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

std::string_view column_text(const ShownColumn& column, std::string& scratch) {
  if (column.type != 'M') return readable(column.type, f4str(column.field), scratch);
  if (f4blank(column.field)) return {};  // no memo to read
  // The length first: the text m4str hands out lives only until the next
  // call on the table.
  const size_t len = m4len(column.field);
  return std::string_view(m4str(column.field), len);
}

void write_csv_header(CsvWriter& csv, const std::vector<ShownColumn>& columns, bool recno) {
  if (recno) csv.field("RECNO");
  for (const ShownColumn& c : columns) csv.field(f4name(c.field));
  csv.end_record();
}

void write_csv_record(CsvWriter& csv, D4DATA* data, const std::vector<ShownColumn>& columns, bool recno,
                      std::string& scratch) {
  if (recno) csv.field(std::to_string(d4recno(data)));
  for (const ShownColumn& c : columns) csv.field(column_text(c, scratch));
  csv.end_record();
}

}  // namespace zdbf
