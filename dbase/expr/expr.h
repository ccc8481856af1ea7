// dbase/expr/expr.h: dBASE expressions, compiled once against a table's columns and
// evaluated against its records. Index keys and filters are expressions; each
// compiled expression knows its result type and, for keys, its fixed result
// length without looking at data. Compiling never throws: a syntax error, an
// unknown function or column, or a type clash comes back as a message that
// names the expression and the position where it failed.
//
// What the compiler accepts where dBASE leaves room:
// - Column names in any case. ALIAS->FIELD is read with the alias ignored:
//   an expression sees only its own table. Memo columns are refused.
// - Functions UPPER LOWER TRIM RTRIM LTRIM SUBSTR LEFT RIGHT STR DTOS DTOC
//   CTOD VAL IIF DELETED RECNO DATE YEAR MONTH DAY, in any case, also cut to
//   four letters or more (SUBS) when that names one function only.
// - Arguments that fix a result length must be numeric constants (fractions
//   truncated): STR's length 1-20 and decimals 0-18, SUBSTR's start 1-254
//   and count 0-254, LEFT's and RIGHT's count 0-254.
// - A character value, intermediate ones included, is at most 254 bytes; a
//   text over 4096 characters or nested over 200 levels is refused.
// - Comparisons take two characters (as with SET EXACT OFF: the left side is
//   cut to the right side's length first), numbers or dates; logical values
//   cannot be compared. An empty left operand of $ is found nowhere.
// - Dates: D+N, N+D and D-N truncate N to whole days; a blank date stays
//   blank, and so does a result outside 0001-01-01..9999-12-31; D-D is 0
//   when either side is blank.
// - Numbers are doubles with IEEE rules: x/0 is an infinity and 0/0 NaN,
//   which STR prints as asterisks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace dbase {

enum class ValueType : char { Character = 'C', Numeric = 'N', Date = 'D', Logical = 'L' };

// A column as the evaluator sees it: its place in the record. `offset` counts
// from the start of the record, whose byte 0 is the deletion flag.
struct ColumnLayout {
  std::string name;  // upper case
  char type;         // C, D, L, M, N or F
  int len;
  int dec;
  int offset;
};

// The record being evaluated: the whole record, deletion flag included. The
// bytes stay the caller's and must outlive the evaluation.
struct RecordView {
  std::span<const char> bytes;
  long recno;
};

// One evaluated value. Only the member of its type carries meaning.
struct Value {
  ValueType type = ValueType::Logical;
  std::string text;    // Character
  double number = 0;   // Numeric
  long date = 0;       // Date: Julian day number, 0 for a blank date
  bool logical = false;
};

class Expression {
 public:
  virtual ~Expression() = default;

  // nullptr and *error set when `text` does not compile against `columns`.
  static std::unique_ptr<Expression> compile(std::string_view text,
                                             std::span<const ColumnLayout> columns,
                                             std::string* error);

  virtual ValueType type() const = 0;
  // Character: the largest length the expression can produce (the key length);
  // Numeric: 12 (key bytes); Date: 8; Logical: 1.
  virtual int length() const = 0;
  // True when the whole expression is one bare column name.
  virtual bool is_bare_column() const = 0;
  // Character results come back blank-padded or cut to exactly length().
  virtual Value evaluate(const RecordView& record) const = 0;
  // The same, into `out`, whose storage is reused: a caller that evaluates
  // record after record with one Value allocates nothing after the first.
  // One Expression keeps scratch space for its comparisons, so evaluate it
  // from one thread at a time (distinct Expressions are independent).
  virtual void evaluate_into(const RecordView& record, Value* out) const = 0;
};

// Julian day number of a calendar date (proleptic Gregorian); 0 when the date
// is not valid. Date columns hold YYYYMMDD text; blanks are the blank date 0.
long julian_day(int year, int month, int day);
// Calendar date of a Julian day number; false for 0 or out of range.
bool calendar_date(long jdn, int* year, int* month, int* day);

// The text of a date, as a date column, a date seek or a date assignment
// holds it: YYYYMMDD with blanks around it at most. Valid for a day of the
// calendar, its Julian day number into *jdn; Blank for blanks alone or all
// zeros (as some programs write the blank date); Invalid for anything else.
// *jdn is 0, the blank date, for both of these: that is how an expression,
// a key and a seek read them. (The keys' side of the rule, a date key that
// is no day reading as the blank date, is dbase/index/keys.h's.)
enum class DateText { Blank, Valid, Invalid };
DateText read_date(std::string_view text, long* jdn);

}  // namespace dbase
