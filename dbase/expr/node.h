// dbase/expr/node.h: the compiled form of a dBASE expression, for the
// expression module's own files (dbase/expr/*.cc) only. A compiled expression is a
// tree of nodes. Each node's result type, and for character results its
// largest length, are fixed when the node is built; a character node's value
// is never longer than that length, so the root only ever pads. Nodes own
// their children; nothing in the tree refers to the column list it was
// compiled against.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/expr/expr.h"

namespace dbase::expr {

// The widest character value, intermediate results included: the widest C
// column. Bounding every node keeps each sum of lengths small and each
// evaluation's memory fixed.
constexpr int kMaxTextLen = 254;
// The deepest node tree and the deepest nesting of the parser. Both keep the
// recursion of parsing, evaluation and destruction within a small stack
// whatever the text (a key text is at most 220 characters anyway).
constexpr int kMaxDepth = 200;

// Julian day numbers of the first and last dates the engine knows.
constexpr long kFirstJdn = 1721426;  // 0001-01-01
constexpr long kLastJdn = 5373484;   // 9999-12-31

class Node {
 public:
  // `height` counts the node itself: 1 for a leaf. A `constant` node reads
  // neither the record nor the clock, so it can be evaluated once, at compile
  // time.
  Node(ValueType type, int length, int height, bool constant)
      : type_(type), length_(length), height_(height), constant_(constant) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  ValueType type() const { return type_; }
  int length() const { return length_; }  // as Expression::length()
  int height() const { return height_; }
  bool constant() const { return constant_; }

  // Each node answers the one of these that matches its type; the compiler
  // never calls another. text() appends at most length() bytes to `out`.
  virtual void text(const RecordView& record, std::string& out) const;
  virtual double number(const RecordView& record) const;
  virtual long date(const RecordView& record) const;
  virtual bool logical(const RecordView& record) const;

 private:
  ValueType type_;
  int length_;
  int height_;
  bool constant_;
};

using NodePtr = std::unique_ptr<Node>;

// Height of a node over these children.
int height_over(const NodePtr& a, const NodePtr& b = nullptr, const NodePtr& c = nullptr);

// The name of a type as messages spell it: "character", "numeric", ...
std::string_view type_name(ValueType type);

// ---- leaves (nodes.cc)

// REQUIRES: column.type is one of C N F D L and column.len >= 0.
NodePtr make_column(const ColumnLayout& column);
// A constant of `value`'s type. `length` is used for character values only
// and is at least value.text.size().
NodePtr make_constant(const Value& value, int length);
// `node`'s value, computed now. REQUIRES: node.constant().
Value evaluate_constant(const Node& node);

// ---- operators (nodes.cc)

// Binary operators, in the order of the priority table in parse.cc
// (grep ORDER BINOP).
enum class BinOp { Add, Sub, Mul, Div, Pow, Eq, Ne, Lt, Gt, Le, Ge, Contains, And, Or };

// nullptr when the operand types do not suit the operator.
NodePtr make_binary(BinOp op, NodePtr left, NodePtr right);
NodePtr make_negate(NodePtr operand);  // numeric only
NodePtr make_not(NodePtr operand);     // logical only

// ---- functions (functions.cc)

struct Arg {
  NodePtr node;
  int pos;  // 0-based offset of the argument's first character in the text
};

struct Failure {
  std::string message;
  int pos = 0;  // 0-based offset the message is about
};

struct Function {
  std::string_view name;
  int min_args;
  int max_args;
  // nullptr and *why set when the arguments do not suit the function.
  NodePtr (*build)(std::vector<Arg>& args, Failure* why);
};

// The function called `name` (any case), or one whose name begins with it
// when `name` has at least four letters and no other function's name does;
// nullptr when there is none.
const Function* find_function(std::string_view name);

// ---- conversions shared by columns and functions (functions.cc)

// VAL() and numeric columns read by dbase::read_number (format/column.h),
// date columns by dbase::read_date (expr.h).

// CTOD(): MM/DD/YY (19YY) or MM/DD/YYYY, with "/", "-" or "." between the
// parts and blanks around the whole. Text with no digit at all is the blank
// date. *jdn is set for Valid and is 0 otherwise.
DateText read_ctod(std::string_view text, long* jdn);

// STR(value, len, dec): exactly `len` characters appended to `out`.
// REQUIRES: 1 <= len <= 20, 0 <= dec <= 18.
void format_str(double value, int len, int dec, std::string& out);

// ---- the compiled expression (expr.cc)

std::unique_ptr<Expression> make_expression(NodePtr root, bool bare_column);

}  // namespace dbase::expr
