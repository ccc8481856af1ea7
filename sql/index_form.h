// sql/index_form.h: a tag of the production index as an SQL index: the
// columns or expressions it is keyed on, in the dialect of the target.
//
// A dBASE key is one fixed-width value: a concatenation of texts pads each
// part to its width, so NAME+CITY tells ("AB","C") from ("A","BC"). SQL
// keeps texts without their blanks, so a concatenation becomes an index on
// its parts, one after the other, which holds the same keys apart (and is
// what a query on the columns uses). The parts that have an SQL form are
// fields, UPPER/LOWER, LEFT and SUBSTR of fixed widths, DTOS (the date
// itself: same order, same equality), STR (the number, rounded when STR
// asks for fewer decimals), + and - of numbers; string constants in a
// concatenation key nothing and are left out. A filter .NOT.DELETED() keeps
// deleted records out, which a copy without them does anyway, and which a
// copy with them says by its _DELETED column. Anything else (TRIM, IIF,
// other filters) has no SQL form: the tag is told and skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sql/columns.h"

namespace sql {

struct IndexForm {
  std::vector<std::string> parts;  // SQL expressions, in key order
  std::string where;               // a partial index's condition, "" for none
};

// The SQL form of a tag keyed on `expression` with `filter` ("" for none)
// over `columns`. False with *why ("TRIM() has no SQL form") when it has
// none. `deleted_column`: the copy holds deleted records, told by a
// boolean column _DELETED.
bool index_form(const std::string& expression, const std::string& filter, const std::vector<Column>& columns,
                Dialect dialect, bool deleted_column, IndexForm* form, std::string* why);

// Whether a tag's filter is .NOT.DELETED() (or one of its short forms),
// blanks and case aside: the one filter that keeps out only deleted records.
bool not_deleted_filter(std::string_view filter);

// The column a tag on `expression` is keyed on when it is a field alone
// (blanks and case aside): its index in `columns`, or -1.
int single_field(const std::string& expression, const std::vector<Column>& columns);

// The name of the column that tells deleted records in a copy with them.
inline constexpr const char* kDeletedColumn = "_DELETED";

}  // namespace sql
