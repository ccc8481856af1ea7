// zdbf/values.cc: conversions between CSV values and column values.
#include "zdbf/values.h"

#include "dbase/internal.h"

namespace zdbf {

namespace {

// How much of a value a message quotes: enough to recognise a row.
constexpr size_t kShownLen = 60;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

bool all_digits(std::string_view v) {
  for (char c : v)
    if (!is_digit(c)) return false;
  return true;
}

}  // namespace

std::string_view readable(char type, std::string_view stored, std::string& scratch) {
  switch (type) {
    case 'C': {
      while (!stored.empty() && stored.back() == ' ') stored.remove_suffix(1);
      return stored;
    }
    case 'D': {
      // The engine's rule: a blank date (blanks, all zeros) is an empty
      // value; text that is no day, written by another program, as stored.
      long day = 0;
      std::string_view d = trim(stored);
      const dbase::DateText form = dbase::read_date(d, &day);
      if (form == dbase::DateText::Blank) return {};
      if (form == dbase::DateText::Invalid) return d;
      // YYYYMMDD as YYYY-MM-DD, in place.
      scratch.resize(10);
      char* out = scratch.data();
      d.copy(out, 4, 0);
      out[4] = '-';
      d.copy(out + 5, 2, 4);
      out[7] = '-';
      d.copy(out + 8, 2, 6);
      return scratch;
    }
    case 'L': {
      // As stored, so that an import gives back the same byte; lower case
      // (which an import stores upper case) and any other byte too.
      const char c = stored.empty() ? ' ' : stored.front();
      if (c == ' ') return {};
      scratch.assign(1, c >= 'a' && c <= 'z' && std::string_view("tfyn").find(c) != std::string_view::npos
                            ? static_cast<char>(c - 'a' + 'A')
                            : c);
      return scratch;
    }
    case 'N':
    case 'F': {
      // Asterisks alone: an empty number as other programs write it, and
      // the engine's own mark of a number too wide for its column.
      std::string_view v = trim(stored);
      return v.find_first_not_of('*') == std::string_view::npos ? std::string_view() : v;
    }
    default:
      return trim(stored);
  }
}

std::string engine_text(char type, std::string_view value) {
  if (type == 'D' && value.size() == 10 && value[4] == '-' && value[7] == '-' &&
      all_digits(value.substr(0, 4)) && all_digits(value.substr(5, 2)) &&
      all_digits(value.substr(8, 2))) {
    std::string out(value.substr(0, 4));
    out.append(value.substr(5, 2));
    out.append(value.substr(8, 2));
    return out;
  }
  return std::string(value);
}

std::string refusal(int code, char type, int len, int dec) {
  if (code == kHoldsNul) return "holds a NUL byte";
  if (code == kNotInCodePage) return "cannot be written in the table's code page";
  // Not the value's fault: the memo file refused a write (reported above).
  if (code == D4_ERROR) return "could not be stored";
  std::string_view words = dbase::refusal_words(code);
  if (words.empty()) return std::string("refused for a column of type ") + type;
  // The message has named the value before a colon: its verb "is" goes.
  if (words.starts_with("is ")) words.remove_prefix(3);
  std::string text(words);
  if (code == D4_TOO_LONG) text += " " + std::to_string(len) + " bytes";
  if (code == D4_NO_FIT)
    text += " width " + std::to_string(len) + " with " + std::to_string(dec) + " decimals";
  if (code == D4_BAD_DATE) text += " (YYYY-MM-DD)";  // the form a CSV file holds
  return text;
}

std::string shown(std::string_view value) {
  std::string out = "\"";
  size_t i = 0;
  while (i < value.size() && i < kShownLen) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    char32_t code_point = 0;
    const size_t len = c < 0x80 ? 1 : dbase::utf8_sequence(value.substr(i), &code_point);
    if (len > 1 && i + len > kShownLen) break;  // not half a character
    if (len == 0 || c < 0x20 || c == 0x7F) {
      out += '?';
      ++i;
      continue;
    }
    out.append(value.substr(i, len));
    i += len;
  }
  out += '"';
  if (i < value.size()) out += "...";
  return out;
}

}  // namespace zdbf
