// dbase/expr/parse.cc: the lexer and the recursive-descent parser that turn
// an expression's text into a node tree, checking names, argument counts and
// types as they go. Binary operators are parsed by priority (the table
// below); everything else has one function per production. The first error
// stops the parse and becomes the one message compile() hands back.
#include <array>
#include <charconv>
#include <optional>

#include "dbase/expr/node.h"
#include "dbase/format/column.h"
#include "dos/ascii.h"

namespace dbase::expr {

namespace {

// Longer texts are refused outright: a key or filter text is at most 220
// characters, and positions must stay small numbers.
constexpr size_t kMaxSourceLen = 4096;

// How much of the text an error message quotes, and of a name or token.
constexpr size_t kQuoteLen = 240;
constexpr size_t kTokenQuoteLen = 24;

using dos::ascii_is_alpha;
using dos::ascii_is_digit;
bool is_name_char(char c) { return ascii_is_alpha(c) || ascii_is_digit(c) || c == '_'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `text` for a one-line message: control and non-ASCII bytes become "?",
// and long text is cut with "...".
std::string printable(std::string_view text, size_t most) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < most; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c);
  }
  if (text.size() > most) out += "...";
  return out;
}

std::string quoted(std::string_view text) { return '"' + printable(text, kTokenQuoteLen) + '"'; }

// ---- lexer

enum class Tok {
  End, Name, Number, String, Date, Logical,
  Not, And, Or,
  Plus, Minus, Star, Slash, Power,
  Eq, Ne, Lt, Gt, Le, Ge, Dollar,
  LParen, RParen, Comma, Arrow,
  Bad,  // a lexical error; `problem` says which
};

struct Token {
  Tok kind = Tok::End;
  int pos = 0;               // 0-based offset of its first character
  std::string_view source;   // the token as written
  std::string_view text;     // Name: the name; String: what lies between the quotes
  double number = 0;         // Number
  bool logical = false;      // Logical
  long date = 0;             // Date
  const char* problem = "";  // Bad
};

// Reads tokens one at a time; current() is the lookahead.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) { advance(); }

  const Token& current() const { return current_; }
  // Tokens read so far, not counting the end.
  int count() const { return count_; }

  void advance() {
    current_ = scan();
    if (current_.kind != Tok::End) ++count_;
  }

 private:
  Token make(Tok kind, size_t first, size_t end) {
    Token t;
    t.kind = kind;
    t.pos = static_cast<int>(first);
    t.source = text_.substr(first, end - first);
    at_ = end;
    return t;
  }

  Token bad(size_t first, size_t end, const char* problem) {
    Token t = make(Tok::Bad, first, end);
    t.problem = problem;
    return t;
  }

  char peek(size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  Token scan() {
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    const size_t first = at_;
    if (first >= text_.size()) return make(Tok::End, first, first);
    const char c = text_[first];
    if (ascii_is_alpha(c) || c == '_') return scan_name(first);
    if (ascii_is_digit(c) || (c == '.' && ascii_is_digit(peek(first + 1)))) return scan_number(first);
    switch (c) {
      case '.': return scan_dotted(first);
      case '"':
      case '\'': return scan_string(first, c);
      case '[': return scan_string(first, ']');
      case '{': return scan_date(first);
      case '+': return make(Tok::Plus, first, first + 1);
      case '-': return peek(first + 1) == '>' ? make(Tok::Arrow, first, first + 2) : make(Tok::Minus, first, first + 1);
      case '*': return peek(first + 1) == '*' ? make(Tok::Power, first, first + 2) : make(Tok::Star, first, first + 1);
      case '^': return make(Tok::Power, first, first + 1);
      case '/': return make(Tok::Slash, first, first + 1);
      case '=': return make(Tok::Eq, first, first + 1);
      case '#': return make(Tok::Ne, first, first + 1);
      case '$': return make(Tok::Dollar, first, first + 1);
      case '<':
        if (peek(first + 1) == '>') return make(Tok::Ne, first, first + 2);
        if (peek(first + 1) == '=') return make(Tok::Le, first, first + 2);
        return make(Tok::Lt, first, first + 1);
      case '>':
        if (peek(first + 1) == '=') return make(Tok::Ge, first, first + 2);
        return make(Tok::Gt, first, first + 1);
      case '(': return make(Tok::LParen, first, first + 1);
      case ')': return make(Tok::RParen, first, first + 1);
      case ',': return make(Tok::Comma, first, first + 1);
      default: return bad(first, first + 1, "unexpected character");
    }
  }

  Token scan_name(size_t first) {
    size_t end = first;
    while (end < text_.size() && is_name_char(text_[end])) ++end;
    Token t = make(Tok::Name, first, end);
    t.text = t.source;
    return t;
  }

  // 123, 12.5, .5 and 12. -- but in 12.AND. the point belongs to .AND.
  Token scan_number(size_t first) {
    size_t end = first;
    while (ascii_is_digit(peek(end))) ++end;
    size_t digits_end = end;
    if (peek(end) == '.' && !ascii_is_alpha(peek(end + 1))) {
      ++end;
      while (ascii_is_digit(peek(end))) ++end;
      digits_end = peek(end - 1) == '.' ? end - 1 : end;  // from_chars wants no bare trailing point
    }
    double value = 0;
    const auto [stop, ec] = std::from_chars(text_.data() + first, text_.data() + digits_end, value,
                                            std::chars_format::fixed);
    if (ec != std::errc{} || stop != text_.data() + digits_end) return bad(first, end, "number out of range");
    Token t = make(Tok::Number, first, end);
    t.number = value;
    return t;
  }

  // .T. .F. .Y. .N. .NOT. .AND. .OR., any case.
  Token scan_dotted(size_t first) {
    size_t end = first + 1;
    while (ascii_is_alpha(peek(end))) ++end;
    if (peek(end) != '.' || end == first + 1) return bad(first, first + 1, "unexpected character");
    const std::string_view word = text_.substr(first + 1, end - first - 1);
    ++end;
    struct Dotted { std::string_view word; Tok kind; bool logical; };
    static constexpr Dotted kWords[] = {
        {"T", Tok::Logical, true}, {"Y", Tok::Logical, true},  {"F", Tok::Logical, false},
        {"N", Tok::Logical, false}, {"NOT", Tok::Not, false}, {"AND", Tok::And, false},
        {"OR", Tok::Or, false},
    };
    for (const Dotted& d : kWords) {
      if (!dos::ascii_iequal(word, d.word)) continue;
      Token t = make(d.kind, first, end);
      t.logical = d.logical;
      return t;
    }
    return bad(first, end, "unknown operator");
  }

  // A delimiter cannot appear inside its own kind of quotes.
  Token scan_string(size_t first, char closing) {
    const size_t close = text_.find(closing, first + 1);
    if (close == std::string_view::npos) return bad(first, text_.size(), "unterminated string");
    Token t = make(Tok::String, first, close + 1);
    t.text = text_.substr(first + 1, close - first - 1);
    return t;
  }

  // {MM/DD/YY} or {MM/DD/YYYY}; {} and {  /  /  } are the blank date.
  Token scan_date(size_t first) {
    const size_t close = text_.find('}', first + 1);
    if (close == std::string_view::npos) return bad(first, text_.size(), "unterminated date");
    long jdn = 0;
    if (read_ctod(text_.substr(first + 1, close - first - 1), &jdn) == DateText::Invalid)
      return bad(first, close + 1, "invalid date");
    Token t = make(Tok::Date, first, close + 1);
    t.date = jdn;
    return t;
  }

  std::string_view text_;
  size_t at_ = 0;
  Token current_;
  int count_ = 0;
};

// ---- operator priorities

// ORDER BINOP: one row per BinOp, in its order. A binary operator is taken
// while its left priority exceeds the caller's limit, and its right operand
// is parsed with the right priority as the new limit; equal values make
// operators of one level group left to right.
struct Priority {
  int left;
  int right;
};
constexpr std::array<Priority, 14> kPriority = {{
    {5, 5}, {5, 5},                                  // + -
    {6, 6}, {6, 6},                                  // * /
    {7, 7},                                          // ** ^
    {4, 4}, {4, 4}, {4, 4}, {4, 4}, {4, 4}, {4, 4},  // = <> < > <= >=
    {4, 4},                                          // $
    {2, 2},                                          // .AND.
    {1, 1},                                          // .OR.
}};
static_assert(kPriority.size() == static_cast<size_t>(BinOp::Or) + 1, "ORDER BINOP");
constexpr int kNotPriority = 3;    // .NOT. binds looser than comparisons, tighter than .AND.
constexpr int kUnaryPriority = 8;  // unary + and - bind tightest of all

std::optional<BinOp> binop_of(Tok kind) {
  switch (kind) {
    case Tok::Plus: return BinOp::Add;
    case Tok::Minus: return BinOp::Sub;
    case Tok::Star: return BinOp::Mul;
    case Tok::Slash: return BinOp::Div;
    case Tok::Power: return BinOp::Pow;
    case Tok::Eq: return BinOp::Eq;
    case Tok::Ne: return BinOp::Ne;
    case Tok::Lt: return BinOp::Lt;
    case Tok::Gt: return BinOp::Gt;
    case Tok::Le: return BinOp::Le;
    case Tok::Ge: return BinOp::Ge;
    case Tok::Dollar: return BinOp::Contains;
    case Tok::And: return BinOp::And;
    case Tok::Or: return BinOp::Or;
    default: return std::nullopt;
  }
}

// ---- parser

class Parser {
 public:
  Parser(std::string_view text, std::span<const ColumnLayout> columns)
      : text_(text), lex_(text.substr(0, kMaxSourceLen)), columns_(columns) {}

  // whole -> expression END
  NodePtr parse() {
    if (text_.size() > kMaxSourceLen)
      return fail(static_cast<int>(kMaxSourceLen), "expression longer than " + std::to_string(kMaxSourceLen) + " characters");
    const bool starts_with_name = lex_.current().kind == Tok::Name;
    NodePtr root = expression(0);
    if (!root) return nullptr;
    if (lex_.current().kind != Tok::End) return unexpected(lex_.current());
    bare_ = starts_with_name && lex_.count() == 1;  // a lone name can only be a column
    return root;
  }

  bool bare() const { return bare_; }

  std::string message() const {
    return failure_.message + " at position " + std::to_string(failure_.pos + 1) + " in \"" +
           printable(text_, kQuoteLen) + "\"";
  }

 private:
  NodePtr fail(int pos, std::string message) {
    if (!failed_) {
      failed_ = true;
      failure_.message = std::move(message);
      failure_.pos = pos;
    }
    return nullptr;
  }

  NodePtr unexpected(const Token& t) {
    switch (t.kind) {
      case Tok::End: return fail(t.pos, "unexpected end of expression");
      case Tok::Bad: return fail(t.pos, std::string(t.problem) + " " + quoted(t.source));
      default: return fail(t.pos, "unexpected " + quoted(t.source));
    }
  }

  // Every built node passes here: it keeps lengths and depth bounded, and
  // replaces a constant subtree by its value.
  NodePtr finish(NodePtr node, int pos) {
    if (node->type() == ValueType::Character && node->length() > kMaxTextLen)
      return fail(pos, "character value longer than " + std::to_string(kMaxTextLen) + " characters");
    if (node->height() > kMaxDepth) return fail(pos, "expression nested too deeply");
    if (node->constant() && node->height() > 1) return make_constant(evaluate_constant(*node), node->length());
    return node;
  }

  // expression -> (simple | unop expression) { binop expression }
  // taking only binary operators whose left priority exceeds `limit`.
  NodePtr expression(int limit) {
    if (depth_ >= kMaxDepth) return fail(lex_.current().pos, "expression nested too deeply");
    ++depth_;
    NodePtr left = operand();
    while (left) {
      const Token op = lex_.current();
      const std::optional<BinOp> bin = binop_of(op.kind);
      if (!bin || kPriority[static_cast<size_t>(*bin)].left <= limit) break;
      lex_.advance();
      NodePtr right = expression(kPriority[static_cast<size_t>(*bin)].right);
      left = right ? binary(op, *bin, std::move(left), std::move(right)) : nullptr;
    }
    --depth_;
    return left;
  }

  // operand -> unop expression | simple
  // unop -> '+' | '-' | .NOT.
  NodePtr operand() {
    const Token op = lex_.current();
    if (op.kind != Tok::Plus && op.kind != Tok::Minus && op.kind != Tok::Not) return simple();
    lex_.advance();
    NodePtr arg = expression(op.kind == Tok::Not ? kNotPriority : kUnaryPriority);
    if (!arg) return nullptr;
    const ValueType type = arg->type();
    NodePtr node;
    if (op.kind == Tok::Not) {
      node = make_not(std::move(arg));
    } else if (op.kind == Tok::Minus) {
      node = make_negate(std::move(arg));
    } else if (type == ValueType::Numeric) {
      node = std::move(arg);  // unary + changes nothing, but only numbers take it
    }
    if (!node)
      return fail(op.pos, "type mismatch: " + std::string(op.source) + " " + std::string(type_name(type)));
    return finish(std::move(node), op.pos);
  }

  NodePtr binary(const Token& op, BinOp bin, NodePtr left, NodePtr right) {
    const ValueType lt = left->type(), rt = right->type();
    NodePtr node = make_binary(bin, std::move(left), std::move(right));
    if (!node)
      return fail(op.pos, "type mismatch: " + std::string(type_name(lt)) + " " + std::string(op.source) +
                              " " + std::string(type_name(rt)));
    return finish(std::move(node), op.pos);
  }

  // simple -> NUMBER | STRING | DATE | LOGICAL | '(' expression ')' | name
  NodePtr simple() {
    const Token t = lex_.current();
    Value v;
    switch (t.kind) {
      case Tok::Number:
        v.type = ValueType::Numeric;
        v.number = t.number;
        break;
      case Tok::String:
        v.type = ValueType::Character;
        v.text = t.text;
        break;
      case Tok::Date:
        v.type = ValueType::Date;
        v.date = t.date;
        break;
      case Tok::Logical:
        v.type = ValueType::Logical;
        v.logical = t.logical;
        break;
      case Tok::LParen: return parenthesized();
      case Tok::Name: return name();
      default: return unexpected(t);
    }
    lex_.advance();
    return finish(make_constant(v, static_cast<int>(v.text.size())), t.pos);
  }

  NodePtr parenthesized() {
    const Token open = lex_.current();
    lex_.advance();
    NodePtr inner = expression(0);
    if (!inner) return nullptr;
    if (!expect_close(open)) return nullptr;
    return inner;
  }

  // After the contents of a parenthesis that `open` began.
  bool expect_close(const Token& open) {
    const Token& t = lex_.current();
    if (t.kind == Tok::RParen) {
      lex_.advance();
      return true;
    }
    if (t.kind == Tok::End) fail(open.pos, "unclosed \"(\"");
    else if (t.kind == Tok::Bad) unexpected(t);
    else fail(t.pos, "expected \")\" instead of " + quoted(t.source));
    return false;
  }

  // name -> NAME '(' [ expression { ',' expression } ] ')'
  //       | [ NAME '->' ] NAME
  // The alias of ALIAS->FIELD is not checked: an expression sees only its
  // own table, so the field is looked up there.
  NodePtr name() {
    Token t = lex_.current();
    lex_.advance();
    if (lex_.current().kind == Tok::LParen) return call(t);
    if (lex_.current().kind == Tok::Arrow) {
      lex_.advance();
      if (lex_.current().kind != Tok::Name) return unexpected(lex_.current());
      t = lex_.current();
      lex_.advance();
    }
    return column(t);
  }

  NodePtr column(const Token& t) {
    for (const ColumnLayout& c : columns_) {
      if (!dos::ascii_iequal(c.name, t.text)) continue;
      if (c.type == 'M') return fail(t.pos, "memo column " + quoted(t.text) + " cannot be used in an expression");
      if (!is_column_type(c.type))
        return fail(t.pos, "column " + quoted(t.text) + " has a type expressions cannot use");
      if (c.len < 0 || c.offset < 0) return fail(t.pos, "column " + quoted(t.text) + " has a bad layout");
      return finish(make_column(c), t.pos);
    }
    return fail(t.pos, "unknown column " + quoted(t.text));
  }

  NodePtr call(const Token& name) {
    const Function* f = find_function(name.text);
    if (f == nullptr) return fail(name.pos, "unknown function " + quoted(name.text));
    const Token open = lex_.current();
    lex_.advance();
    std::vector<Arg> args;
    if (lex_.current().kind != Tok::RParen) {
      for (;;) {
        const int pos = lex_.current().pos;
        if (static_cast<int>(args.size()) == f->max_args) return fail(pos, arity(*f));
        NodePtr arg = expression(0);
        if (!arg) return nullptr;
        args.push_back({std::move(arg), pos});
        if (lex_.current().kind != Tok::Comma) break;
        lex_.advance();
      }
    }
    if (!expect_close(open)) return nullptr;
    if (static_cast<int>(args.size()) < f->min_args) return fail(name.pos, arity(*f));
    Failure why;
    NodePtr node = f->build(args, &why);
    if (!node) return fail(why.pos, why.message);
    return finish(std::move(node), name.pos);
  }

  static std::string arity(const Function& f) {
    std::string s(f.name);
    if (f.max_args == 0) return s + " takes no arguments";
    s += " takes " + std::to_string(f.min_args);
    if (f.max_args > f.min_args) s += (f.max_args == f.min_args + 1 ? " or " : " to ") + std::to_string(f.max_args);
    return s + (f.max_args == 1 ? " argument" : " arguments");
  }

  std::string_view text_;
  Lexer lex_;
  std::span<const ColumnLayout> columns_;
  Failure failure_;
  bool failed_ = false;
  bool bare_ = false;
  int depth_ = 0;  // nesting of expression()
};

}  // namespace

}  // namespace dbase::expr

namespace dbase {

std::unique_ptr<Expression> Expression::compile(std::string_view text,
                                                std::span<const ColumnLayout> columns,
                                                std::string* error) {
  try {
    expr::Parser parser(text, columns);
    expr::NodePtr root = parser.parse();
    if (!root) {
      if (error != nullptr) *error = parser.message();
      return nullptr;
    }
    return expr::make_expression(std::move(root), parser.bare());
  } catch (const std::exception&) {  // only allocation can fail here
    if (error != nullptr) *error = "out of memory compiling a dBASE expression";
    return nullptr;
  }
}

}  // namespace dbase
