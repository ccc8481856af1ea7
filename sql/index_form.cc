// sql/index_form.cc: tag expressions read into SQL index forms (see
// index_form.h). A small reader of its own: the keys zemta and other
// programs give tags are short, and only the forms SQL can hold matter here;
// whatever else it meets is an expression without an SQL form.
#include "sql/index_form.h"

#include <cctype>
#include <optional>

namespace sql {

namespace {

// One piece of a character value: an SQL expression of a fixed width, or a
// constant (which keys nothing).
struct Piece {
  std::string sql;
  // Characters the piece takes in the key: a field's length, a constant's length, 8 for DTOS. LEFT
  // and SUBSTR check their bounds against it, then set it to the count they keep.
  int width = 0;
  bool constant = false;
  std::string text;  // a constant's text
};

// A value of the expression: character values as their pieces, the others
// as one SQL expression.
struct Sx {
  char type = 'C';  // C N D L
  std::vector<Piece> pieces;
  std::string sql;
  // STR compares this with the decimals it is asked for to decide whether the number needs
  // rounding.
  int dec = 0;  // decimals of a number, as far as known
};

// A recursive descent reader: sum() calls product(), which calls primary(), which returns to sum()
// for parentheses and function arguments. All of them advance the shared at_, and an empty
// optional passes a failure up to whole(). The text and the columns are not copied, so both must
// outlive the reader.
class Reader {
 public:
  Reader(std::string_view text, const std::vector<Column>& columns) : s_(text), columns_(columns) {}

  std::optional<Sx> whole() {
    std::optional<Sx> v = sum();
    skip_blanks();
    // A value followed by anything but blanks is refused: in "NAME CITY" the reader stops after
    // NAME, and the rest is reported.
    if (v && at_ < s_.size()) return fail("\"" + std::string(s_.substr(at_)) + "\" cannot be read");
    return v;
  }
  const std::string& why() const { return why_; }

 private:
  std::nullopt_t fail(std::string why) {
    // The first reason stays, since callers further up may fail again on the way out and would
    // hide it.
    if (why_.empty()) why_ = std::move(why);
    return std::nullopt;
  }
  void skip_blanks() {
    while (at_ < s_.size() && s_[at_] == ' ') ++at_;
  }
  bool take(char c) {
    // Blanks are passed even when the character is not there, so after a failed take() at_ stands
    // on the next piece of text.
    skip_blanks();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  std::optional<Sx> sum() {
    std::optional<Sx> left = product();
    while (left) {
      char op = 0;
      if (take('+')) op = '+';
      else if (take('-')) op = '-';
      else break;
      std::optional<Sx> right = product();
      if (!right) return std::nullopt;
      // Texts join by appending the right side's pieces in order, which keeps the key's order:
      // NAME+"-"+CITY gives three pieces, the middle one constant. A minus between texts, or a
      // text with a number, ends in the failure below.
      if (left->type == 'C' && right->type == 'C' && op == '+') {
        for (Piece& p : right->pieces) left->pieces.push_back(std::move(p));
      } else if (left->type == 'N' && right->type == 'N') {
        // The parentheses keep the left-to-right grouping in SQL: A-B-C becomes (("A" - "B") -
        // "C").
        left->sql = "(" + left->sql + " " + op + " " + right->sql + ")";
        left->dec = std::max(left->dec, right->dec);
      } else {
        return fail(std::string("'") + op + "' of these values has no SQL form");
      }
    }
    return left;
  }

  std::optional<Sx> product() {
    std::optional<Sx> left = primary();
    while (left) {
      char op = 0;
      if (take('*')) op = '*';
      else if (take('/')) op = '/';
      else break;
      std::optional<Sx> right = primary();
      if (!right) return std::nullopt;
      if (left->type != 'N' || right->type != 'N') return fail(std::string("'") + op + "' of these values has no SQL form");
      if (op == '/') return fail("'/' has no SQL form of the same value");  // integer division in SQL
      left->sql = "(" + left->sql + " * " + right->sql + ")";
      // Decimals add up in a product, while a sum takes the larger count: 1.25*0.5 may need 2 + 1
      // = 3.
      left->dec += right->dec;
    }
    return left;
  }

  std::optional<long> integer_argument() {
    std::optional<Sx> v = sum();
    if (!v) return std::nullopt;
    // The argument is read as a full expression, but only bare digits pass. 5 and (5) do; 2+3 does
    // not, because its SQL is already "(2 + 3)", nor does 5.0 with its point.
    if (v->type != 'N' || v->sql.empty() || v->sql.find_first_not_of("0123456789") != std::string::npos) {
      fail("a width that is no constant has no SQL form");
      return std::nullopt;
    }
    return std::stol(v->sql);
  }

  std::optional<Sx> primary() {
    skip_blanks();
    if (at_ >= s_.size()) return fail("the expression ends early");
    const char c = s_[at_];
    if (c == '(') {
      ++at_;
      // The inner value is returned unchanged. Sums and products bring their own parentheses, so
      // none are added here.
      std::optional<Sx> v = sum();
      if (v && !take(')')) return fail("a parenthesis is not closed");
      return v;
    }
    if (c == '"' || c == '\'' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const size_t end = s_.find(close, at_ + 1);
      if (end == std::string_view::npos) return fail("a string is not closed");
      Sx v;
      // The text runs to the first closing mark, with no escapes. For "AB" at position 0 the
      // closing quote is at 3, so the width is 3 - 0 - 1 = 2.
      v.pieces.push_back({"", static_cast<int>(end - at_ - 1), true, std::string(s_.substr(at_ + 1, end - at_ - 1))});
      at_ = end + 1;
      return v;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      const size_t from = at_;
      while (at_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[at_])) || s_[at_] == '.')) ++at_;
      Sx v;
      v.type = 'N';
      v.sql = std::string(s_.substr(from, at_ - from));
      if (v.sql == ".") return fail("'.' cannot be read");
      // Counts the digits after the point: "12.50" has 5 characters and its point at 2, so 5 - 2 -
      // 1 = 2 decimals.
      if (const size_t dot = v.sql.find('.'); dot != std::string::npos) v.dec = static_cast<int>(v.sql.size() - dot - 1);
      return v;
    }
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_') {
      return fail("\"" + std::string(s_.substr(at_)) + "\" cannot be read");
    }
    const size_t from = at_;
    while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '_')) ++at_;
    const std::string name = ascii_upper(s_.substr(from, at_ - from));
    // An opening parenthesis makes the name a function, even when a field is called the same. The
    // failed take() has also skipped blanks, so the alias test below finds "->" in "A ->FIELD"
    // too.
    if (take('(')) return call(name);
    // An alias (A->FIELD) names another table.
    if (s_.substr(at_).starts_with("->")) return fail("a field of another table has no SQL form");
    for (const Column& col : columns_) {
      if (ascii_upper(col.name) != name) continue;
      Sx v;
      // F and N are both numbers to the operators and to STR, so one letter serves for both.
      v.type = col.type == 'F' ? 'N' : col.type;
      if (v.type == 'M') return fail("a memo field keys nothing");
      if (v.type == 'C') v.pieces.push_back({quoted(col.name), col.len, false, ""});
      else v.sql = quoted(col.name);
      v.dec = col.dec;
      return v;
    }
    return fail("no field " + name);
  }

  // dBASE takes a function's name by its first four letters and more.
  static bool names(const std::string& written, const char* full) {
    const std::string f = full;
    if (written == f) return true;
    // SUBS matches SUBSTR and SUB does not. STR has only three letters, so it has to be written in
    // full.
    return written.size() >= 4 && written.size() <= f.size() && f.compare(0, written.size(), written) == 0;
  }

  // Entered with at_ just past the opening parenthesis; each branch reads its own arguments and
  // the closing one. A name that no branch knows falls through to the failure at the end.
  std::optional<Sx> call(const std::string& name) {
    if (names(name, "UPPER") || names(name, "LOWER")) {
      const bool up = names(name, "UPPER");
      std::optional<Sx> v = sum();
      if (!v || !take(')')) return v ? fail(name + "( is not closed") : std::nullopt;
      if (v->type != 'C') return fail(name + "() of a value that is no text");
      // The case change goes to each piece separately, so UPPER(NAME+CITY) still gives two index
      // parts, upper("NAME") and upper("CITY").
      for (Piece& p : v->pieces) {
        if (p.constant) {
          for (char& ch : p.text)
            ch = static_cast<char>(up ? std::toupper(static_cast<unsigned char>(ch)) : std::tolower(static_cast<unsigned char>(ch)));
        } else {
          p.sql = std::string(up ? "upper(" : "lower(") + p.sql + ")";
        }
      }
      return v;
    }
    if (names(name, "LEFT") || names(name, "SUBSTR")) {
      const bool left = names(name, "LEFT");
      std::optional<Sx> v = sum();
      if (!v) return std::nullopt;
      if (v->type != 'C') return fail(name + "() of a value that is no text");
      // A count of -1 stands for "to the end of the text", as in SUBSTR(NAME,3), which names no
      // count.
      long start = 1, count = -1;
      if (!take(',')) return fail(name + "() needs its numbers");
      std::optional<long> a = integer_argument();
      if (!a) return std::nullopt;
      if (left) count = *a;
      else start = *a;
      if (!left && take(',')) {
        std::optional<long> b = integer_argument();
        if (!b) return std::nullopt;
        count = *b;
      }
      if (!take(')')) return fail(name + "( is not closed");
      // A cut across several pieces could begin in one field and end in the next, which one
      // substr() on one column cannot express.
      if (v->pieces.size() != 1) return fail(name + "() of a concatenation has no SQL form");
      Piece& p = v->pieces.front();
      if (start < 1 || start > p.width) return fail(name + "() outside its text");
      // The count is cut to what the text holds: with width 10, start 8 and count 5, the end would
      // be 12, so 10 - 8 + 1 = 3 characters remain.
      if (count < 0 || start + count - 1 > p.width) count = p.width - start + 1;
      // Positions count from 1 in dBASE and in SQL's substr, but from 0 in std::string.
      if (p.constant) p.text = p.text.substr(start - 1, count);
      else p.sql = "substr(" + p.sql + ", " + std::to_string(start) + ", " + std::to_string(count) + ")";
      p.width = static_cast<int>(count);
      return v;
    }
    if (names(name, "DTOS")) {
      std::optional<Sx> v = sum();
      if (!v || !take(')')) return v ? fail("DTOS( is not closed") : std::nullopt;
      if (v->type != 'D') return fail("DTOS() of a value that is no date");
      Sx out;
      // The date's own expression becomes a text piece, so that it can stand in a concatenation
      // with other texts.
      out.pieces.push_back({v->sql, 8, false, ""});
      return out;
    }
    if (names(name, "STR")) {
      std::optional<Sx> v = sum();
      if (!v) return std::nullopt;
      if (v->type != 'N') return fail("STR() of a value that is no number");
      // STR without its numbers means length 10 and no decimals, so STR(X) of a field with two
      // decimals is rounded to whole numbers.
      long len = 10, dec = 0;
      if (take(',')) {
        std::optional<long> a = integer_argument();
        if (!a) return std::nullopt;
        len = *a;
        if (take(',')) {
          std::optional<long> b = integer_argument();
          if (!b) return std::nullopt;
          dec = *b;
        }
      }
      if (!take(')')) return fail("STR( is not closed");
      Sx out;
      std::string sql = v->sql;
      // Rounding is added only when decimals are lost: for a field with two, STR(X,8,1) gives
      // round("X", 1), while STR(X,8,2) keeps the plain column.
      if (dec < v->dec) sql = "round(" + sql + ", " + std::to_string(dec) + ")";
      out.pieces.push_back({sql, static_cast<int>(len), false, ""});
      return out;
    }
    return fail(name + "() has no SQL form");
  }

  std::string_view s_;
  const std::vector<Column>& columns_;
  size_t at_ = 0;
  std::string why_;
};

// Takes out blanks wherever they stand, so ".not. deleted( )" compares equal to ".NOT.DELETED()".
std::string squeezed_upper(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool not_deleted_filter(std::string_view filter) {
  const std::string f = squeezed_upper(filter);
  // The whole filter has to match; one that adds a further condition to .NOT.DELETED() is not
  // accepted.
  return f == ".NOT.DELETED()" || f == "!DELETED()" || f == ".NOT.DELE()";
}

bool index_form(const std::string& expression, const std::string& filter, const std::vector<Column>& columns,
                Dialect dialect, bool deleted_column, IndexForm* form, std::string* why) {
  // Emptied first, so that a form used for an earlier tag leaves nothing behind.
  form->parts.clear();
  form->where.clear();
  if (!squeezed_upper(filter).empty()) {
    if (!not_deleted_filter(filter)) {
      *why = "its filter " + filter + " has no SQL form";
      return false;
    }
    // Without the column the copy holds no deleted records, so the index needs no condition.
    if (deleted_column) form->where = std::string("NOT ") + quoted(kDeletedColumn);
  }
  // The forms are the same in both dialects: upper, lower, substr and
  // round are SQLite's and PostgreSQL's alike (and immutable there, as an
  // index asks); only how an index statement holds them differs
  // (sql/schema.cc).
  (void)dialect;
  Reader reader(expression, columns);
  std::optional<Sx> v = reader.whole();
  if (!v) {
    *why = reader.why();
    return false;
  }
  // A number, date or logical is a single expression and makes a single index part.
  if (v->type != 'C') {
    form->parts.push_back(v->sql);
    return true;
  }
  for (const Piece& p : v->pieces)
    if (!p.constant) form->parts.push_back(p.sql);
  if (form->parts.empty()) {
    *why = "a constant keys nothing";
    return false;
  }
  return true;
}

int single_field(const std::string& expression, const std::vector<Column>& columns) {
  // Only a bare name can match: " name " finds the column NAME, while UPPER(NAME) gives -1.
  const std::string e = squeezed_upper(expression);
  for (size_t i = 0; i < columns.size(); ++i)
    if (ascii_upper(columns[i].name) == e) return static_cast<int>(i);
  return -1;
}

}  // namespace sql
