// dbase/expr/expr.cc: the compiled expression as callers see it, the calendar
// arithmetic that turns dates into Julian day numbers and back, and the text
// of a date (read_date). Compiling lives in parse.cc, the nodes in nodes.cc
// and functions.cc.
#include <algorithm>
#include <new>

#include "dbase/expr/node.h"

namespace dbase {

namespace {

bool leap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(long y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// The day number of a proleptic Gregorian date, counting from a March-based
// year so that the leap day falls at the end.
constexpr long jdn_of(long year, long month, long day) {
  const long a = (14 - month) / 12;
  const long y = year + 4800 - a;
  const long m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

static_assert(jdn_of(1, 1, 1) == expr::kFirstJdn);
static_assert(jdn_of(9999, 12, 31) == expr::kLastJdn);
static_assert(jdn_of(2000, 1, 1) == 2451545);

class CompiledExpression final : public Expression {
 public:
  CompiledExpression(expr::NodePtr root, bool bare) : root_(std::move(root)), bare_(bare) {}

  ValueType type() const override { return root_->type(); }
  int length() const override { return root_->length(); }
  bool is_bare_column() const override { return bare_; }

  Value evaluate(const RecordView& record) const override {
    Value v;
    evaluate_into(record, &v);
    return v;
  }

  void evaluate_into(const RecordView& record, Value* out) const override {
    out->type = root_->type();
    out->text.clear();
    out->number = 0;
    out->date = 0;
    out->logical = false;
    try {
      switch (root_->type()) {
        case ValueType::Character:
          root_->text(record, out->text);
          out->text.resize(static_cast<size_t>(root_->length()), ' ');
          break;
        case ValueType::Numeric: out->number = root_->number(record); break;
        case ValueType::Date: out->date = root_->date(record); break;
        case ValueType::Logical: out->logical = root_->logical(record); break;
      }
    } catch (const std::bad_alloc&) {
      // Character values are at most 254 bytes, so only a starved heap gets
      // here; the value is then blank rather than an exception in a caller
      // that promises none.
      out->text.assign(static_cast<size_t>(root_->length()), ' ');
    }
  }

 private:
  expr::NodePtr root_;
  bool bare_;
};

}  // namespace

long julian_day(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return 0;
  if (day < 1 || day > days_in_month(year, month)) return 0;
  return jdn_of(year, month, day);
}

bool calendar_date(long jdn, int* year, int* month, int* day) {
  if (jdn < expr::kFirstJdn || jdn > expr::kLastJdn) return false;
  const long a = jdn + 32044;
  const long b = (4 * a + 3) / 146097;  // 400-year cycles
  const long c = a - 146097 * b / 4;
  const long d = (4 * c + 3) / 1461;    // 4-year cycles
  const long e = c - 1461 * d / 4;
  const long m = (5 * e + 2) / 153;     // months from March
  *day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  *month = static_cast<int>(m + 3 - 12 * (m / 10));
  *year = static_cast<int>(100 * b + d - 4800 + m / 10);
  return true;
}

DateText read_date(std::string_view text, long* jdn) {
  *jdn = 0;
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return DateText::Blank;
  text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
  if (text.size() != 8 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return DateText::Invalid;
  if (text == "00000000") return DateText::Blank;
  const auto number = [text](size_t at, size_t width) {
    int v = 0;
    for (size_t i = at; i < at + width; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  *jdn = julian_day(number(0, 4), number(4, 2), number(6, 2));
  return *jdn == 0 ? DateText::Invalid : DateText::Valid;
}

namespace expr {

std::unique_ptr<Expression> make_expression(NodePtr root, bool bare_column) {
  return std::make_unique<CompiledExpression>(std::move(root), bare_column);
}

}  // namespace expr

}  // namespace dbase
