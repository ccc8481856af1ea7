// update/carry.h: the rules by which a restructure carries a value from a
// field of the old layout to the field of the same name in the new one.
// Which type changes are allowed is decided here; whether one value arrives
// whole is decided by the engine's f4assign_value, which holds each value
// to its column's type and width without rounding or cutting anything.
#pragma once

#include <string>
#include <string_view>

#include "update/layout.h"

namespace update {

// Whether values of a field of type `from` can go to a field of type `to`:
// the same type; C and M either way; N and F either way; C to N, F, D or L
// and each of those back to C. Any other change has no rule.
bool type_carries(char from, char to);

// The text that stands for a stored value of type `from` (the column as the
// engine reads it, or a memo's text) once it goes to type `to`: a number's,
// a date's or a logical's text without its padding; a character value
// without its trailing blanks, and without leading ones as well when it is
// to be read as a number, a date or a logical.
std::string carried_text(char from, std::string_view stored, char to);

// A value as a refusal message shows it: its text without padding, cut to
// a readable length, non-printing bytes as '?', in double quotes.
std::string shown_value(char type, std::string_view stored);

// "C 10", "N 10,2": a column's type as messages and reports give it.
std::string type_text(const Field& field);

// Why f4assign_value refused a value for `to`, as the words that follow
// the value: "is longer than C 10", "does not fit N 6,2".
std::string refusal_reason(int code, const Field& to);

}  // namespace update
