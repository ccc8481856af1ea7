// dbase/util/results.h: the words for the D4_ result codes of dbase/d4.h that
// refuse a value (f4assign_value and the typed assignments), one table for
// every part of the program that tells a person why a value was refused.
// A message names the value, then these words, then what that part adds in
// its own terms: the column's size, the form of date it reads.
#pragma once

#include <string_view>

#include "dbase/d4.h"

namespace dbase {

struct RefusalWords {
  int code;
  std::string_view words;  // what the value is or does
};

inline constexpr RefusalWords kRefusalWords[] = {
    {D4_TOO_LONG, "is longer than"},  // + the column's size
    {D4_NOT_NUMBER, "is not a number"},
    {D4_NO_FIT, "does not fit"},      // + the column's size
    {D4_BAD_DATE, "is not a date"},   // + the form of date the reader takes
    {D4_BAD_LOGICAL, "is not a logical (T, F, Y, N or ?)"},
};

// The words for `code`; "" for a code that refuses no value.
constexpr std::string_view refusal_words(int code) {
  for (const RefusalWords& r : kRefusalWords)
    if (r.code == code) return r.words;
  return {};
}

}  // namespace dbase
