// update/carry.cc: the value rules of a restructure (see carry.h).
#include "update/carry.h"

#include "dbase/internal.h"

namespace update {

namespace {

using dbase::is_numeric_type;

bool is_text(char type) { return type == 'C' || type == 'M'; }

// Text of nothing but blanks gives an empty view. The result points into the caller's bytes, so it
// is valid only as long as they are.
std::string_view without_trailing(std::string_view text) {
  size_t end = text.find_last_not_of(' ');
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// With all blanks, the first trim leaves size 0 and the start falls back to that size, so substr
// stays in range.
std::string_view without_padding(std::string_view text) {
  text = without_trailing(text);
  size_t start = text.find_first_not_of(' ');
  return text.substr(start == std::string_view::npos ? text.size() : start);
}

constexpr size_t kShownLength = 40;  // a message line stays readable

}  // namespace

bool type_carries(char from, char to) {
  if (from == to) return true;
  if (is_text(from) && is_text(to)) return true;
  if (is_numeric_type(from) && is_numeric_type(to)) return true;
  // C to M was accepted above, so what is left pairs C with a scalar. M to N, or D to L, ends up
  // false.
  bool from_c = from == 'C', to_c = to == 'C';
  auto scalar = [](char t) { return is_numeric_type(t) || t == 'D' || t == 'L'; };
  return (from_c && scalar(to)) || (to_c && scalar(from));
}

// "  12 " going from C to M becomes "  12", but going from C to N it becomes "12".
std::string carried_text(char from, std::string_view stored, char to) {
  if (is_text(from) && is_text(to)) return std::string(without_trailing(stored));
  return std::string(without_padding(stored));
}

std::string shown_value(char type, std::string_view stored) {
  std::string text(type == 'M' ? without_trailing(stored) : without_padding(stored));
  bool cut = text.size() > kShownLength;
  if (cut) text.resize(kShownLength);
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and would turn
  // into '?'.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return "\"" + text + (cut ? "...\"" : "\"");
}

std::string type_text(const Field& field) {
  std::string text(1, field.type);
  text += ' ';
  text += std::to_string(field.len);
  // Decimals appear only when there are some: N, 10, 0 gives "N 10".
  if (is_numeric_type(field.type) && field.dec > 0) {
    text += ',';
    text += std::to_string(field.dec);
  }
  return text;
}

std::string refusal_reason(int code, const Field& to) {
  const std::string_view words = dbase::refusal_words(code);
  if (words.empty()) return "cannot be stored in " + type_text(to);
  std::string text(words);
  // Only these two codes depend on the column's size, so only they name it.
  if (code == D4_TOO_LONG || code == D4_NO_FIT) text += " " + type_text(to);
  if (code == D4_BAD_DATE) text += " (YYYYMMDD)";  // the form a data file holds
  return text;
}

}  // namespace update
