// zdbf/record_text.h: a record's columns as a user reads them, one home for
// every command that shows records: export's CSV rows and list's, and the
// text list aligns on a terminal. Values are those of zdbf/values.h; memos
// whole, every byte as stored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbase/d4.h"
#include "zdbf/csv_writer.h"

namespace zdbf {

// The columns a command shows, in the order shown.
struct ShownColumn {
  F4FIELD* field;
  char type;
};

// Every column of the table in record order.
std::vector<ShownColumn> all_columns(D4DATA* data);

// The current record's value of `column` as a user reads it. The view lives
// until the next call on the table or the next use of `scratch`.
std::string_view column_text(const ShownColumn& column, std::string& scratch);

// The header row (with RECNO first when `recno`) and one record's row.
void write_csv_header(CsvWriter& csv, const std::vector<ShownColumn>& columns, bool recno);
void write_csv_record(CsvWriter& csv, D4DATA* data, const std::vector<ShownColumn>& columns, bool recno,
                      std::string& scratch);

}  // namespace zdbf
