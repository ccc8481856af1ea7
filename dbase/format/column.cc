// dbase/format/column.cc: column value rules (see column.h). Numbers pass through as
// decimal digit strings, never through binary floating point, so that what is
// written is exactly the decimal value rounded at the column's decimals.
#include "dbase/format/column.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <system_error>

namespace dbase {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number a text starts with, by the dBASE rule: leading blanks, an
// optional sign, digits with at most one point among them; the first other
// character ends it. Views into the text: nothing is copied, so that the
// evaluator reads a numeric key's column without allocating.
struct NumberText {
  bool negative = false;
  std::string_view whole;     // the digits before the point, leading zeros dropped
  std::string_view fraction;  // the digits after it
  std::string_view written;   // digits and point as they stand, sign and blanks aside
  bool has_digit() const { return written.find_first_of("0123456789") != std::string_view::npos; }
};

NumberText scan_number(std::string_view text) {
  NumberText n;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) n.negative = text[i++] == '-';
  const size_t first = i;
  while (i < text.size() && text[i] == '0') ++i;
  const size_t significant = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  n.whole = text.substr(significant, i - significant);
  if (i < text.size() && text[i] == '.') {
    const size_t point = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    n.fraction = text.substr(point, i - point);
  }
  n.written = text.substr(first, i - first);
  return n;
}

// A decimal number as its digits: `whole` without leading zeros ("" is 0).
struct Decimal {
  bool negative = false;
  std::string whole;
  std::string fraction;
};

Decimal parse_decimal(std::string_view text) {
  NumberText n = scan_number(text);
  return Decimal{n.negative, std::string(n.whole), std::string(n.fraction)};
}

// Adds one unit of the last digit of `digits` (all '0'-'9'); may grow it.
void increment(std::string* digits) {
  for (size_t i = digits->size(); i-- > 0;) {
    if ((*digits)[i] != '9') {
      ++(*digits)[i];
      return;
    }
    (*digits)[i] = '0';
  }
  digits->insert(digits->begin(), '1');
}

// The column text of `d` rounded to `dec` decimals, or asterisks when it does
// not fit `width`.
std::string format_decimal(Decimal d, int dec, size_t width) {
  size_t places = static_cast<size_t>(std::max(dec, 0));
  bool round_up = d.fraction.size() > places && d.fraction[places] >= '5';
  d.fraction.resize(places, '0');
  std::string digits = d.whole + d.fraction;
  if (round_up) increment(&digits);
  // Split back into whole and fraction; the whole part keeps at least "0".
  std::string whole = digits.substr(0, digits.size() - places);
  std::string fraction = digits.substr(digits.size() - places);
  size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  bool zero = std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; });

  std::string text;
  if (d.negative && !zero) text += '-';
  text += whole;
  if (places > 0) text += '.' + fraction;
  if (text.size() > width) return std::string(width, '*');
  return std::string(width - text.size(), ' ') + text;
}

void put_formatted(std::span<char> column, const std::string& text) {
  std::copy(text.begin(), text.end(), column.begin());
}

}  // namespace

void put_text(std::span<char> column, std::string_view text) {
  size_t n = std::min(text.size(), column.size());
  std::copy_n(text.begin(), n, column.begin());
  std::fill(column.begin() + static_cast<std::ptrdiff_t>(n), column.end(), ' ');
}

void put_number(std::span<char> column, int dec, std::string_view text) {
  if (text.find_first_not_of(' ') == std::string_view::npos) {
    std::fill(column.begin(), column.end(), ' ');
    return;
  }
  put_formatted(column, format_decimal(parse_decimal(text), dec, column.size()));
}

bool is_number_text(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < text.size() && (is_digit(text[i]) || (text[i] == '.' && !point)); ++i) {
    if (text[i] == '.') point = true;
    else ++digits;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  return digits > 0 && i == text.size();
}

bool format_number(std::string_view text, int width, int dec, bool exact, std::string* out) {
  Decimal d = parse_decimal(text);
  if (exact) {
    size_t places = static_cast<size_t>(std::max(dec, 0));
    for (size_t i = places; i < d.fraction.size(); ++i)
      if (d.fraction[i] != '0') return false;
  }
  *out = format_decimal(d, dec, static_cast<size_t>(width));
  return out->empty() || (*out)[0] != '*';  // asterisks: it does not fit
}

void put_integer(std::span<char> column, int dec, long value) {
  Decimal d;
  d.negative = value < 0;
  // Through unsigned, so that LONG_MIN has a magnitude too.
  unsigned long magnitude = d.negative ? 0UL - static_cast<unsigned long>(value)
                                       : static_cast<unsigned long>(value);
  d.whole = std::to_string(magnitude);
  put_formatted(column, format_decimal(d, dec, column.size()));
}

double read_number(std::string_view text) {
  NumberText n = scan_number(text);
  if (!n.has_digit()) return 0;
  double value = 0;
  // from_chars reads the C locale's form whatever the program's locale is.
  const auto [end, ec] = std::from_chars(n.written.data(), n.written.data() + n.written.size(), value,
                                         std::chars_format::fixed);
  if (ec != std::errc{} || value == 0) return 0;  // no negative zero
  return n.negative ? -value : value;
}

long read_integer(std::span<const char> column) {
  NumberText n = scan_number(std::string_view(column.data(), column.size()));
  unsigned long magnitude = 0;
  constexpr unsigned long kLimit = static_cast<unsigned long>(LONG_MAX) + 1;  // |LONG_MIN|
  for (char c : n.whole) {
    unsigned long digit = static_cast<unsigned long>(c - '0');
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
  }
  if (n.negative) return magnitude >= kLimit ? LONG_MIN : -static_cast<long>(magnitude);
  return magnitude >= kLimit ? LONG_MAX : static_cast<long>(magnitude);
}

bool read_memo_block(std::span<const char> column, uint32_t* block) {
  size_t begin = 0, end = column.size();
  while (begin < end && column[begin] == ' ') ++begin;
  while (end > begin && column[end - 1] == ' ') --end;
  *block = 0;
  if (begin == end) return true;  // blank: no memo
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (!is_digit(column[i])) return false;
    value = value * 10 + static_cast<uint64_t>(column[i] - '0');
    if (value > UINT32_MAX) return false;
  }
  if (value == 0) return false;
  *block = static_cast<uint32_t>(value);
  return true;
}

bool put_memo_block(std::span<char> column, uint32_t block) {
  std::string digits = std::to_string(block);
  if (digits.size() > column.size()) return false;
  std::fill(column.begin(), column.end(), ' ');
  std::copy(digits.begin(), digits.end(), column.end() - static_cast<std::ptrdiff_t>(digits.size()));
  return true;
}

}  // namespace dbase
