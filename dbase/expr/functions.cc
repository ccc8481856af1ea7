// dbase/expr/functions.cc: the functions an expression may call, their
// argument rules and result lengths, and the text conversions they share with
// column reading (CTOD, YYYYMMDD, STR; VAL reads by the number rule of
// dbase/format/column.h, as numeric columns do). Arguments that fix a result
// length (STR's length and decimals, SUBSTR's start and count, LEFT's and
// RIGHT's count) must be numeric constants, because a key's length is fixed
// before any record is read.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

#include "dbase/expr/node.h"
#include "dbase/format/column.h"
#include "dos/ascii.h"

namespace dbase::expr {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes `value` as `width` decimal digits, with leading zeros.
void put_digits(char* at, long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// ---- nodes

class OneArg : public Node {
 public:
  OneArg(ValueType type, int length, NodePtr&& arg)  // &&: callers read arg before it moves
      : Node(type, length, height_over(arg), arg->constant()), arg_(std::move(arg)) {}

 protected:
  NodePtr arg_;
};

// UPPER and LOWER change the ASCII letters only.
class CaseMap final : public OneArg {
 public:
  CaseMap(bool to_upper, NodePtr arg)
      : OneArg(ValueType::Character, arg->length(), std::move(arg)), to_upper_(to_upper) {}
  void text(const RecordView& record, std::string& out) const override {
    const size_t mark = out.size();
    arg_->text(record, out);
    for (size_t i = mark; i < out.size(); ++i) out[i] = to_upper_ ? dos::ascii_upper(out[i]) : dos::ascii_lower(out[i]);
  }

 private:
  bool to_upper_;
};

// TRIM and RTRIM drop trailing blanks, LTRIM leading ones. The length stays
// that of the argument: a key is padded back out.
class Trim final : public OneArg {
 public:
  Trim(bool leading, NodePtr arg)
      : OneArg(ValueType::Character, arg->length(), std::move(arg)), leading_(leading) {}
  void text(const RecordView& record, std::string& out) const override {
    const size_t mark = out.size();
    arg_->text(record, out);
    if (leading_) {
      size_t first = mark;
      while (first < out.size() && out[first] == ' ') ++first;
      out.erase(mark, first - mark);
    } else {
      size_t end = out.size();
      while (end > mark && out[end - 1] == ' ') --end;
      out.resize(end);
    }
  }

 private:
  bool leading_;
};

// SUBSTR and LEFT: `count` characters from 0-based `start`; whatever lies
// beyond the argument's end is simply missing.
class Substr final : public OneArg {
 public:
  Substr(int start, int count, NodePtr arg)
      : OneArg(ValueType::Character, count, std::move(arg)), start_(start) {}
  void text(const RecordView& record, std::string& out) const override {
    const size_t mark = out.size();
    arg_->text(record, out);
    const size_t have = out.size() - mark;
    const size_t start = static_cast<size_t>(start_);
    if (start >= have) {
      out.resize(mark);
      return;
    }
    out.resize(mark + std::min(have, start + static_cast<size_t>(length())));
    out.erase(mark, start);
  }

 private:
  int start_;
};

// RIGHT: the last `count` characters, trailing blanks included.
class Right final : public OneArg {
 public:
  Right(int count, NodePtr arg) : OneArg(ValueType::Character, count, std::move(arg)) {}
  void text(const RecordView& record, std::string& out) const override {
    const size_t mark = out.size();
    arg_->text(record, out);
    const size_t have = out.size() - mark;
    const size_t keep = static_cast<size_t>(length());
    if (have > keep) out.erase(mark, have - keep);
  }
};

class Str final : public OneArg {
 public:
  Str(int len, int dec, NodePtr arg)
      : OneArg(ValueType::Character, len, std::move(arg)), dec_(dec) {}
  void text(const RecordView& record, std::string& out) const override {
    format_str(arg_->number(record), length(), dec_, out);
  }

 private:
  int dec_;
};

// DTOS: YYYYMMDD; DTOC: MM/DD/YY, the American form without century. A blank
// date gives blanks (with DTOC's slashes).
class DateToText final : public OneArg {
 public:
  DateToText(bool sortable, NodePtr arg)
      : OneArg(ValueType::Character, 8, std::move(arg)), sortable_(sortable) {}
  void text(const RecordView& record, std::string& out) const override {
    int y = 0, m = 0, d = 0;
    const bool known = calendar_date(arg_->date(record), &y, &m, &d);
    std::array<char, 8> t;
    if (sortable_) {
      t.fill(' ');
      if (known) {
        put_digits(&t[0], y, 4);
        put_digits(&t[4], m, 2);
        put_digits(&t[6], d, 2);
      }
    } else {
      t = {' ', ' ', '/', ' ', ' ', '/', ' ', ' '};
      if (known) {
        put_digits(&t[0], m, 2);
        put_digits(&t[3], d, 2);
        put_digits(&t[6], y % 100, 2);
      }
    }
    out.append(t.data(), t.size());
  }

 private:
  bool sortable_;
};

// CTOD and VAL read a character argument, so they keep it in a scratch
// string of their own.
class Ctod final : public OneArg {
 public:
  explicit Ctod(NodePtr arg) : OneArg(ValueType::Date, 8, std::move(arg)) {}
  long date(const RecordView& record) const override {
    scratch_.clear();
    arg_->text(record, scratch_);
    long jdn = 0;
    read_ctod(scratch_, &jdn);
    return jdn;
  }

 private:
  mutable std::string scratch_;
};

class Val final : public OneArg {
 public:
  explicit Val(NodePtr arg) : OneArg(ValueType::Numeric, 12, std::move(arg)) {}
  double number(const RecordView& record) const override {
    scratch_.clear();
    arg_->text(record, scratch_);
    return read_number(scratch_);
  }

 private:
  mutable std::string scratch_;
};

enum class Part { Year, Month, Day };

// YEAR, MONTH, DAY: 0 for a blank date.
class DatePart final : public OneArg {
 public:
  DatePart(Part part, NodePtr arg) : OneArg(ValueType::Numeric, 12, std::move(arg)), part_(part) {}
  double number(const RecordView& record) const override {
    int y = 0, m = 0, d = 0;
    if (!calendar_date(arg_->date(record), &y, &m, &d)) return 0;
    return part_ == Part::Year ? y : part_ == Part::Month ? m : d;
  }

 private:
  Part part_;
};

class Iif final : public Node {
 public:
  Iif(NodePtr cond, NodePtr a, NodePtr b)
      : Node(a->type(), std::max(a->length(), b->length()), height_over(cond, a, b),
             cond->constant() && a->constant() && b->constant()),
        cond_(std::move(cond)),
        a_(std::move(a)),
        b_(std::move(b)) {}
  void text(const RecordView& r, std::string& out) const override { pick(r).text(r, out); }
  double number(const RecordView& r) const override { return pick(r).number(r); }
  long date(const RecordView& r) const override { return pick(r).date(r); }
  bool logical(const RecordView& r) const override { return pick(r).logical(r); }

 private:
  const Node& pick(const RecordView& r) const { return cond_->logical(r) ? *a_ : *b_; }
  NodePtr cond_, a_, b_;
};

class Deleted final : public Node {
 public:
  Deleted() : Node(ValueType::Logical, 1, 1, false) {}
  bool logical(const RecordView& record) const override {
    return !record.bytes.empty() && record.bytes[0] == '*';
  }
};

class Recno final : public Node {
 public:
  Recno() : Node(ValueType::Numeric, 12, 1, false) {}
  double number(const RecordView& record) const override { return static_cast<double>(record.recno); }
};

// DATE(): today by the local clock; never constant.
class Today final : public Node {
 public:
  Today() : Node(ValueType::Date, 8, 1, false) {}
  long date(const RecordView&) const override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    return julian_day(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }
};

// ---- argument checks

bool fail(Failure* why, int pos, std::string message) {
  why->message = std::move(message);
  why->pos = pos;
  return false;
}

// Argument `i` (0-based) of `fn` must have type `t`.
bool want(const std::vector<Arg>& args, size_t i, ValueType t, std::string_view fn, Failure* why) {
  if (args[i].node->type() == t) return true;
  return fail(why, args[i].pos,
              std::string(fn) + " needs a " + std::string(type_name(t)) + " argument " +
                  std::to_string(i + 1) + ", not " + std::string(type_name(args[i].node->type())));
}

// Argument `i` of `fn` must be a numeric constant in [lo, hi]; fractions are
// truncated.
bool want_constant(const std::vector<Arg>& args, size_t i, int lo, int hi, std::string_view fn,
                   std::string_view what, int* out, Failure* why) {
  const Node& n = *args[i].node;
  if (n.type() == ValueType::Numeric && n.constant()) {
    const double v = std::trunc(evaluate_constant(n).number);
    if (v >= lo && v <= hi) {  // false for NaN, so the cast below is defined
      *out = static_cast<int>(v);
      return true;
    }
  }
  return fail(why, args[i].pos,
              std::string(fn) + " " + std::string(what) + " must be a numeric constant from " +
                  std::to_string(lo) + " to " + std::to_string(hi));
}

// ---- builders, one per function

NodePtr build_case(std::vector<Arg>& a, Failure* why, bool to_upper) {
  if (!want(a, 0, ValueType::Character, to_upper ? "UPPER" : "LOWER", why)) return nullptr;
  return std::make_unique<CaseMap>(to_upper, std::move(a[0].node));
}

NodePtr build_trim(std::vector<Arg>& a, Failure* why, std::string_view fn, bool leading) {
  if (!want(a, 0, ValueType::Character, fn, why)) return nullptr;
  return std::make_unique<Trim>(leading, std::move(a[0].node));
}

// SUBSTR(c, s [, n]): length n, or len(c) - s + 1 without n.
NodePtr build_substr(std::vector<Arg>& a, Failure* why) {
  int start = 0, count = 0;
  if (!want(a, 0, ValueType::Character, "SUBSTR", why) ||
      !want_constant(a, 1, 1, kMaxTextLen, "SUBSTR", "start", &start, why))
    return nullptr;
  if (a.size() == 3) {
    if (!want_constant(a, 2, 0, kMaxTextLen, "SUBSTR", "count", &count, why)) return nullptr;
  } else {
    count = a[0].node->length() - start + 1;
    if (count < 0) {
      fail(why, a[1].pos, "SUBSTR start lies beyond the end of its " +
                              std::to_string(a[0].node->length()) + "-character argument");
      return nullptr;
    }
  }
  return std::make_unique<Substr>(start - 1, count, std::move(a[0].node));
}

NodePtr build_left_right(std::vector<Arg>& a, Failure* why, bool left) {
  const char* fn = left ? "LEFT" : "RIGHT";
  int count = 0;
  if (!want(a, 0, ValueType::Character, fn, why) ||
      !want_constant(a, 1, 0, kMaxTextLen, fn, "count", &count, why))
    return nullptr;
  if (left) return std::make_unique<Substr>(0, count, std::move(a[0].node));
  return std::make_unique<Right>(count, std::move(a[0].node));
}

// STR(n [, len [, dec]]): len 10 and dec 0 unless given.
NodePtr build_str(std::vector<Arg>& a, Failure* why) {
  int len = 10, dec = 0;
  if (!want(a, 0, ValueType::Numeric, "STR", why)) return nullptr;
  if (a.size() >= 2 && !want_constant(a, 1, 1, 20, "STR", "length", &len, why)) return nullptr;
  if (a.size() == 3 && !want_constant(a, 2, 0, 18, "STR", "decimals", &dec, why)) return nullptr;
  return std::make_unique<Str>(len, dec, std::move(a[0].node));
}

NodePtr build_date_text(std::vector<Arg>& a, Failure* why, bool sortable) {
  if (!want(a, 0, ValueType::Date, sortable ? "DTOS" : "DTOC", why)) return nullptr;
  return std::make_unique<DateToText>(sortable, std::move(a[0].node));
}

NodePtr build_ctod(std::vector<Arg>& a, Failure* why) {
  if (!want(a, 0, ValueType::Character, "CTOD", why)) return nullptr;
  return std::make_unique<Ctod>(std::move(a[0].node));
}

NodePtr build_val(std::vector<Arg>& a, Failure* why) {
  if (!want(a, 0, ValueType::Character, "VAL", why)) return nullptr;
  return std::make_unique<Val>(std::move(a[0].node));
}

NodePtr build_part(std::vector<Arg>& a, Failure* why, Part part) {
  const char* fn = part == Part::Year ? "YEAR" : part == Part::Month ? "MONTH" : "DAY";
  if (!want(a, 0, ValueType::Date, fn, why)) return nullptr;
  return std::make_unique<DatePart>(part, std::move(a[0].node));
}

// IIF(l, a, b): a and b of one type; the longer branch sets the length.
NodePtr build_iif(std::vector<Arg>& a, Failure* why) {
  if (!want(a, 0, ValueType::Logical, "IIF", why) ||
      !want(a, 2, a[1].node->type(), "IIF", why))
    return nullptr;
  return std::make_unique<Iif>(std::move(a[0].node), std::move(a[1].node), std::move(a[2].node));
}

using Args = std::vector<Arg>;

// Sorted by name only for the reader; lookup is a scan.
constexpr Function kFunctions[] = {
    {"CTOD", 1, 1, [](Args& a, Failure* w) { return build_ctod(a, w); }},
    {"DATE", 0, 0, [](Args&, Failure*) -> NodePtr { return std::make_unique<Today>(); }},
    {"DAY", 1, 1, [](Args& a, Failure* w) { return build_part(a, w, Part::Day); }},
    {"DELETED", 0, 0, [](Args&, Failure*) -> NodePtr { return std::make_unique<Deleted>(); }},
    {"DTOC", 1, 1, [](Args& a, Failure* w) { return build_date_text(a, w, false); }},
    {"DTOS", 1, 1, [](Args& a, Failure* w) { return build_date_text(a, w, true); }},
    {"IIF", 3, 3, [](Args& a, Failure* w) { return build_iif(a, w); }},
    {"LEFT", 2, 2, [](Args& a, Failure* w) { return build_left_right(a, w, true); }},
    {"LOWER", 1, 1, [](Args& a, Failure* w) { return build_case(a, w, false); }},
    {"LTRIM", 1, 1, [](Args& a, Failure* w) { return build_trim(a, w, "LTRIM", true); }},
    {"MONTH", 1, 1, [](Args& a, Failure* w) { return build_part(a, w, Part::Month); }},
    {"RECNO", 0, 0, [](Args&, Failure*) -> NodePtr { return std::make_unique<Recno>(); }},
    {"RIGHT", 2, 2, [](Args& a, Failure* w) { return build_left_right(a, w, false); }},
    {"RTRIM", 1, 1, [](Args& a, Failure* w) { return build_trim(a, w, "RTRIM", false); }},
    {"STR", 1, 3, [](Args& a, Failure* w) { return build_str(a, w); }},
    {"SUBSTR", 2, 3, [](Args& a, Failure* w) { return build_substr(a, w); }},
    {"TRIM", 1, 1, [](Args& a, Failure* w) { return build_trim(a, w, "TRIM", false); }},
    {"UPPER", 1, 1, [](Args& a, Failure* w) { return build_case(a, w, true); }},
    {"VAL", 1, 1, [](Args& a, Failure* w) { return build_val(a, w); }},
    {"YEAR", 1, 1, [](Args& a, Failure* w) { return build_part(a, w, Part::Year); }},
};

// `name` (any case) begins `full` (upper case).
bool begins(std::string_view full, std::string_view name) {
  if (name.size() > full.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (dos::ascii_upper(name[i]) != full[i]) return false;
  return true;
}

// ---- STR

// A magnitude as significant digits and the place of the decimal point:
// value = 0.d1d2d3... x 10^point. The digits are those of the shortest text
// that reads back as the double, so 1.005 is the digits 1005, not the binary
// neighbour 1.00499999...
struct Decimal {
  std::array<char, 24> digits{};  // a double needs at most 17, one more for a carry
  int count = 0;
  int point = 0;
};

Decimal decimal_of(double magnitude) {
  Decimal d;
  std::array<char, 40> buf;  // "d.dddddddddddddddde-308" fits with room to spare
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude,
                                       std::chars_format::scientific);
  if (ec != std::errc{}) return d;
  const char* p = buf.data();
  for (; p < end && *p != 'e'; ++p)
    if (is_digit(*p) && d.count < static_cast<int>(d.digits.size())) d.digits[d.count++] = *p;
  int exponent = 0;
  if (p < end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
  while (d.count > 0 && d.digits[d.count - 1] == '0') --d.count;
  d.point = d.count == 0 ? 0 : exponent + 1;
  return d;
}

// `d` rounded to `dec` decimals, halves away from zero.
Decimal round_to(Decimal d, int dec) {
  const int keep = d.point + dec;  // significant digits that stay
  if (keep >= d.count) return d;
  if (keep < 0) return Decimal{};
  const bool up = d.digits[keep] >= '5';
  d.count = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') --i;
    if (i < 0) {  // all nines, or nothing kept: the carry makes a new leading 1
      d.digits[0] = '1';
      d.count = 1;
      ++d.point;
    } else {
      ++d.digits[i];
      d.count = i + 1;
    }
  }
  while (d.count > 0 && d.digits[d.count - 1] == '0') --d.count;
  if (d.count == 0) d.point = 0;
  return d;
}

// Writes the text of `d` with `dec` decimals into `out`; its length.
// REQUIRES: d.point <= 21, dec <= 18, so that it fits 1 + 21 + 1 + 18.
int render(const Decimal& d, bool negative, int dec, std::array<char, 48>& out) {
  int n = 0;
  const auto digit = [&d](int i) { return i >= 0 && i < d.count ? d.digits[i] : '0'; };
  if (negative && d.count > 0) out[n++] = '-';  // what rounds to zero carries no sign
  if (d.point <= 0) out[n++] = '0';
  for (int i = 0; i < d.point; ++i) out[n++] = digit(i);
  if (dec > 0) {
    out[n++] = '.';
    for (int i = 0; i < dec; ++i) out[n++] = digit(d.point + i);
  }
  return n;
}

}  // namespace

const Function* find_function(std::string_view name) {
  for (const Function& f : kFunctions)
    if (f.name.size() == name.size() && begins(f.name, name)) return &f;
  if (name.size() < 4) return nullptr;
  const Function* found = nullptr;
  for (const Function& f : kFunctions) {
    if (!begins(f.name, name)) continue;
    if (found != nullptr) return nullptr;  // ambiguous
    found = &f;
  }
  return found;
}

DateText read_ctod(std::string_view text, long* jdn) {
  *jdn = 0;
  if (std::none_of(text.begin(), text.end(), is_digit)) return DateText::Blank;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int part[3] = {0, 0, 0};
  size_t i = 0;
  for (int p = 0; p < 3; ++p) {
    if (p > 0) {
      if (i >= text.size() || (text[i] != '/' && text[i] != '-' && text[i] != '.'))
        return DateText::Invalid;
      ++i;
    }
    const size_t first = i;
    const size_t most = p == 2 ? 4 : 2;
    while (i < text.size() && is_digit(text[i]) && i - first < most) part[p] = part[p] * 10 + (text[i++] - '0');
    if (i == first) return DateText::Invalid;
    if (p == 2 && i - first <= 2) part[2] += 1900;
  }
  if (i != text.size()) return DateText::Invalid;
  *jdn = julian_day(part[2], part[0], part[1]);
  return *jdn == 0 ? DateText::Invalid : DateText::Valid;
}

// dBASE's numbers are decimal, so STR rounds the decimal digits of the value
// (STR(1.005,6,2) is "  1.01"), never the binary double. When the text is
// too long it gives up decimals one at a time, rounding the value afresh each
// time; when not even the integer part fits, the field is asterisks.
void format_str(double value, int len, int dec, std::string& out) {
  const size_t width = static_cast<size_t>(len);
  // 1e21 has 22 integer digits, more than the widest STR; the test also
  // keeps render() within its buffer.
  if (!std::isfinite(value) || std::fabs(value) >= 1e21) {
    out.append(width, '*');
    return;
  }
  const Decimal exact = decimal_of(std::fabs(value));
  std::array<char, 48> text;
  for (int d = dec; d >= 0; --d) {
    const int n = render(round_to(exact, d), value < 0, d, text);
    if (n <= len) {
      out.append(width - n, ' ');
      out.append(text.data(), n);
      return;
    }
  }
  out.append(width, '*');
}

}  // namespace dbase::expr
