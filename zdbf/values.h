// zdbf/values.h: values between CSV and a table's columns, as plain text.
// A column's stored bytes become what a user reads (texts without trailing
// blanks, numbers as stored, dates YYYY-MM-DD, logicals T or F), and what a
// user writes becomes the text the engine's value rules take. Only dates
// change form on the way in; the engine itself decides whether a value fits.
#pragma once

#include <string>
#include <string_view>

namespace zdbf {

// The value a user reads for the stored bytes of a column of type C, N, F,
// D or L (memos are read whole elsewhere). Blank columns read as "", and so
// does a date column the engine reads as the blank date; a date column that
// holds no day reads as stored.
std::string_view readable(char type, std::string_view stored, std::string& scratch);

// The text the engine's value rules take for `value` written by a user for a
// column of `type`: a date YYYY-MM-DD loses its dashes; everything else is
// handed on as it is.
std::string engine_text(char type, std::string_view value);

// A refusal of zdbf's own, beside the engine's codes: a NUL byte in a value
// for a column other than a memo, which would end the text the engine sees.
constexpr int kHoldsNul = 1000;

// Why the engine (or kHoldsNul) refused a value (its result `code`) for a column of this
// type, width and decimals, as the end of a message: "longer than 6
// characters".
std::string refusal(int code, char type, int len, int dec);

// `value` fit for a one-line message: in quotes, control bytes as "?", cut
// to a readable length with "..." after it.
std::string shown(std::string_view value);

}  // namespace zdbf
