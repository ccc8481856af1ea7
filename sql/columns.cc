// sql/columns.cc: column types and values for SQL.
#include "sql/columns.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "dbase/internal.h"

namespace sql {

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  // The cast comes first because toupper is undefined for a negative value, which a byte of 0x80
  // or above becomes where char is signed.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

namespace {

// Digits a double keeps exactly through text and back.
constexpr int kRealDigits = 15;

// The most digits a number column of this width and decimals holds: its
// width, less the point.
int digits_of(int len, int dec) { return dec > 0 ? len - 1 : len; }

// The whole-number test comes first and allows 18 characters, since 18 digits always fit a signed
// 64-bit integer. Everything else is judged by digits: N 16,2 has 15 and is Real, N 17,2 has 16
// and is DecimalText, and so is N 19,0. Memo fields fall to the default and are Text.
Kind kind_of(char type, int len, int dec) {
  switch (type) {
    case 'N':
    case 'F':
      if (dec == 0 && len <= 18) return Kind::Integer;
      if (digits_of(len, dec) <= kRealDigits) return Kind::Real;
      return Kind::DecimalText;
    case 'D':
      return Kind::Date;
    case 'L':
      return Kind::Boolean;
    default:
      return Kind::Text;
  }
}

// Strips spaces only, not tabs or zero bytes. The result still points into the caller's bytes.
std::string_view trim(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal as dBASE stores it: an optional sign, digits, an optional point
// and at most `dec` digits after it, one digit at least.
bool decimal_text(std::string_view v, int dec) {
  size_t i = 0;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
  size_t digits = 0, after = 0;
  for (; i < v.size() && is_digit(v[i]); ++i) ++digits;
  if (i < v.size() && v[i] == '.') {
    for (++i; i < v.size() && is_digit(v[i]); ++i) ++after;
    if (after > static_cast<size_t>(dec)) return false;
  }
  // Leftover characters or a missing digit refuse the word: "5." and ".5" pass, while "", "-", "."
  // and "1 2" do not.
  return i == v.size() && digits + after > 0;
}

std::string shown(std::string_view v) { return "\"" + std::string(v) + "\""; }

}  // namespace

std::vector<Column> table_columns(D4DATA* data) {
  std::vector<Column> columns;
  // The engine numbers fields from 1, so the loop includes d4num_fields itself. Each Column keeps
  // the F4FIELD pointer that read_value reads through.
  for (int j = 1; j <= d4num_fields(data); ++j) {
    F4FIELD* f = d4field_j(data, j);
    const char type = f4type(f);
    columns.push_back({f, f4name(f), type, f4len(f), f4decimals(f), kind_of(type, f4len(f), f4decimals(f))});
  }
  return columns;
}

std::string sql_type(const Column& c, Dialect dialect) {
  const bool pg = dialect == Dialect::PostgreSQL;
  // Precision may not fall below the scale: N 8,2 gives 7,2, but a width of 3 with 3 decimals has
  // only 2 by digits_of and is raised to 3.
  const std::string p = std::to_string(std::max(digits_of(c.len, c.dec), c.dec));
  const std::string s = std::to_string(c.dec);
  switch (c.kind) {
    case Kind::Text:
      return c.type == 'M' ? "TEXT" : pg ? "varchar(" + std::to_string(c.len) + ")" : "TEXT";
    case Kind::Integer:
      if (!pg) return "INTEGER";
      // Each limit is the widest that cannot overflow: 9999 fits 16 bits and 999999999 fits 32,
      // but ten digits may not.
      return c.len <= 4 ? "smallint" : c.len <= 9 ? "integer" : "bigint";
    case Kind::Real:
      return pg ? "numeric(" + p + "," + s + ")" : "NUMERIC(" + p + "," + s + ")";
    case Kind::DecimalText:
      // Over 15 digits would not survive a double, so outside PostgreSQL the column is declared as
      // text.
      return pg ? "numeric(" + p + "," + s + ")" : "TEXT";
    case Kind::Date:
      return pg ? "date" : "DATE";
    case Kind::Boolean:
      return pg ? "boolean" : "BOOLEAN";
  }
  return "TEXT";
}

// True with value->null still set means SQL NULL; false means *why holds the reason, and the value
// is null then too. The integer and real members are not reset here, so read them only when null
// is false and the column's kind fills them.
bool read_value(const Column& c, const dbase::TextCodec& codec, Value* value, std::string* why) {
  value->null = true;
  value->text.clear();
  // Memos are Text by kind but must be caught before the switch, because their content comes from
  // m4str and not from the record's own bytes. Unlike character fields, they keep their trailing
  // spaces.
  if (c.type == 'M') {
    if (f4blank(c.field)) return true;
    const size_t len = m4len(c.field);
    const std::string_view stored(m4str(c.field), len);
    value->null = false;
    if (codec.same_both_ways(stored)) value->text.assign(stored);
    else codec.to_utf8(stored, &value->text);
    return true;
  }
  std::string_view stored = f4str(c.field);
  switch (c.kind) {
    case Kind::Text: {
      while (!stored.empty() && stored.back() == ' ') stored.remove_suffix(1);
      // A field of nothing but padding becomes NULL, not an empty string. Leading spaces are kept.
      if (stored.empty()) return true;
      value->null = false;
      if (codec.same_both_ways(stored)) value->text.assign(stored);
      else codec.to_utf8(stored, &value->text);
      return true;
    }
    case Kind::Integer:
    case Kind::Real:
    case Kind::DecimalText: {
      const std::string_view v = trim(stored);
      // Blanks, and asterisks alone as other programs write an empty number.
      if (v.empty() || v.find_first_not_of('*') == std::string_view::npos) return true;
      if (!decimal_text(v, c.dec)) {
        *why = (c.dec == 0 ? "not a whole number: " : "not a number of " + std::to_string(c.dec) + " decimals: ") +
               shown(v);
        return false;
      }
      value->null = false;
      // Brings the accepted forms to one spelling: "+.5" becomes "0.5", "-.5" becomes "-0.5" and
      // "12." becomes "12". front and back are safe to call because decimal_text has made sure of
      // a digit.
      value->text.assign(v.front() == '+' ? v.substr(1) : v);
      if (value->text.front() == '.') value->text.insert(0, "0");
      else if (value->text.starts_with("-.")) value->text.insert(1, "0");
      if (value->text.back() == '.') value->text.pop_back();
      // Cannot overflow: kind_of gives Integer only to widths up to 18.
      if (c.kind == Kind::Integer) value->integer = std::strtoll(value->text.c_str(), nullptr, 10);
      if (c.kind == Kind::Real) value->real = std::strtod(value->text.c_str(), nullptr);
      return true;
    }
    case Kind::Date: {
      const std::string_view v = trim(stored);
      long day = 0;
      const dbase::DateText form = dbase::read_date(v, &day);
      if (form == dbase::DateText::Blank) return true;
      if (form == dbase::DateText::Invalid) {
        *why = "not a date: " + shown(v);
        return false;
      }
      value->null = false;
      value->integer = day;
      // Cuts the eight digits of the stored date into ISO form, so "19991231" becomes
      // "1999-12-31"; integer holds the day number from read_date.
      value->text.assign(v.substr(0, 4));
      value->text += '-';
      value->text.append(v.substr(4, 2));
      value->text += '-';
      value->text.append(v.substr(6, 2));
      return true;
    }
    case Kind::Boolean: {
      const char b = stored.empty() ? ' ' : stored.front();
      // A blank or "?" is a logical never filled in, hence NULL and not false.
      if (b == ' ' || b == '?') return true;
      if (std::string_view("TtYy").find(b) != std::string_view::npos) value->integer = 1;
      else if (std::string_view("FfNn").find(b) != std::string_view::npos) value->integer = 0;
      else {
        *why = "not a logical: " + shown(stored.substr(0, 1));
        return false;
      }
      value->null = false;
      value->text = value->integer ? "t" : "f";
      return true;
    }
  }
  return true;
}

std::string quoted(std::string_view name) {
  std::string out = "\"";
  // A quote inside the name is doubled, as SQL asks: a"b becomes "a""b". Pass the bare name, since
  // quoting twice would make the quotes part of it.
  for (char ch : name) {
    out += ch;
    if (ch == '"') out += '"';
  }
  return out + "\"";
}

std::string table_name_of(const std::string& path) {
  std::string stem = std::filesystem::path(path).filename().string();
  if (stem.size() > 4) {
    const std::string ext = stem.substr(stem.size() - 4);
    // Setting bit 0x20 folds the letters to lower case, so .dbf matches in any case. Only that
    // ending is dropped: "data/cust.dbf" gives CUST, while "cust.dat" gives CUST.DAT.
    if (ext[0] == '.' && (ext[1] | 0x20) == 'd' && (ext[2] | 0x20) == 'b' && (ext[3] | 0x20) == 'f')
      stem.resize(stem.size() - 4);
  }
  // DOS names: the engine creates them upper case, and finds them in any.
  for (char& ch : stem)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return stem;
}

}  // namespace sql
