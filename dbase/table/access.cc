// dbase/table/access.cc: what a table says about itself (version, counts, columns,
// tags) and the typed reads and writes of the record buffer: numbers as
// doubles, logicals, dates, blanks, and values as a person writes them,
// held to the column's type. Assignments change the buffer only; the
// change reaches the file by the rules of dbase/table/change.cc.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "dbase/format/code_page.h"
#include "dbase/format/column.h"
#include "dbase/d4.h"
#include "dbase/expr/expr.h"
#include "dbase/table/guard.h"
#include "dbase/table/read_view.h"
#include "dbase/table/table.h"

namespace {

// The view covers the column's full width, padding included, and shares the bytes the assignments
// write, so a view taken earlier shows a later change.
std::string_view column_text(F4FIELD* f) {
  std::span<char> c = f->table->column(*f);
  return std::string_view(c.data(), c.size());
}

// Only spaces are cut; tabs and other bytes stay. For "  12 " a is 2 and b is 3, which gives the
// two characters from place 2. Text of blanks alone gives an empty view.
std::string_view trim(std::string_view s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// Empty text counts as blank too, since the search then finds nothing.
bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// The tag must not be null: callers test that first. The definition lives in the table's open
// index, so the reference lasts only as long as that open.
const dbase::TagDef& def_of(TAG4* tag) { return tag->table->index->tag(tag->index); }

// A date as YYYYMMDD of a real calendar day: what a date assignment takes
// besides blanks.
bool valid_date(std::string_view text) {
  // read_date needs somewhere to put the day number, which is not used here. Blank is a form of
  // its own and gives false, so a caller lets blanks through before asking.
  long jdn = 0;
  return dbase::read_date(text, &jdn) == dbase::DateText::Valid;
}

}  // namespace

static void code4progress_body(C4CODE* code, D4PROGRESS progress, void* context) {
  if (code == nullptr) return;
  // Only the two pointers are kept, so what the context points to must outlive their use.
  code->progress = progress;
  code->progress_context = context;
}

int d4version(D4DATA* t) {
  // The null test stands inside the lambda, so the guard itself is handed null handles too.
  return dbase::guard(t, D4_ERROR, [&] { return t == nullptr ? int{D4_ERROR} : t->dbf->version(); });
}
int d4language(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] { return t == nullptr ? int{D4_ERROR} : int{t->dbf->language()}; });
}
int code4page_of_language(int language) {
  // The range is tested before the cast, which would wrap: 259 would become 3 and get the code
  // page of another language.
  return language < 0 || language > 0xFF ? -1 : dbase::code_page_of_language(static_cast<uint8_t>(language));
}
int code4language_of_page(int code_page) { return dbase::language_of_code_page(code_page); }
long d4reccount(D4DATA* t) {
  return dbase::guard(t, D4_ERROR, [&] {
    if (t == nullptr) return long{D4_ERROR};
    // A nonzero result goes back in place of the count, so callers must tell such codes from a
    // number of records.
    if (int r = dbase::see_current(t); r != 0) return long{r};
    return static_cast<long>(t->dbf->record_count());
  });
}
const char* d4record(D4DATA* t) {
  // This is the live buffer, not a copy, and no terminator is added: d4record_width gives its
  // length.
  return dbase::guard(t, nullptr, [&]() -> const char* { return t == nullptr ? nullptr : t->record.data(); });
}
int d4record_width(D4DATA* t) {
  return dbase::guard(t, 0, [&] { return t == nullptr ? 0 : static_cast<int>(t->record.size()); });
}
int d4num_fields(D4DATA* t) {
  return dbase::guard(t, 0, [&] { return t == nullptr ? 0 : static_cast<int>(t->fields.size()); });
}

static F4FIELD* d4field_j_body(D4DATA* t, int j) {
  // Columns count from 1, so j = 1 is fields[0]. Without the test for j < 1, a 0 would pass the
  // size test and index far outside the list.
  if (t == nullptr || j < 1 || static_cast<size_t>(j) > t->fields.size()) return nullptr;
  return &t->fields[static_cast<size_t>(j - 1)];
}

const char* f4name(F4FIELD* f) {
  // The text belongs to the open data file. A batch that begins, commits or rolls back may put the
  // table on new opens, so keep a copy of the name rather than the pointer; the F4FIELD itself
  // stays and is pointed at the new definition.
  return dbase::guard(f, "", [&] { return f == nullptr ? "" : f->field->name.c_str(); });
}
char f4type(F4FIELD* f) {
  return dbase::guard(f, '\0', [&] { return f == nullptr ? '\0' : f->field->type; });
}
int f4len(F4FIELD* f) { return dbase::guard(f, 0, [&] { return f == nullptr ? 0 : f->field->len; }); }
int f4decimals(F4FIELD* f) { return dbase::guard(f, 0, [&] { return f == nullptr ? 0 : f->field->dec; }); }

int d4num_tags(D4DATA* t) {
  return dbase::guard(t, 0, [&] { return t == nullptr ? 0 : static_cast<int>(t->tags.size()); });
}

static TAG4* d4tag_j_body(D4DATA* t, int j) {
  if (t == nullptr || j < 1 || static_cast<size_t>(j) > t->tags.size()) return nullptr;
  return &t->tags[static_cast<size_t>(j - 1)];
}

const char* t4name(TAG4* tag) {
  // As with f4name, the text goes when the table's index is opened afresh.
  return dbase::guard(tag, "", [&] { return tag == nullptr ? "" : def_of(tag).name.c_str(); });
}
const char* t4expr(TAG4* tag) {
  return dbase::guard(tag, "", [&] { return tag == nullptr ? "" : def_of(tag).expression.c_str(); });
}
const char* t4filter(TAG4* tag) {
  return dbase::guard(tag, "", [&] { return tag == nullptr ? "" : def_of(tag).filter.c_str(); });
}
int t4unique(TAG4* tag) {
  return dbase::guard(tag, 0, [&] { return tag != nullptr && def_of(tag).unique ? 1 : 0; });
}
int t4descending(TAG4* tag) {
  return dbase::guard(tag, 0, [&] { return tag != nullptr && def_of(tag).descending ? 1 : 0; });
}
char t4type(TAG4* tag) {
  return dbase::guard(tag, '\0', [&] { return tag == nullptr ? '\0' : static_cast<char>(def_of(tag).type); });
}

static double f4double_body(F4FIELD* f) { return f == nullptr ? 0 : dbase::read_number(column_text(f)); }

static int f4true_body(F4FIELD* f) {
  if (f == nullptr) return 0;
  // The column's type is not looked at, and only the first byte counts. F, ? and a blank all read
  // as 0; f4blank tells the blank one apart.
  char c = column_text(f)[0];
  return c == 'T' || c == 't' || c == 'Y' || c == 'y' ? 1 : 0;
}

int f4blank(F4FIELD* f) {
  return dbase::guard(f, 1, [&] { return f == nullptr || blank(column_text(f)) ? 1 : 0; });
}

static int f4assign_double_body(F4FIELD* f, double value) {
  if (f == nullptr) return D4_ERROR;
  // Infinities and NaN have no decimal text, so they are turned down before the conversion.
  if (!std::isfinite(value)) return D4_NO_FIT;
  // The shortest decimal text that reads back as the value, so that 2.675
  // rounds as the person who wrote it expects.
  char text[400];
  // The fixed form has no exponent, so its length grows with the size of the number: 1e300 takes
  // 301 characters. No terminator is written, hence the length taken from res.ptr below.
  auto res = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (res.ec != std::errc()) return D4_NO_FIT;
  std::string_view number(text, static_cast<size_t>(res.ptr - text));
  if (!dbase::is_numeric_type(f->field->type)) {
    // The std::string supplies the terminator that f4assign's C string needs.
    return f4assign(f, std::string(number).c_str());
  }
  std::string formatted;
  // The text is built apart from the column, so a number that does not fit leaves the old value in
  // place.
  if (!dbase::format_number(number, f->field->len, f->field->dec, false, &formatted)) return D4_NO_FIT;
  dbase::put_text(f->table->column(*f), formatted);
  return 0;
}

// The column a typed assignment writes, or a report of the one it does not.
static bool of_type(F4FIELD* f, char type, const char* call) {
  if (f->field->type == type) return true;
  dbase::report(f->table->dbf->path() + ": " + call + " on column " + f->field->name + " of type " +
                f->field->type + ": it writes only columns of type " + type);
  return false;
}

static int f4assign_logical_body(F4FIELD* f, int value) {
  // The null test must come first, as of_type reads through f at once.
  if (f == nullptr || !of_type(f, 'L', "f4assign_logical")) return D4_ERROR;
  dbase::put_text(f->table->column(*f), value ? "T" : "F");
  return 0;
}

static int f4assign_date_body(F4FIELD* f, const char* date) {
  if (f == nullptr || !of_type(f, 'D', "f4assign_date")) return D4_ERROR;
  // A null date counts as empty text, which skips the check below and blanks the column.
  std::string_view text = trim(date != nullptr ? date : "");
  if (!text.empty() && !valid_date(text)) return D4_BAD_DATE;
  dbase::put_text(f->table->column(*f), text);
  return 0;
}

static int f4assign_blank_body(F4FIELD* f) {
  if (f == nullptr) return D4_ERROR;
  std::span<char> c = f->table->column(*f);
  // Any type is filled alike. For a memo column this changes only the bytes in the record; the
  // memo file is not touched.
  std::fill(c.begin(), c.end(), ' ');
  return 0;
}

static int f4assign_value_body(F4FIELD* f, const char* value) {
  if (f == nullptr) return D4_ERROR;
  std::string_view text = value != nullptr ? value : "";
  std::span<char> column = f->table->column(*f);
  switch (f->field->type) {
    case 'C': {
      // Trailing blanks do not count against the width: "ab   " fits a column of 2. Leading blanks
      // are kept.
      std::string_view kept = text.substr(0, text.find_last_not_of(' ') + 1);
      if (text.find_last_not_of(' ') == std::string_view::npos) kept = {};
      if (kept.size() > column.size()) return D4_TOO_LONG;
      dbase::put_text(column, kept);
      return 0;
    }
    case 'N':
    case 'F': {
      // Asterisks alone are how other programs (and the number rule, for a
      // number too wide) leave a number empty: blank, as dBASE reads them.
      if (blank(text) || trim(text).find_first_not_of('*') == std::string_view::npos) {
        f4assign_blank(f);
        return 0;
      }
      // The form is checked before the fit, so callers can tell text that is no number from a
      // number too wide.
      if (!dbase::is_number_text(text)) return D4_NOT_NUMBER;
      std::string formatted;
      if (!dbase::format_number(text, f->field->len, f->field->dec, true, &formatted)) return D4_NO_FIT;
      dbase::put_text(column, formatted);
      return 0;
    }
    case 'D': {
      // All zeros, as some programs write the blank date, is blank here too.
      long jdn = 0;
      const dbase::DateText form = dbase::read_date(text, &jdn);
      if (form == dbase::DateText::Invalid) return D4_BAD_DATE;
      // Zeros are stored as empty text instead of being copied, so both ways of writing no date
      // end up the same in the column.
      dbase::put_text(column, form == dbase::DateText::Blank ? std::string_view() : trim(text));
      return 0;
    }
    case 'L': {
      std::string_view v = trim(text);
      if (v.empty()) {
        f4assign_blank(f);
        return 0;
      }
      static constexpr std::string_view kLogical = "TFYN?tfyn";
      // Exactly one character is taken, so "true" is refused although it begins with a valid
      // letter.
      if (v.size() != 1 || kLogical.find(v[0]) == std::string_view::npos) return D4_BAD_LOGICAL;
      // Lower case is raised by ASCII arithmetic, free of the locale: y becomes Y. Y is not turned
      // into T; f4true accepts both.
      char c = v[0] >= 'a' && v[0] <= 'z' ? static_cast<char>(v[0] - 'a' + 'A') : v[0];
      dbase::put_text(column, std::string_view(&c, 1));
      return 0;
    }
    case 'M':
      // The text goes on untrimmed and with its length; m4assign_n's result is the caller's
      // answer.
      return m4assign_n(f, text.data(), text.size());
    default:
      return D4_ERROR;
  }
}

// The entries of d4.h above, each through its guard (dbase/table/guard.h).
void code4progress(C4CODE* code, D4PROGRESS progress, void* context) {
  dbase::guard(code, [&] { code4progress_body(code, progress, context); });
}
F4FIELD* d4field_j(D4DATA* t, int j) {
  return dbase::guard(t, nullptr, [&] { return d4field_j_body(t, j); });
}
TAG4* d4tag_j(D4DATA* t, int j) {
  return dbase::guard(t, nullptr, [&] { return d4tag_j_body(t, j); });
}
double f4double(F4FIELD* f) {
  return dbase::guard(f, 0.0, [&] { return f4double_body(f); });
}
int f4true(F4FIELD* f) {
  return dbase::guard(f, 0, [&] { return f4true_body(f); });
}
int f4assign_double(F4FIELD* f, double value) {
  return dbase::guard(f, D4_ERROR, [&] { return f4assign_double_body(f, value); });
}
int f4assign_logical(F4FIELD* f, int value) {
  return dbase::guard(f, D4_ERROR, [&] { return f4assign_logical_body(f, value); });
}
int f4assign_date(F4FIELD* f, const char* date) {
  return dbase::guard(f, D4_ERROR, [&] { return f4assign_date_body(f, date); });
}
int f4assign_blank(F4FIELD* f) {
  // f4assign_value_body calls this entry from inside its own guard, so guards on the same column
  // must be able to nest.
  return dbase::guard(f, D4_ERROR, [&] { return f4assign_blank_body(f); });
}
int f4assign_value(F4FIELD* f, const char* value) {
  return dbase::guard(f, D4_ERROR, [&] { return f4assign_value_body(f, value); });
}
