// dbase/format/column.h: the column types, and how values are written into, and
// read out of, one column of a record. A column is a span of the record
// buffer; these functions never touch bytes outside it and never fail on what
// a file holds: text that is no number reads as 0, as dBASE's VAL() does.
//
// Rules, per column type:
//   C, D, L  text left-aligned, blank-padded, cut at the width
//   N, F     a number right-aligned with exactly `dec` decimals, rounded half
//            away from zero; "-" for negatives, never "+"; a number too wide
//            for its column fills it with '*', which reads back as 0
//   M        the first memo block, decimal, right-aligned; blanks for no memo
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dbase {

// The column types of a dBASE IV data file, by the letter its descriptor
// holds: character, numeric, float, date, logical, memo.
inline constexpr std::string_view kColumnTypes = "CNFDLM";
constexpr bool is_column_type(char type) {
  return type != '\0' && kColumnTypes.find(type) != std::string_view::npos;
}
// N and F: numbers kept as text, right-aligned with their decimals. The two
// differ only in name.
constexpr bool is_numeric_type(char type) { return type == 'N' || type == 'F'; }

// Text left-aligned, blank-padded or cut.
void put_text(std::span<char> column, std::string_view text);

// The number `text` starts with (after blanks: an optional sign, digits, an
// optional point and digits; none of these reads as 0), written by the number
// rule. Text made only of blanks leaves the column blank. Rounding works on the
// decimal digits themselves, so "2.675" with 2 decimals is "2.68".
void put_number(std::span<char> column, int dec, std::string_view text);

// `value` written by the number rule, with `dec` zero decimals after it.
void put_integer(std::span<char> column, int dec, long value);

// Strict forms for values a person writes: a number is blanks, an optional
// sign, digits with at most one point among them (at least one digit),
// blanks. format_number gives the column text of such a number, false when
// it does not fit the width or, with `exact`, when rounding to `dec`
// decimals would change its value.
bool is_number_text(std::string_view text);
bool format_number(std::string_view text, int width, int dec, bool exact, std::string* out);

// The number a text holds, by the dBASE rule that VAL(), f4double, f4long
// and a numeric seek all read by: leading blanks, an optional sign, digits
// with at most one point among them; the first other character ends the
// number ("12abc" is 12, "1e5" is 1, "0x10" is 0, "1,5" is 1). No exponent,
// no hex, and the point is a point whatever the program's locale says.
// Nothing readable (blanks, asterisks, other text) is 0, never -0.
double read_number(std::string_view text);

// The integer part of the number read_number reads, toward zero; values
// beyond long are clamped.
long read_integer(std::span<const char> column);

// Memo column: true with *block == 0 for a blank column, true with the block
// for right- or left-aligned decimal digits, false for anything else
// (including a stated block 0, which is the memo file's header).
bool read_memo_block(std::span<const char> column, uint32_t* block);
// Writes `block` right-aligned; false, column unchanged, when it is too wide.
bool put_memo_block(std::span<char> column, uint32_t block);

}  // namespace dbase
