// parser/verify.cc: the name predicates. A name character is an ASCII letter,
// a digit or '_'; the test is written out rather than left to isalnum, so that
// no locale can let an accented letter (a byte of 0x80 or above) pass. No
// predicate limits the length: each caller knows the column the name goes to.
#include "parser/verify.h"

#include <cstdio>

#include "catalogue/catalogue.h"
#include "console/console.h"

namespace {

constexpr int16_t kTraceNames = 4;

bool is_name_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A null word is taken as the empty word, which no predicate accepts.
const char* text(const char* word) { return word != nullptr ? word : ""; }

}  // namespace

int16_t verify_identifier(const char* word) {
  word = text(word);
  trace_line(kTraceNames, "verify_identifier(%s)\n", word);
  if (*word == '\0') return 0;
  for (const char* p = word; *p != '\0'; ++p)
    if (!is_name_char(static_cast<unsigned char>(*p))) return 0;
  return 1;
}

int16_t verify_file_name(const char* word) {
  word = text(word);
  trace_line(kTraceNames, "verify_file_name(%s)\n", word);
  if (*word == '\0') return 0;
  bool dot_seen = false;
  for (const char* p = word; *p != '\0'; ++p) {
    if (is_name_char(static_cast<unsigned char>(*p))) continue;
    if (*p != '.' || dot_seen) return 0;
    dot_seen = true;
  }
  return 1;
}

int16_t verify_field(const char* word) {
  word = text(word);
  trace_line(kTraceNames, "verify_field(%s)\n", word);
  if (verify_identifier(word) == 0) return 0;
  if (search_def_dbf(word) == 0) return 0;
  return 1;
}
