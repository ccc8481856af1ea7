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

// The column text of the number (its sign, the digits before the point
// without leading zeros, those after it) rounded to `dec` decimals, or
// asterisks when it does not fit `width`: into *out, whose room is kept
// from call to call (an import writes millions of numbers).
void format_decimal(bool negative, std::string_view whole, std::string_view fraction, int dec, size_t width,
                    std::string* out) {
  const size_t places = static_cast<size_t>(std::max(dec, 0));
  const bool round_up = fraction.size() > places && fraction[places] >= '5';
  // The digits, the last `places` of them after the point.
  std::string digits;
  digits.reserve(whole.size() + places + 1);
  digits.append(whole);
  digits.append(fraction.substr(0, places));
  digits.append(places - std::min(places, fraction.size()), '0');
  if (round_up) increment(&digits);
  const size_t int_len = digits.size() - places;
  size_t lead = 0;  // the whole part's leading zeros; it keeps at least "0"
  while (lead < int_len && digits[lead] == '0') ++lead;
  const std::string_view int_part =
      lead == int_len ? std::string_view("0") : std::string_view(digits).substr(lead, int_len - lead);
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  const bool sign = negative && !zero;
  const size_t len = (sign ? 1 : 0) + int_part.size() + (places > 0 ? 1 + places : 0);
  if (len > width) {
    out->assign(width, '*');
    return;
  }
  out->assign(width - len, ' ');
  if (sign) *out += '-';
  out->append(int_part);
  if (places > 0) {
    *out += '.';
    out->append(digits, int_len, places);
  }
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
  const NumberText n = scan_number(text);
  std::string formatted;
  format_decimal(n.negative, n.whole, n.fraction, dec, column.size(), &formatted);
  put_formatted(column, formatted);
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
  const NumberText n = scan_number(text);
  if (exact) {
    size_t places = static_cast<size_t>(std::max(dec, 0));
    for (size_t i = places; i < n.fraction.size(); ++i)
      if (n.fraction[i] != '0') return false;
  }
  format_decimal(n.negative, n.whole, n.fraction, dec, static_cast<size_t>(width), out);
  return out->empty() || (*out)[0] != '*';  // asterisks: it does not fit
}

void put_integer(std::span<char> column, int dec, long value) {
  const bool negative = value < 0;
  // Through unsigned, so that LONG_MIN has a magnitude too.
  unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  std::string formatted;
  format_decimal(negative, std::to_string(magnitude), {}, dec, column.size(), &formatted);
  put_formatted(column, formatted);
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
