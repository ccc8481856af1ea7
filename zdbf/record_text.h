// zdbf/record_text.h: a record's columns as a user reads them, one home for
// every command that shows records: export's CSV rows and list's, and the
// text list aligns on a terminal. Values are those of zdbf/values.h; texts
// and memos whole, in UTF-8 from the table's code page (bytes that have no
// character there as stored).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbase/d4.h"
#include "dbase/format/code_page.h"
#include "zdbf/csv_writer.h"

namespace zdbf {

// The columns a command shows, in the order shown, with what each needs to
// be read from the record buffer (d4record): decided once per column, not
// asked of the engine for every value.
struct ShownColumn {
  F4FIELD* field;
  char type;
  size_t offset = 0;  // in the record buffer, after the deletion flag and the columns before it
  size_t len = 0;
};

// Every column of the table in record order.
std::vector<ShownColumn> all_columns(D4DATA* data);
// The column `field` of the table.
ShownColumn shown_column(D4DATA* data, F4FIELD* field);

// What a record's text is read through: the table's code page, and the room
// the values are made in.
struct ColumnReader {
  explicit ColumnReader(const dbase::TextCodec& codec) : text(codec) {}
  const dbase::TextCodec& text;
  std::string scratch, utf8;
  std::string piece;  // a part of a memo read for export
};

// The current record's value of `column` as a user reads it. The view lives
// until the next call on the table or the next use of `reader`.
std::string_view column_text(const ShownColumn& column, ColumnReader& reader);

// The extra columns in front that an import takes back: each record's number
// (`recno`) and its deletion flag (`deleted`).
struct RowExtras {
  bool recno = false;
  bool deleted = false;
};

// The header row and one record's row.
void write_csv_header(CsvWriter& csv, const std::vector<ShownColumn>& columns, RowExtras extras);
void write_csv_record(CsvWriter& csv, D4DATA* data, const std::vector<ShownColumn>& columns, RowExtras extras,
                      ColumnReader& reader);

}  // namespace zdbf
