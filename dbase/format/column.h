// dbase/format/column.h: how values are written into, and read out of, one column of
// a record. A column is a span of the record buffer; these functions never
// touch bytes outside it and never fail on what a file holds: text that is no
// number reads as 0, as dBASE's VAL() does.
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

// The integer part of the number the column starts with, after blanks; 0 for
// blanks, asterisks or other text. Values beyond long are clamped.
long read_integer(std::span<const char> column);

// Memo column: true with *block == 0 for a blank column, true with the block
// for right- or left-aligned decimal digits, false for anything else
// (including a stated block 0, which is the memo file's header).
bool read_memo_block(std::span<const char> column, uint32_t* block);
// Writes `block` right-aligned; false, column unchanged, when it is too wide.
bool put_memo_block(std::span<char> column, uint32_t block);

}  // namespace dbase
