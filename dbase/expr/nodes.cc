// dbase/expr/nodes.cc: the nodes of a compiled expression that are not
// functions: columns, constants and operators, with the type rules of the
// operators. Character nodes append to the caller's string and trim or cut
// only the part they appended, so that a whole key is built in one buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbase/expr/node.h"
#include "dbase/format/column.h"

namespace dbase::expr {

// The compiler calls only the member that matches a node's type, so these
// are never reached; they answer a neutral value rather than trap.
void Node::text(const RecordView&, std::string&) const {}
double Node::number(const RecordView&) const { return 0; }
long Node::date(const RecordView&) const { return 0; }
bool Node::logical(const RecordView&) const { return false; }

int height_over(const NodePtr& a, const NodePtr& b, const NodePtr& c) {
  int h = 0;
  for (const NodePtr* n : {&a, &b, &c})
    if (*n) h = std::max(h, (*n)->height());
  return h + 1;
}

std::string_view type_name(ValueType type) {
  switch (type) {
    case ValueType::Character: return "character";
    case ValueType::Numeric: return "numeric";
    case ValueType::Date: return "date";
    case ValueType::Logical: return "logical";
  }
  return "?";
}

namespace {

// ---- columns

// The column's bytes as far as the record holds them: a record shorter than
// its layout (a caller's mistake, or a damaged file) reads as blanks.
std::string_view column_bytes(const RecordView& record, int offset, int len) {
  const auto size = static_cast<long>(record.bytes.size());
  if (offset < 0 || offset >= size) return {};
  const long avail = std::min<long>(len, size - offset);
  return {record.bytes.data() + offset, static_cast<size_t>(avail)};
}

class ColumnText final : public Node {
 public:
  ColumnText(int offset, int len)
      : Node(ValueType::Character, len, 1, false), offset_(offset) {}
  void text(const RecordView& record, std::string& out) const override {
    const std::string_view bytes = column_bytes(record, offset_, length());
    out.append(bytes);
    out.append(static_cast<size_t>(length()) - bytes.size(), ' ');
  }

 private:
  int offset_;
};

class ColumnNumber final : public Node {
 public:
  ColumnNumber(int offset, int len) : Node(ValueType::Numeric, 12, 1, false), offset_(offset), len_(len) {}
  // Blanks and the asterisks of an overflowed field both read as 0.
  double number(const RecordView& record) const override {
    return read_number(column_bytes(record, offset_, len_));
  }

 private:
  int offset_, len_;
};

class ColumnDate final : public Node {
 public:
  ColumnDate(int offset, int len) : Node(ValueType::Date, 8, 1, false), offset_(offset), len_(len) {}
  long date(const RecordView& record) const override {
    long jdn = 0;
    read_date(column_bytes(record, offset_, len_).substr(0, 8), &jdn);
    return jdn;
  }

 private:
  int offset_, len_;
};

class ColumnLogical final : public Node {
 public:
  ColumnLogical(int offset, int len) : Node(ValueType::Logical, 1, 1, false), offset_(offset), len_(len) {}
  // Only T and Y mean true; F, N, blank and "?" (not set) are false.
  bool logical(const RecordView& record) const override {
    const std::string_view bytes = column_bytes(record, offset_, len_);
    if (bytes.empty()) return false;
    const char c = bytes[0];
    return c == 'T' || c == 't' || c == 'Y' || c == 'y';
  }

 private:
  int offset_, len_;
};

// ---- constants

class Constant final : public Node {
 public:
  Constant(const Value& value, int length)
      : Node(value.type, length, 1, true), value_(value) {}
  void text(const RecordView&, std::string& out) const override { out.append(value_.text); }
  double number(const RecordView&) const override { return value_.number; }
  long date(const RecordView&) const override { return value_.date; }
  bool logical(const RecordView&) const override { return value_.logical; }

 private:
  Value value_;
};

// ---- operators

class Binary : public Node {
 public:
  Binary(ValueType type, int length, NodePtr&& left, NodePtr&& right)
      : Node(type, length, height_over(left, right), left->constant() && right->constant()),
        left_(std::move(left)),
        right_(std::move(right)) {}

 protected:
  NodePtr left_, right_;
};

// a + b on characters: plain concatenation.
class Concat final : public Binary {
 public:
  using Binary::Binary;
  void text(const RecordView& record, std::string& out) const override {
    left_->text(record, out);
    right_->text(record, out);
  }
};

// a - b on characters: the trailing blanks of a go after b.
class ConcatMove final : public Binary {
 public:
  using Binary::Binary;
  void text(const RecordView& record, std::string& out) const override {
    const size_t mark = out.size();
    left_->text(record, out);
    size_t end = out.size();
    while (end > mark && out[end - 1] == ' ') --end;
    const size_t blanks = out.size() - end;
    out.resize(end);
    right_->text(record, out);
    out.append(blanks, ' ');
  }
};

class Arithmetic final : public Binary {
 public:
  Arithmetic(BinOp op, NodePtr left, NodePtr right)
      : Binary(ValueType::Numeric, 12, std::move(left), std::move(right)), op_(op) {}
  // Doubles follow IEEE rules: x/0 is an infinity and 0/0 is NaN, which STR
  // shows as asterisks, much as dBASE shows a numeric overflow.
  double number(const RecordView& record) const override {
    const double a = left_->number(record);
    const double b = right_->number(record);
    switch (op_) {
      case BinOp::Add: return a + b;
      case BinOp::Sub: return a - b;
      case BinOp::Mul: return a * b;
      case BinOp::Div: return a / b;
      default: return std::pow(a, b);
    }
  }

 private:
  BinOp op_;
};

// A date moved by a number of days; the days are truncated toward zero. A
// blank date stays blank, and so does a result outside 0001..9999.
long shift_date(long jdn, double days) {
  if (jdn == 0 || !std::isfinite(days)) return 0;
  const double moved = static_cast<double>(jdn) + std::trunc(days);
  if (moved < kFirstJdn || moved > kLastJdn) return 0;
  return static_cast<long>(moved);
}

// D + N, N + D and D - N.
class DateShift final : public Binary {
 public:
  DateShift(bool date_left, bool subtract, NodePtr left, NodePtr right)
      : Binary(ValueType::Date, 8, std::move(left), std::move(right)),
        date_left_(date_left),
        subtract_(subtract) {}
  long date(const RecordView& record) const override {
    if (!date_left_) return shift_date(right_->date(record), left_->number(record));
    const double days = right_->number(record);
    return shift_date(left_->date(record), subtract_ ? -days : days);
  }

 private:
  bool date_left_, subtract_;
};

// D - D: days between; 0 when either date is blank.
class DateDiff final : public Binary {
 public:
  DateDiff(NodePtr left, NodePtr right)
      : Binary(ValueType::Numeric, 12, std::move(left), std::move(right)) {}
  double number(const RecordView& record) const override {
    const long a = left_->date(record);
    const long b = right_->date(record);
    return a == 0 || b == 0 ? 0.0 : static_cast<double>(a - b);
  }
};

bool holds(BinOp op, int order) {
  switch (op) {
    case BinOp::Eq: return order == 0;
    case BinOp::Ne: return order != 0;
    case BinOp::Lt: return order < 0;
    case BinOp::Gt: return order > 0;
    case BinOp::Le: return order <= 0;
    default: return order >= 0;  // Ge
  }
}

template <typename T>
int order_of(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Comparison of numbers or dates. A NaN is unordered: only <> holds.
class CompareScalar final : public Binary {
 public:
  CompareScalar(BinOp op, NodePtr left, NodePtr right)
      : Binary(ValueType::Logical, 1, std::move(left), std::move(right)), op_(op) {}
  bool logical(const RecordView& record) const override {
    if (left_->type() == ValueType::Date)
      return holds(op_, order_of(left_->date(record), right_->date(record)));
    const double a = left_->number(record);
    const double b = right_->number(record);
    if (std::isnan(a) || std::isnan(b)) return op_ == BinOp::Ne;
    return holds(op_, order_of(a, b));
  }

 private:
  BinOp op_;
};

// Comparison of characters as dBASE does it with SET EXACT OFF: the left
// side is cut to the length of the right side first, so "smith" = "smi" but
// not "smi" = "smith", and anything = "". Bytes compare unsigned; of two
// texts where one begins the other, the shorter is less.
class CompareText final : public Binary {
 public:
  CompareText(BinOp op, NodePtr left, NodePtr right)
      : Binary(ValueType::Logical, 1, std::move(left), std::move(right)), op_(op) {}
  bool logical(const RecordView& record) const override {
    left_text_.clear();
    right_text_.clear();
    left_->text(record, left_text_);
    right_->text(record, right_text_);
    const size_t n = std::min(left_text_.size(), right_text_.size());
    int order = std::memcmp(left_text_.data(), right_text_.data(), n);  // memcmp is unsigned
    if (order == 0 && left_text_.size() < right_text_.size()) order = -1;
    return holds(op_, order);
  }

 private:
  BinOp op_;
  mutable std::string left_text_, right_text_;  // scratch, reused record after record
};

// a $ b: a occurs in b. An empty a occurs nowhere.
class Contains final : public Binary {
 public:
  Contains(NodePtr left, NodePtr right)
      : Binary(ValueType::Logical, 1, std::move(left), std::move(right)) {}
  bool logical(const RecordView& record) const override {
    left_text_.clear();
    right_text_.clear();
    left_->text(record, left_text_);
    right_->text(record, right_text_);
    return !left_text_.empty() && right_text_.find(left_text_) != std::string::npos;
  }

 private:
  mutable std::string left_text_, right_text_;
};

class Logic final : public Binary {
 public:
  Logic(bool is_and, NodePtr left, NodePtr right)
      : Binary(ValueType::Logical, 1, std::move(left), std::move(right)), is_and_(is_and) {}
  bool logical(const RecordView& record) const override {
    return is_and_ ? left_->logical(record) && right_->logical(record)
                   : left_->logical(record) || right_->logical(record);
  }

 private:
  bool is_and_;
};

class Unary : public Node {
 public:
  Unary(ValueType type, int length, NodePtr&& operand)
      : Node(type, length, height_over(operand), operand->constant()),
        operand_(std::move(operand)) {}

 protected:
  NodePtr operand_;
};

class Negate final : public Unary {
 public:
  explicit Negate(NodePtr operand) : Unary(ValueType::Numeric, 12, std::move(operand)) {}
  double number(const RecordView& record) const override { return -operand_->number(record); }
};

class Not final : public Unary {
 public:
  explicit Not(NodePtr operand) : Unary(ValueType::Logical, 1, std::move(operand)) {}
  bool logical(const RecordView& record) const override { return !operand_->logical(record); }
};

bool is(const NodePtr& n, ValueType t) { return n->type() == t; }

}  // namespace

NodePtr make_column(const ColumnLayout& column) {
  switch (column.type) {
    case 'C': return std::make_unique<ColumnText>(column.offset, column.len);
    case 'N':
    case 'F': return std::make_unique<ColumnNumber>(column.offset, column.len);
    case 'D': return std::make_unique<ColumnDate>(column.offset, column.len);
    default: return std::make_unique<ColumnLogical>(column.offset, column.len);
  }
}

NodePtr make_constant(const Value& value, int length) {
  switch (value.type) {
    case ValueType::Numeric: length = 12; break;
    case ValueType::Date: length = 8; break;
    case ValueType::Logical: length = 1; break;
    case ValueType::Character: break;
  }
  return std::make_unique<Constant>(value, length);
}

Value evaluate_constant(const Node& node) {
  const RecordView none{{}, 0};
  Value v;
  v.type = node.type();
  switch (node.type()) {
    case ValueType::Character: node.text(none, v.text); break;
    case ValueType::Numeric: v.number = node.number(none); break;
    case ValueType::Date: v.date = node.date(none); break;
    case ValueType::Logical: v.logical = node.logical(none); break;
  }
  return v;
}

// The type rules of the binary operators. Character results take the sum of
// the operands' lengths, also for "-", which only moves blanks.
NodePtr make_binary(BinOp op, NodePtr left, NodePtr right) {
  using T = ValueType;
  const T lt = left->type(), rt = right->type();
  switch (op) {
    case BinOp::Add:
    case BinOp::Sub:
      if (lt == T::Character && rt == T::Character) {
        const int len = left->length() + right->length();
        if (op == BinOp::Add) return std::make_unique<Concat>(T::Character, len, std::move(left), std::move(right));
        return std::make_unique<ConcatMove>(T::Character, len, std::move(left), std::move(right));
      }
      if (lt == T::Numeric && rt == T::Numeric)
        return std::make_unique<Arithmetic>(op, std::move(left), std::move(right));
      if (lt == T::Date && rt == T::Numeric)
        return std::make_unique<DateShift>(true, op == BinOp::Sub, std::move(left), std::move(right));
      if (op == BinOp::Add && lt == T::Numeric && rt == T::Date)
        return std::make_unique<DateShift>(false, false, std::move(left), std::move(right));
      if (op == BinOp::Sub && lt == T::Date && rt == T::Date)
        return std::make_unique<DateDiff>(std::move(left), std::move(right));
      return nullptr;
    case BinOp::Mul:
    case BinOp::Div:
    case BinOp::Pow:
      if (lt != T::Numeric || rt != T::Numeric) return nullptr;
      return std::make_unique<Arithmetic>(op, std::move(left), std::move(right));
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge:
      if (lt != rt) return nullptr;
      if (lt == T::Character) return std::make_unique<CompareText>(op, std::move(left), std::move(right));
      if (lt == T::Numeric || lt == T::Date)
        return std::make_unique<CompareScalar>(op, std::move(left), std::move(right));
      return nullptr;  // logical values have no order, and dBASE refuses = on them too
    case BinOp::Contains:
      if (!is(left, T::Character) || !is(right, T::Character)) return nullptr;
      return std::make_unique<Contains>(std::move(left), std::move(right));
    case BinOp::And:
    case BinOp::Or:
      if (!is(left, T::Logical) || !is(right, T::Logical)) return nullptr;
      return std::make_unique<Logic>(op == BinOp::And, std::move(left), std::move(right));
  }
  return nullptr;
}

NodePtr make_negate(NodePtr operand) {
  if (!is(operand, ValueType::Numeric)) return nullptr;
  return std::make_unique<Negate>(std::move(operand));
}

NodePtr make_not(NodePtr operand) {
  if (!is(operand, ValueType::Logical)) return nullptr;
  return std::make_unique<Not>(std::move(operand));
}

}  // namespace dbase::expr
