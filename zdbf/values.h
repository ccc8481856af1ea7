// zdbf/values.h: values between CSV and a table's columns, as plain text.
// A column's stored bytes become what a user reads (texts without trailing
// blanks, numbers as stored, dates YYYY-MM-DD, logicals as stored), and what
// a user writes becomes the text the engine's value rules take. Only dates
// change form on the way in; the engine itself decides whether a value fits.
// (Text changes code page on the way too: zdbf/table.h.)
#pragma once

#include <string>
#include <string_view>

namespace zdbf {

// The value a user reads for the stored bytes of a column of type C, N, F,
// D or L (memos are read whole elsewhere). Empty values read as "" in every
// form other programs write them: blanks, a number of asterisks alone, the
// blank date as all zeros; a date column that holds no day reads as stored.
// A logical reads as its byte, upper case (T, F, Y, N, ?), blank as "".
std::string_view readable(char type, std::string_view stored, std::string& scratch);

// The text the engine's value rules take for `value` written by a user for a
// column of `type`: a date YYYY-MM-DD loses its dashes; everything else is
// handed on as it is.
std::string engine_text(char type, std::string_view value);

// The columns an export adds before the fields, and an import takes back:
// the record number (--recno) and the deletion flag, "*" or empty
// (--deleted). A field's name begins with a letter, so neither is one.
inline constexpr const char* kRecnoColumn = "_RECNO";
inline constexpr const char* kDeletedColumn = "_DELETED";

// Refusals of zdbf's own, beside the engine's codes: a NUL byte in a value
// for a column other than a memo, which would end the text the engine sees;
// text the table's code page cannot hold, or that is no UTF-8 (the message
// then comes from zdbf/table.h's refusal_of, which knows the character).
constexpr int kHoldsNul = 1000;
constexpr int kNotInCodePage = 1001;

// Why the engine (or kHoldsNul) refused a value (its result `code`) for a column of this
// type, width and decimals, as the end of a message: "longer than 6 bytes"
// (widths count stored bytes, which a character outside ASCII may take more
// of in UTF-8 than in the table's code page).
std::string refusal(int code, char type, int len, int dec);

// `value` fit for a one-line message: in quotes, control bytes and bytes
// that are no UTF-8 as "?", cut to a readable length (between characters)
// with "..." after it.
std::string shown(std::string_view value);

}  // namespace zdbf
