// tests/olib/cstr.h: a mutable, NUL-terminated copy of a string, for the olib
// interfaces that take char* (paths, modes, delimiter and white-space sets).
// The copy lives as long as the CStr, which is what the tokenizer's borrowed
// sets need.
#pragma once

#include <string>
#include <utility>

namespace testing_support {

struct CStr {
  explicit CStr(std::string s) : text(std::move(s)) {}
  operator char*() { return text.data(); }
  std::string text;
};

}  // namespace testing_support
