// sql/columns.h: a table's columns as SQL sees them: the type each gets in
// SQLite and in PostgreSQL, chosen so that every value a column can hold
// comes back exactly, and each record's value in that form (empty values as
// NULL, text in UTF-8 from the table's code page).
//
// SQLite has no exact decimal type: a number column whose widest value has
// at most 15 significant digits is stored as INTEGER (no decimals) or REAL,
// which 15 digits survive exactly (printing the REAL with the column's
// decimals gives the stored text back); a wider one (N(20,4), N(19)) is
// declared TEXT and holds the decimal text itself, since a REAL would round
// it. Dates are ISO text (YYYY-MM-DD), logicals 0 and 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/d4.h"
#include "dbase/format/code_page.h"

namespace sql {

enum class Dialect { SQLite, PostgreSQL };

// `s` with its ASCII letters in capitals: names and dBASE expressions, in
// which case does not count.
std::string ascii_upper(std::string_view s);

// How a column's values are handed to SQL.
enum class Kind {
  Text,         // C, M: UTF-8 text
  Integer,      // N, F without decimals, at most 18 digits: a 64-bit integer
  Real,         // N, F of at most 15 digits: a double (SQLite), the decimal (PostgreSQL)
  DecimalText,  // N, F wider: the decimal text
  Date,         // D: YYYY-MM-DD
  Boolean,      // L
};

struct Column {
  F4FIELD* field;
  std::string name;  // as the table names it
  char type;         // C N F D L M
  int len, dec;
  Kind kind;
};

std::vector<Column> table_columns(D4DATA* data);

// The SQL type a column is declared with.
std::string sql_type(const Column& column, Dialect dialect);

// One value of one record. `text` is its SQL text in every kind (the
// decimal as stored, the date ISO, a logical "t"/"f"); `integer` and `real`
// hold it as a number for Integer and Real, `integer` a date's Julian day
// number and a logical's 0 or 1.
struct Value {
  bool null = true;
  int64_t integer = 0;
  double real = 0;
  std::string text;
};

// Reads the buffer's value of `column` into *value. False, with *why
// saying what is wrong with it ("not a number: "12a""), for a stored value
// that no SQL value of the column's type holds: text that is no number, a
// date that is no day, a logical that is none of T F Y N ?, more decimals
// than the column has.
bool read_value(const Column& column, const dbase::TextCodec& codec, Value* value, std::string* why);

// "x" with quotes doubled: a name as an SQL identifier.
std::string quoted(std::string_view name);

// The name a table gets in SQL: its file name without directory and .DBF.
std::string table_name_of(const std::string& path);

}  // namespace sql
