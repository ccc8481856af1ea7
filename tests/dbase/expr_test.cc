// tests/dbase/expr_test.cc: protects the dBASE expression compiler and
// evaluator: the result type and fixed length of every key expression, the
// exact values dBASE gives (STR's decimal rounding above all), the operator
// rules, how columns are read from record bytes, the calendar, and that any
// text either compiles or fails with a message that names its position.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "dbase/expr/expr.h"
#include "dbase/format/column.h"

namespace {

using dbase::ColumnLayout;
using dbase::Expression;
using dbase::RecordView;
using dbase::Value;
using dbase::ValueType;

// The test table: deletion flag, then the columns in this order.
const std::vector<ColumnLayout> kColumns = {
    {"CUST_ID", 'C', 6, 0, 1},  {"NAME", 'C', 12, 0, 7}, {"BORN", 'D', 8, 0, 19},
    {"BAL", 'N', 10, 2, 27},    {"OK", 'L', 1, 0, 37},   {"N5", 'N', 5, 0, 38},
    {"K", 'C', 6, 0, 43},       {"NOTES", 'M', 10, 0, 49}, {"RATE", 'F', 8, 3, 59},
};
// The deletion flag takes byte 0 and RATE, the last column, starts at 59 and is 8 wide, so 59 + 8
// = 67. A column added to kColumns must raise this too.
constexpr size_t kRecordLen = 67;

// Field texts as a record holds them before padding; numbers are
// right-aligned, everything else left-aligned.
struct Row {
  // A blank flag marks a live record; '*' marks a deleted one. The defaults form a complete row,
  // so a test sets only the fields it cares about.
  char flag = ' ';
  // These members follow the column order of kColumns, and make_record() depends on the same order
  // when it pairs texts with layouts.
  std::string cust_id = "AB", name = "smith", born = "20010203", bal = "-12.50", ok = "T",
              n5 = "42", k = "K1", notes = "", rate = "2.500";
};

std::string make_record(const Row& row) {
  // Starting from blanks means padding needs no code of its own: whatever a field text does not
  // cover stays blank, and an empty text leaves the whole field blank.
  std::string rec(kRecordLen, ' ');
  rec[0] = row.flag;
  // The loop below indexes this array and kColumns with the same i, so the order and the number of
  // entries must match. A new column without an entry here would read past the array.
  const std::string* texts[] = {&row.cust_id, &row.name, &row.born, &row.bal, &row.ok,
                                &row.n5,      &row.k,    &row.notes, &row.rate};
  for (size_t i = 0; i < kColumns.size(); ++i) {
    const ColumnLayout& c = kColumns[i];
    // Cutting the text to the column width keeps an overlong text out of the next column and keeps
    // the subtraction in the right-alignment below from going under zero.
    std::string t = texts[i]->substr(0, c.len);
    const bool numeric = dbase::is_numeric_type(c.type);
    // BAL "-12.50" has 6 characters in a 10-wide column at 27, so it starts at 27 + 4 = 31; NAME
    // "smith" starts at its offset, 7.
    const size_t at = c.offset + (numeric ? c.len - t.size() : 0);
    // As many bytes are replaced as are inserted, so the record keeps its length and later offsets
    // stay valid.
    rec.replace(at, t.size(), t);
  }
  return rec;
}

// A value as one string, so that tables can state any type: characters as
// they are, numbers in shortest form, dates as YYYYMMDD (blanks for the
// blank date), logicals as .T./.F.
std::string show(const Value& v) {
  // Each enumerator returns from its own case. The "?" after the switch is reached only by a type
  // value outside these four, and then matches no expected text.
  switch (v.type) {
    case ValueType::Character: return v.text;
    case ValueType::Numeric: {
      char buf[64];
      // Without a precision, to_chars writes the shortest digits that read back as the same
      // double, so 0.5 gives "0.5". It adds no terminating zero, hence the string built from the
      // pointer range.
      auto r = std::to_chars(buf, buf + sizeof buf, v.number);
      return std::string(buf, r.ptr);
    }
    case ValueType::Date: {
      int y, m, d;
      // Day number 0 is the blank date and shows as eight blanks. Any other number outside the
      // calendar gets its own text, so that a wrong day number cannot pass for a blank date.
      if (!dbase::calendar_date(v.date, &y, &m, &d)) return v.date == 0 ? "        " : "bad jdn";
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
      return buf;
    }
    case ValueType::Logical: return v.logical ? ".T." : ".F.";
  }
  return "?";
}

// One table row: the expression text, the expected type as the character code of its ValueType,
// the expected length() and the value as show() prints it. For numbers the length is the fixed 12,
// not the length of the printed text.
struct Case {
  const char* text;
  char type;
  int length;
  const char* value;
};

// Compiles and evaluates each case against `row` (record number `recno`).
void check_cases(const std::vector<Case>& cases, const Row& row = Row(), long recno = 1) {
  // The record is built once because all the cases in a table read the same row; it has to outlive
  // the views made from its bytes in the loop.
  const std::string rec = make_record(row);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto e = Expression::compile(c.text, kColumns, &error);
    // A failed compile leaves no expression to query, so this ends the table and skips the cases
    // after it. The EXPECT checks below let the remaining cases run.
    ASSERT_NE(e, nullptr) << error;
    EXPECT_EQ(static_cast<char>(e->type()), c.type);
    // The length is known from compilation alone, before any record is read. That is what lets an
    // index fix its key size, and the value check below then shows that the bytes are padded to
    // it.
    EXPECT_EQ(e->length(), c.length);
    const Value v = e->evaluate(RecordView{{rec.data(), rec.size()}, recno});
    // The type promised at compile time must be the type the evaluated value carries, or a caller
    // would read the wrong member of Value.
    EXPECT_EQ(v.type, e->type());
    EXPECT_EQ(show(v), c.value);
  }
}

// ---- result lengths: every length below was seen in files dBASE-compatible
// writers produce, so a wrong one means an unreadable or mismatched tag.

TEST(ExprLength, KeyLengthsOfCharacterExpressions) {
  check_cases({
      {"NAME", 'C', 12, "smith       "},
      {"UPPER(NAME)", 'C', 12, "SMITH       "},
      {"LOWER(NAME)", 'C', 12, "smith       "},
      {"TRIM(NAME)", 'C', 12, "smith       "},
      {"RTRIM(NAME)", 'C', 12, "smith       "},
      {"LTRIM(NAME)", 'C', 12, "smith       "},
      {"CUST_ID+NAME", 'C', 18, "AB    smith       "},
      {"CUST_ID-NAME", 'C', 18, "ABsmith           "},
      {"CUST_ID-\"X\"-NAME", 'C', 19, "ABXsmith           "},
      {"LEFT(NAME,3)", 'C', 3, "smi"},
      {"RIGHT(NAME,3)", 'C', 3, "   "},
      {"SUBSTR(NAME,2,3)", 'C', 3, "mit"},
      {"DTOS(BORN)", 'C', 8, "20010203"},
      {"DTOC(BORN)", 'C', 8, "02/03/01"},
      {"STR(BAL)", 'C', 10, "       -13"},
      {"STR(BAL,10,2)", 'C', 10, "    -12.50"},
      {"STR(BAL,6,1)", 'C', 6, " -12.5"},
      {"STR(RECNO(),5)", 'C', 5, "    1"},
      {"UPPER(CUST_ID)+DTOS(BORN)", 'C', 14, "AB    20010203"},
      {"STR(N5,5)+K", 'C', 11, "   42K1    "},
      {"IIF(BAL>0,\"POS\",\"NEG\")", 'C', 3, "NEG"},
      {"TRIM(NAME)+CUST_ID", 'C', 18, "smithAB           "},
      // Lengths fixed by the arguments, not by the data.
      {"SUBSTR(NAME,4)", 'C', 9, "th       "},
      {"SUBSTR(NAME,11,5)", 'C', 5, "     "},
      {"LEFT(NAME,20)", 'C', 20, "smith               "},
      {"RIGHT(CUST_ID,8)", 'C', 8, "AB      "},
      {"IIF(OK,\"A\",NAME)", 'C', 12, "A           "},
      {"\"AB\"", 'C', 2, "AB"},
      {"\"\"", 'C', 0, ""},
  });
}

// The length depends on the type, not on the column: BAL is 10 wide and RATE 8, yet both give 12.
// Record number 7 is passed so that RECNO() has a value different from the default, and VAL(K)
// gives 0 because "K1" does not start with a number.
TEST(ExprLength, NonCharacterTypesHaveFixedLengths) {
  check_cases({
      {"BAL", 'N', 12, "-12.5"},
      {"RATE", 'N', 12, "2.5"},
      {"BORN", 'D', 8, "20010203"},
      {"OK", 'L', 1, ".T."},
      {"RECNO()", 'N', 12, "7"},
      {"VAL(K)", 'N', 12, "0"},
  }, Row(), 7);
}

// ---- the worked examples of keys and filters

TEST(ExprExamples, KeysAndFiltersOfTheFormatSheet) {
  check_cases({
      {"CUST_ID", 'C', 6, "AB    "},
      {"UPPER(NAME)", 'C', 12, "SMITH       "},
      {"CUST_ID+NAME", 'C', 18, "AB    smith       "},
      {"CUST_ID-NAME", 'C', 18, "ABsmith           "},
      {"UPPER(TRIM(NAME))-CUST_ID", 'C', 18, "SMITHAB           "},
      {"CUST_ID+DTOS(BORN)", 'C', 14, "AB    20010203"},
      {"LEFT(NAME,3)", 'C', 3, "smi"},
      {"STR(BAL,10,2)+CUST_ID", 'C', 16, "    -12.50AB    "},
      {"BAL", 'N', 12, "-12.5"},
      {"BORN", 'D', 8, "20010203"},
      {".NOT.DELETED()", 'L', 1, ".T."},
      {".NOT. DELETED()", 'L', 1, ".T."},
      {"BAL<0 .AND. OK", 'L', 1, ".T."},
  });
  // Only OK changes here. BAL<0 still holds, so the .F. result shows that the right operand of
  // .AND. counts.
  Row not_ok;
  not_ok.ok = "F";
  check_cases({{"BAL<0 .AND. OK", 'L', 1, ".F."}}, not_ok);
}

// The key texts of the catalogue tables, with and without blanks.
TEST(ExprExamples, CatalogueKeys) {
  const std::vector<ColumnLayout> cols = {
      {"DNAME", 'C', 8, 0, 1}, {"INAME", 'C', 12, 0, 9}, {"PRIOR", 'N', 5, 0, 21}};
  // One flag byte, then 8, 12 and 5 bytes, to match the offsets 1, 9 and 21 above; each text must
  // keep its padding or the later columns shift.
  const std::string rec = std::string(" ") + "RATES   " + "BY_NAME     " + "    2";
  // The three spellings differ in blanks and letter case only, and must give the same length and
  // the same bytes.
  for (const char* text : {"DNAME+STR(PRIOR,5,0)", "DNAME+STR(PRIOR, 5, 0)", "dname + str( prior , 5 , 0 )"}) {
    SCOPED_TRACE(text);
    std::string error;
    auto e = Expression::compile(text, cols, &error);
    ASSERT_NE(e, nullptr) << error;
    // DNAME gives its full 8 bytes and STR the 5 it was asked for, 13 together. The blanks after
    // RATES stay in the key, which keeps PRIOR at a fixed place in it.
    EXPECT_EQ(e->length(), 13);
    EXPECT_EQ(e->evaluate({{rec.data(), rec.size()}, 1}).text, "RATES       2");
  }
}

// ---- STR: dBASE rounds the decimal value, halves away from zero, then gives
// up decimals, then prints asterisks.

TEST(ExprStr, DecimalRoundingAndOverflow) {
  // The double nearest 1.005 lies slightly below it, so rounding the binary value would give 1.00;
  // the expected 1.01 needs the decimal digits. With 123.456, two decimals need 6 characters:
  // width 5 falls back to "123.5", width 4 to " 123". 12345.678 needs 5 even without decimals, so
  // width 4 gives asterisks. A result that rounds to zero loses its minus sign.
  check_cases({
      {"STR(1.005,6,2)", 'C', 6, "  1.01"},
      {"STR(2.5)", 'C', 10, "         3"},
      {"STR(-2.5)", 'C', 10, "        -3"},
      {"STR(-0.4)", 'C', 10, "         0"},
      {"STR(-0.004,6,2)", 'C', 6, "  0.00"},
      {"STR(123.456,5,2)", 'C', 5, "123.5"},
      {"STR(123.456,4,2)", 'C', 4, " 123"},
      {"STR(12345.678,4)", 'C', 4, "****"},
      {"STR(99999999999)", 'C', 10, "**********"},
      {"STR(9999999999)", 'C', 10, "9999999999"},
      {"STR(-12.5,10,2)", 'C', 10, "    -12.50"},
      {"STR(-12.5,6,1)", 'C', 6, " -12.5"},
      {"STR(-12.5,3)", 'C', 3, "-13"},
      {"STR(RECNO(),5)", 'C', 5, "    1"},
      // The sign counts against the width.
      {"STR(-999.5,4)", 'C', 4, "****"},
      {"STR(-99.5,4)", 'C', 4, "-100"},
      // A carry can lengthen the integer part, so decimals go one by one.
      {"STR(9.96,3,1)", 'C', 3, " 10"},
      {"STR(99.96,4,2)", 'C', 4, " 100"},
      {"STR(0.5,3,2)", 'C', 3, "0.5"},
      {"STR(.05,4,1)", 'C', 4, " 0.1"},
      // Each shorter form is rounded from the value, not from the longer form.
      {"STR(1.2449,4,3)", 'C', 4, "1.24"},
      {"STR(1234567.125,20,18)", 'C', 20, "1234567.125000000000"},
      {"STR(0.1+0.2,20,18)", 'C', 20, "0.300000000000000040"},
      {"STR(1/0)", 'C', 10, "**********"},
      {"STR(0/0,3)", 'C', 3, "***"},
      {"STR(10^30,20)", 'C', 20, "********************"},
      {"STR(10^-30,20,18)", 'C', 20, "0.000000000000000000"},
      {"STR(BAL,20,18)", 'C', 20, "-12.5000000000000000"},
  });
}

// ---- operators

TEST(ExprOperators, CharacterConcatenation) {
  // Minus moves the trailing blanks of the left operand to the end of the result instead of
  // dropping them: "AB" with 4 blanks minus "smith" gives "ABsmith" with 4 blanks, still 6 + 5 =
  // 11. A left operand of blanks only moves behind the right one entirely.
  check_cases({
      {"\"AB    \"-\"smith\"", 'C', 11, "ABsmith    "},
      {"NAME-CUST_ID", 'C', 18, "smithAB           "},
      {"NAME-\"\"", 'C', 12, "smith       "},
      {"\"   \"-\"x\"", 'C', 4, "x   "},
      {"CUST_ID+\"|\"+K", 'C', 13, "AB    |K1    "},
      {"(CUST_ID-NAME)+\"|\"", 'C', 19, "ABsmith           |"},
  });
}

// With SET EXACT OFF, dBASE compares only over the right operand's length.
TEST(ExprOperators, CharacterComparisonIsExactOff) {
  // A left operand that runs out first is the smaller one, so "smi"="smith" is false and
  // "smi"<"smith" true. An empty right operand compares no bytes, so NAME="" holds. The short side
  // is not padded: "smith"=NAME fails against the 12-byte column. The $ operator differs in that
  // an empty text is found in nothing.
  check_cases({
      {"\"smith\"=\"smi\"", 'L', 1, ".T."},
      {"\"smi\"=\"smith\"", 'L', 1, ".F."},
      {"\"smi\"<\"smith\"", 'L', 1, ".T."},
      {"\"smith\"<\"smi\"", 'L', 1, ".F."},
      {"\"smith\">=\"smi\"", 'L', 1, ".T."},
      {"\"smith\"<>\"smi\"", 'L', 1, ".F."},
      {"\"smith\"#\"smx\"", 'L', 1, ".T."},
      {"NAME=\"\"", 'L', 1, ".T."},
      {"NAME=\"smith\"", 'L', 1, ".T."},
      {"\"smith\"=NAME", 'L', 1, ".F."},
      {"NAME=\"Smith\"", 'L', 1, ".F."},
      {"UPPER(NAME)=\"SMITH\"", 'L', 1, ".T."},
      // Bytes compare unsigned: an accented letter sorts after z.
      {"\"\xE9\">\"z\"", 'L', 1, ".T."},
      {"\"sm\" $ NAME", 'L', 1, ".T."},
      {"\"x\" $ NAME", 'L', 1, ".F."},
      {"\"\" $ NAME", 'L', 1, ".F."},
  });
}

TEST(ExprOperators, NumbersAndPrecedence) {
  // Unary minus binds tighter than a power, so -2^2 is (-2)^2 = 4, and powers group from the left:
  // 2**3^2 is 8^2 = 64. The .T. .OR. .F. .AND. .F. case tells the two logical operators apart:
  // grouped from the left it would be .F., and it is .T. only if .AND. binds tighter.
  check_cases({
      {"1+2*3", 'N', 12, "7"},
      {"(1+2)*3", 'N', 12, "9"},
      {"10-4-3", 'N', 12, "3"},
      {"2**3^2", 'N', 12, "64"},
      {"-2^2", 'N', 12, "4"},
      {"2*-3", 'N', 12, "-6"},
      {"+BAL", 'N', 12, "-12.5"},
      {"-BAL/5", 'N', 12, "2.5"},
      {"N5*2+BAL", 'N', 12, "71.5"},
      {"BAL<0", 'L', 1, ".T."},
      {"N5>=42 .AND. N5<=42", 'L', 1, ".T."},
      {"1+1=2", 'L', 1, ".T."},
      // .NOT. binds looser than comparisons and tighter than .AND./.OR.
      {".NOT. N5=1 .AND. .F.", 'L', 1, ".F."},
      {".NOT. .F. .OR. .F.", 'L', 1, ".T."},
      {".T. .OR. .F. .AND. .F.", 'L', 1, ".T."},
      {".F. .AND. .T. .OR. .T.", 'L', 1, ".T."},
      {".not..f..and..y.", 'L', 1, ".T."},
      {"N5=42.AND..T.", 'L', 1, ".T."},  // the point before AND belongs to .AND.
  });
}

TEST(ExprOperators, DateArithmetic) {
  // A fraction of a day is cut off, so BORN+1.9 moves one day. The literal {02/03/01} means 1901;
  // from there to 2001 are 100*365 days and 25 leap days, 36525 in all. A sum that leaves the
  // years 1 to 9999 becomes the blank date.
  check_cases({
      {"BORN+1", 'D', 8, "20010204"},
      {"1+BORN", 'D', 8, "20010204"},
      {"BORN-3", 'D', 8, "20010131"},
      {"BORN+1.9", 'D', 8, "20010204"},
      {"BORN+365", 'D', 8, "20020203"},
      {"BORN-{01/01/2001}", 'N', 12, "33"},
      {"{03/01/2000}-{02/28/2000}", 'N', 12, "2"},
      {"BORN>{02/02/2001}", 'L', 1, ".T."},
      {"BORN={02/03/01}+100*365+25", 'L', 1, ".T."},
      {"DTOS({12/31/9999}+1)", 'C', 8, "        "},
      {"DTOS({01/01/0001}-1)", 'C', 8, "        "},
  });
  // A blank date stays blank whatever is added to it, gives 0 when a date is subtracted from it,
  // and sorts before the first day of the calendar.
  Row blank;
  blank.born = "";
  check_cases({
      {"BORN", 'D', 8, "        "},
      {"BORN+1", 'D', 8, "        "},
      {"BORN+2451944", 'D', 8, "        "},  // not day 0 moved to 2001-02-03
      {"BORN-{01/01/2001}", 'N', 12, "0"},
      {"BORN<{01/01/0001}", 'L', 1, ".T."},
  }, blank);
}

// ---- functions

TEST(ExprFunctions, TextFunctions) {
  // Two leading blanks and, in the 12-byte field, four trailing ones tell LTRIM and TRIM apart.
  Row row;
  row.name = "  Mc Gee";
  // The appended "|" shows where a value really ends before padding. TRIM(NAME) yields 8
  // characters, so the bar is the 9th of 13 and 4 blanks follow. A SUBSTR start one past the end,
  // 13 here, is allowed and gives length 0.
  check_cases({
      {"LTRIM(NAME)", 'C', 12, "Mc Gee      "},
      {"LTRIM(NAME)+\"|\"", 'C', 13, "Mc Gee    |  "},
      {"TRIM(NAME)+\"|\"", 'C', 13, "  Mc Gee|    "},
      {"UPPER(NAME)", 'C', 12, "  MC GEE    "},
      {"LOWER(NAME)", 'C', 12, "  mc gee    "},
      {"SUBSTR(NAME,3,2)", 'C', 2, "Mc"},
      {"SUBSTR(NAME,12,5)+\"|\"", 'C', 6, " |    "},
      {"SUBSTR(NAME,13)+\"|\"", 'C', 1, "|"},
      {"SUBSTR(TRIM(NAME),7)+\"|\"", 'C', 7, "ee|    "},
      {"SUBSTR(NAME,2,0)", 'C', 0, ""},
      {"LEFT(LTRIM(NAME),2)", 'C', 2, "Mc"},
      {"RIGHT(TRIM(NAME),3)", 'C', 3, "Gee"},
      {"RIGHT(\"ab\",5)+\"|\"", 'C', 6, "ab|   "},
      {"UPPER(\"\xE9" "a\")", 'C', 2, "\xE9" "A"},  // only ASCII letters change
      {"IIF(OK,LEFT(NAME,4),\"x\")", 'C', 4, "  Mc"},
      {"IIF(.NOT.OK,1,2)", 'N', 12, "2"},
      {"IIF(OK,BORN,BORN+1)", 'D', 8, "20010203"},
      {"IIF(OK,.F.,.T.)", 'L', 1, ".F."},
  }, row);
}

TEST(ExprFunctions, NumbersAndDates) {
  // VAL skips leading blanks, reads a sign, digits and one point, and stops at the first character
  // that does not fit, so "1.2.3" gives 1.2 and "1E5" gives 1; no digits give 0. CTOD puts
  // two-digit years in the 1900s and turns impossible dates or trailing text into the blank date,
  // which is why a 2001 date sent through DTOC comes back as 1901.
  check_cases({
      {"VAL(\"12.5\")", 'N', 12, "12.5"},
      {"VAL(\"  -3.25xyz\")", 'N', 12, "-3.25"},
      {"VAL(\"+7\")", 'N', 12, "7"},
      {"VAL(\".5\")", 'N', 12, "0.5"},
      {"VAL(\"1.2.3\")", 'N', 12, "1.2"},
      {"VAL(\"1E5\")", 'N', 12, "1"},
      {"VAL(\"abc\")", 'N', 12, "0"},
      {"VAL(\"-\")", 'N', 12, "0"},
      {"VAL(\"\")", 'N', 12, "0"},
      {"YEAR(BORN)", 'N', 12, "2001"},
      {"MONTH(BORN)", 'N', 12, "2"},
      {"DAY(BORN)", 'N', 12, "3"},
      {"YEAR(CTOD(\"\"))", 'N', 12, "0"},
      {"DTOS(CTOD(\"02/03/01\"))", 'C', 8, "19010203"},
      {"DTOS(CTOD(\"02/03/2001\"))", 'C', 8, "20010203"},
      {"DTOS(CTOD(\" 2/3/2001 \"))", 'C', 8, "20010203"},
      {"DTOS(CTOD(\"02/29/2001\"))", 'C', 8, "        "},
      {"DTOS(CTOD(\"02/29/2000\"))", 'C', 8, "20000229"},
      {"DTOS(CTOD(\"13/01/2001\"))", 'C', 8, "        "},
      {"DTOS(CTOD(\"02/03/01x\"))", 'C', 8, "        "},
      {"DTOC(CTOD(\"\"))", 'C', 8, "  /  /  "},
      {"CTOD(DTOC(BORN))", 'D', 8, "19010203"},  // DTOC drops the century
      {"CTOD(DTOC(BORN))=BORN", 'L', 1, ".F."},
      {"CTOD(\"12/31/1999\")={12/31/99}", 'L', 1, ".T."},
      {"DTOC({01/05/1999})", 'C', 8, "01/05/99"},
      {"DTOS({})", 'C', 8, "        "},
      {"DTOS({  /  /  })", 'C', 8, "        "},
  });
}

TEST(ExprFunctions, RecnoDeletedAndToday) {
  Row deleted;
  deleted.flag = '*';
  // Record number 12000 fills the width of STR(RECNO(),5) exactly, the largest case without a
  // blank in front.
  check_cases({
      {"DELETED()", 'L', 1, ".T."},
      {".NOT.DELETED()", 'L', 1, ".F."},
      {"RECNO()", 'N', 12, "12000"},
      {"STR(RECNO(),5)", 'C', 5, "12000"},
  }, deleted, 12000);
  // The default row has a blank flag, so the .T. above comes from the asterisk alone.
  check_cases({{"DELETED()", 'L', 1, ".F."}});

  std::string error;
  auto today = Expression::compile("DATE()", kColumns, &error);
  ASSERT_NE(today, nullptr) << error;
  // DATE() reads no column and no record number, so an empty view is enough here.
  const long jdn = today->evaluate({{}, 0}).date;
  // The result changes from day to day, so it is only bounded. The lower bound also rules out day
  // number 0, the blank date.
  EXPECT_GT(jdn, dbase::julian_day(2020, 1, 1));
  EXPECT_LT(jdn, dbase::julian_day(2200, 1, 1));
}

// Function names in any case, and dBASE's abbreviation to four letters or
// more where it names one function only.
TEST(ExprFunctions, NamesAndAbbreviations) {
  // Names match in any letter case, and blanks may stand between a function name and its
  // parenthesis. SUBS and SUBST both reach SUBSTR, while the three-letter SUB is refused in the
  // error table further down.
  check_cases({
      {"upper(name)", 'C', 12, "SMITH       "},
      {"Upper ( Name )", 'C', 12, "SMITH       "},
      {"SUBS(NAME,2,3)", 'C', 3, "mit"},
      {"SUBST(NAME,2,3)", 'C', 3, "mit"},
      {"UPPE(NAME)", 'C', 12, "SMITH       "},
      {"DELE()", 'L', 1, ".F."},
      {"RECN()", 'N', 12, "1"},
  });
}

// ---- literals and names

TEST(ExprLiterals, AllForms) {
  // Each string form ends at its own delimiter, so the other quote marks inside it are plain text.
  // The alias before -> matches no table here and NAME still resolves to the column. A two-digit
  // year in a date literal means 19xx, as in CTOD.
  check_cases({
      {"'say \"hi\"'", 'C', 8, "say \"hi\""},
      {"[it's]", 'C', 4, "it's"},
      {"\"[x]\"", 'C', 3, "[x]"},
      {"12.5", 'N', 12, "12.5"},
      {".5", 'N', 12, "0.5"},
      {"7.", 'N', 12, "7"},
      {"-3", 'N', 12, "-3"},
      {".T.", 'L', 1, ".T."},
      {".f.", 'L', 1, ".F."},
      {".Y.", 'L', 1, ".T."},
      {".N.", 'L', 1, ".F."},
      {"{02/03/2001}", 'D', 8, "20010203"},
      {"{02/03/01}", 'D', 8, "19010203"},
      {"cust_id", 'C', 6, "AB    "},
      {"Customer->NAME", 'C', 12, "smith       "},
      {"\tNAME\r\n", 'C', 12, "smith       "},
  });
}

// Only a column name by itself, with blanks around it at most, counts as bare. Parentheses, an
// alias or an operator end that, even when the value stays the same, as in NAME+"".
TEST(ExprLiterals, BareColumn) {
  const struct {
    const char* text;
    bool bare;
  } cases[] = {
      {"NAME", true}, {" name ", true}, {"BAL", true}, {"(NAME)", false},
      {"NAME+\"\"", false}, {"UPPER(NAME)", false}, {"X->NAME", false}, {"\"NAME\"", false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto e = Expression::compile(c.text, kColumns, &error);
    ASSERT_NE(e, nullptr) << c.text << ": " << error;
    EXPECT_EQ(e->is_bare_column(), c.bare) << c.text;
  }
}

// ---- reading columns from record bytes

TEST(ExprColumns, FieldTextConversions) {
  // Field contents that do not convert must still give a value of the column's type: 0 for numbers
  // and the blank date for dates, never an error from evaluation.
  Row odd;
  odd.bal = "**********";  // an overflowed numeric field
  odd.n5 = "";
  odd.ok = "y";
  odd.born = "20010230";  // no such day
  // This text fills the 8-byte RATE column completely, its leading blanks included. The value
  // times 8 is exactly -1 in binary, so the check needs no tolerance.
  odd.rate = "  -0.125";
  check_cases({
      {"BAL", 'N', 12, "0"},
      {"N5", 'N', 12, "0"},
      {"OK", 'L', 1, ".T."},
      {"BORN", 'D', 8, "        "},
      {"RATE*8", 'N', 12, "-1"},
  }, odd);
  for (const char* flag : {"T", "t", "Y", "y"}) {
    Row r;
    r.ok = flag;
    check_cases({{"OK", 'L', 1, ".T."}}, r);
  }
  // Any byte other than the four true letters reads as false, so a blank field and an unknown mark
  // are no different from F.
  for (const char* flag : {"F", "f", "N", "n", " ", "?"}) {
    Row r;
    r.ok = flag;
    check_cases({{"OK", 'L', 1, ".F."}}, r);
  }
}

// A record shorter than its layout reads as blanks rather than past its end:
// here it stops three bytes into NAME.
TEST(ExprColumns, ShortRecordReadsAsBlanks) {
  // Ten bytes hold the flag, the 6 bytes of CUST_ID and "smi" from NAME, which starts at 7.
  const std::string rec = make_record(Row()).substr(0, 10);
  // CUST_ID is complete, NAME is cut, and BAL, BORN and OK begin past the end. The cut NAME is
  // padded back to 12 bytes, so a key built on it keeps its length.
  for (const Case& c : std::vector<Case>{
           {"NAME", 'C', 12, "smi         "},
           {"CUST_ID+NAME", 'C', 18, "AB    smi         "},
           {"BAL", 'N', 12, "0"},
           {"BORN", 'D', 8, "        "},
           {"OK", 'L', 1, ".F."},
       }) {
    std::string error;
    auto e = Expression::compile(c.text, kColumns, &error);
    ASSERT_NE(e, nullptr) << error;
    EXPECT_EQ(show(e->evaluate({{rec.data(), rec.size()}, 1})), c.value) << c.text;
  }
  std::string error;
  auto deleted = Expression::compile("DELETED()", kColumns, &error);
  EXPECT_FALSE(deleted->evaluate({{}, 1}).logical);  // not even a flag byte
}

// One Value reused across records gives what fresh evaluation gives, and a
// comparison's scratch space carries nothing from one record to the next.
TEST(ExprColumns, EvaluateIntoReusesTheValue) {
  std::string error;
  // The two expressions have different result types and share one Value below, so it switches
  // between text and logical on each pass.
  auto key = Expression::compile("TRIM(NAME)+CUST_ID", kColumns, &error);
  auto filter = Expression::compile("NAME=\"smith\" .AND. .NOT.DELETED()", kColumns, &error);
  ASSERT_TRUE(key && filter) << error;
  Value v;
  // The order matters: a short name after a longer one, a long one after that, then an empty one.
  // Text left over from the previous record would show in the shorter results.
  const char* names[] = {"smith", "a", "smithereens", ""};
  for (const char* name : names) {
    Row r;
    r.name = name;
    const std::string rec = make_record(r);
    const RecordView view{{rec.data(), rec.size()}, 1};
    key->evaluate_into(view, &v);
    EXPECT_EQ(v.text, key->evaluate(view).text);
    // The trimmed name varies from 0 to 11 characters, but the key stays at 12 + 6 = 18 because
    // the blanks TRIM removed return at the end.
    EXPECT_EQ(v.text.size(), 18u);
    filter->evaluate_into(view, &v);
    // The filter compares only the 5 bytes of "smith", so "smithereens" passes too. The rfind()
    // with start 0 is a starts-with test that states the same rule.
    EXPECT_EQ(v.logical, std::string(name).rfind("smith", 0) == 0) << name;
  }
}

// ---- errors: each names what is wrong and where (1-based).

TEST(ExprErrors, MessageNamesThePosition) {
  // A type mismatch points at the operator, a wrong argument at its first character, a missing
  // argument at the function name and an unclosed parenthesis at the parenthesis itself. A text
  // that ends too early points one past its last character, so "1+" gives 3. In "12.AND..T." the
  // position is 3 because the point belongs to .AND. and not to the number.
  const struct {
    const char* text;
    int position;
    const char* says;
  } cases[] = {
      {"NAME+FOO", 6, "unknown column \"FOO\""},
      {"X->FOO", 4, "unknown column \"FOO\""},
      {"FOO(NAME)", 1, "unknown function \"FOO\""},
      {"SUB(NAME,1,1)", 1, "unknown function"},  // too short to abbreviate
      {"NOTES", 1, "memo column \"NOTES\""},
      {"NAME+BAL", 5, "type mismatch: character + numeric"},
      {"BAL .AND. OK", 5, "type mismatch: numeric .AND. logical"},
      {"OK .OR. NAME", 4, "type mismatch: logical .OR. character"},
      {".NOT. NAME", 1, "type mismatch: .NOT. character"},
      {"-NAME", 1, "type mismatch: - character"},
      {"+BORN", 1, "type mismatch: + date"},
      {"OK = OK", 4, "type mismatch: logical = logical"},
      {"BORN + BORN", 6, "type mismatch: date + date"},
      {"BAL - BORN", 5, "type mismatch: numeric - date"},
      {"NAME * 2", 6, "type mismatch"},
      {"NAME $ BAL", 6, "type mismatch"},
      {"NAME < BAL", 6, "type mismatch"},
      {"UPPER(NAME,1)", 12, "UPPER takes 1 argument"},
      {"SUBSTR(NAME)", 1, "SUBSTR takes 2 or 3 arguments"},
      {"IIF(OK,1)", 1, "IIF takes 3 arguments"},
      {"DELETED(1)", 9, "DELETED takes no arguments"},
      {"STR(NAME)", 5, "STR needs a numeric argument 1, not character"},
      {"UPPER(BAL)", 7, "UPPER needs a character argument 1"},
      {"DTOS(NAME)", 6, "DTOS needs a date argument 1"},
      {"CTOD(1)", 6, "CTOD needs a character argument 1"},
      {"IIF(NAME,1,2)", 5, "IIF needs a logical argument 1"},
      {"IIF(OK,1,\"A\")", 10, "IIF needs a numeric argument 3, not character"},
      {"STR(BAL,0)", 9, "STR length must be a numeric constant from 1 to 20"},
      {"STR(BAL,21)", 9, "STR length"},
      {"STR(BAL,N5)", 9, "STR length must be a numeric constant"},
      {"STR(BAL,10,19)", 12, "STR decimals must be a numeric constant from 0 to 18"},
      {"STR(BAL,10,-1)", 12, "STR decimals"},
      {"SUBSTR(NAME,0,3)", 13, "SUBSTR start must be a numeric constant from 1 to 254"},
      {"SUBSTR(NAME,\"1\",3)", 13, "SUBSTR start"},
      {"SUBSTR(NAME,N5,3)", 13, "SUBSTR start"},
      {"SUBSTR(NAME,1,255)", 15, "SUBSTR count"},
      {"SUBSTR(NAME,14)", 13, "SUBSTR start lies beyond the end"},
      {"LEFT(NAME,-1)", 11, "LEFT count must be a numeric constant from 0 to 254"},
      {"RIGHT(NAME,BAL)", 12, "RIGHT count"},
      {"", 1, "unexpected end of expression"},
      {"   ", 4, "unexpected end of expression"},
      {"UPPER(", 7, "unexpected end of expression"},
      {"1+", 3, "unexpected end of expression"},
      {".T. .AND.", 10, "unexpected end of expression"},
      {"X->", 4, "unexpected end of expression"},
      {"UPPER(NAME", 6, "unclosed \"(\""},
      {"(NAME", 1, "unclosed \"(\""},
      {"(NAME NAME)", 7, "expected \")\" instead of \"NAME\""},
      {"NAME)", 5, "unexpected \")\""},
      {"NAME NAME", 6, "unexpected \"NAME\""},
      {"UPPER(,NAME)", 7, "unexpected \",\""},
      {"1e5", 2, "unexpected \"e5\""},
      {"\"abc", 1, "unterminated string"},
      {"[abc", 1, "unterminated string"},
      {"'abc\"", 1, "unterminated string"},
      {"{02/03/01", 1, "unterminated date"},
      {"{13/45/01}", 1, "invalid date \"{13/45/01}\""},
      {"{02/03}", 1, "invalid date"},
      {".X.", 1, "unknown operator \".X.\""},
      {"OK .XOR. OK", 4, "unknown operator"},
      {"NAME = @", 8, "unexpected character \"@\""},
      {"NAME == \"x\"", 7, "unexpected \"=\""},
      {"BAL != 1", 5, "unexpected character \"!\""},
      {".", 1, "unexpected character \".\""},
      {"12.AND..T.", 3, "type mismatch: numeric .AND. logical"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh string per case, so that a message left by the case before cannot satisfy the
    // checks.
    std::string error;
    EXPECT_EQ(Expression::compile(c.text, kColumns, &error), nullptr);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // The text after the number is part of the search, so that an expected position 1 is not
    // satisfied by position 12.
    const std::string where = " at position " + std::to_string(c.position) + " in \"";
    EXPECT_NE(error.find(where), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// Limits that keep memory and recursion bounded whatever the text.
TEST(ExprErrors, Limits) {
  std::string error;
  // 21 NAMEs are 252 characters, 22 are 264.
  std::string names = "NAME";
  // The loop starts at 1 because the string already holds the first NAME; at 12 bytes each, 21 of
  // them stay under the limit of 254.
  for (int i = 1; i < 21; ++i) names += "+NAME";
  auto fits = Expression::compile(names, kColumns, &error);
  ASSERT_NE(fits, nullptr) << error;
  EXPECT_EQ(fits->length(), 252);
  EXPECT_EQ(Expression::compile(names + "+NAME", kColumns, &error), nullptr);
  // The 21 names and 20 plus signs take 84 + 20 = 104 characters, so the plus that goes over the
  // limit is the 105th.
  EXPECT_NE(error.find("character value longer than 254 characters at position 105 in"), std::string::npos) << error;
  EXPECT_EQ(Expression::compile("\"" + std::string(255, 'x') + "\"", kColumns, &error), nullptr);
  EXPECT_NE(error.find("longer than 254"), std::string::npos);

  // The longest of these texts has 4001 characters, below the limit of 4096, so it is the nesting
  // limit that refuses them. The last one never closes its parentheses, so the depth must be
  // checked on the way down, before the missing operand is noticed.
  for (const std::string& deep : {std::string(2000, '(') + "1" + std::string(2000, ')'),
                                  std::string(2000, '-') + "1",
                                  "UPPER(" + std::string(2000, '(')}) {
    EXPECT_EQ(Expression::compile(deep, kColumns, &error), nullptr);
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error.substr(0, 80);
    EXPECT_LT(error.size(), 400u);  // the message quotes only the start of the text
  }
  std::string chain = "N5";
  // There are no parentheses here, but grouping from the left puts each sum inside the next, so
  // the depth grows with the chain. N5 is a column and cannot be folded into a constant.
  for (int i = 0; i < 300; ++i) chain += "+N5";
  EXPECT_EQ(Expression::compile(chain, kColumns, &error), nullptr);
  EXPECT_NE(error.find("nested too deeply"), std::string::npos);
  // A constant chain folds as it goes, so it is never deep.
  std::string ones = "1";
  for (int i = 0; i < 1000; ++i) ones += "+1";
  auto folded = Expression::compile(ones, kColumns, &error);
  ASSERT_NE(folded, nullptr) << error;
  // The 1001 ones are summed while compiling, so no record is needed and an empty view will do.
  EXPECT_EQ(folded->evaluate({{}, 0}).number, 1001);

  // A 1 with 400 zeros is beyond the largest double, about 1.8e308. It must be refused as a
  // number, not turned into infinity.
  EXPECT_EQ(Expression::compile("1" + std::string(400, '0'), kColumns, &error), nullptr);
  EXPECT_NE(error.find("number out of range \"1000"), std::string::npos) << error;
  EXPECT_NE(error.find("at position 1 in"), std::string::npos) << error;
  // Leading blanks count towards the length, so this text of 5004 characters fails although it
  // holds only one short name.
  EXPECT_EQ(Expression::compile(std::string(5000, ' ') + "NAME", kColumns, &error), nullptr);
  EXPECT_NE(error.find("expression longer than 4096 characters"), std::string::npos);

  // Control bytes in the text do not break the one-line message.
  EXPECT_EQ(Expression::compile("NAME\x01+\n", kColumns, &error), nullptr);
  // The byte 0x01 follows NAME directly and is the 5th character. It and the line feed each appear
  // as a question mark in the quoted text.
  EXPECT_NE(error.find("at position 5 in \"NAME?+?\""), std::string::npos) << error;
  // The error pointer may be null.
  EXPECT_EQ(Expression::compile("FOO", kColumns, nullptr), nullptr);
}

// Columns whose layout the evaluator cannot use are refused, not misread.
TEST(ExprErrors, UnusableColumns) {
  // A column is checked when an expression names it: WIDE gets its own message although BAD stands
  // before it in the same list. So a table with one unusable column can still serve expressions on
  // the others.
  const std::vector<ColumnLayout> cols = {
      {"PIC", 'G', 10, 0, 1}, {"BAD", 'C', -1, 0, 11}, {"WIDE", 'C', 255, 0, 11}};
  std::string error;
  EXPECT_EQ(Expression::compile("PIC", cols, &error), nullptr);
  EXPECT_NE(error.find("has a type expressions cannot use"), std::string::npos) << error;
  EXPECT_EQ(Expression::compile("BAD", cols, &error), nullptr);
  EXPECT_NE(error.find("bad layout"), std::string::npos) << error;
  EXPECT_EQ(Expression::compile("WIDE", cols, &error), nullptr);
  EXPECT_NE(error.find("longer than 254"), std::string::npos) << error;
}

// Every prefix and every one-byte deletion of the texts above, and a stream
// of random token soup: each either compiles, and then evaluates to exactly
// length() bytes, or fails with a positioned message. Run under the
// sanitizers this is a small fuzz.
TEST(ExprErrors, AnyTextCompilesOrFailsCleanly) {
  std::vector<std::string> seeds = {
      "UPPER(TRIM(NAME))-CUST_ID", "STR(BAL,10,2)+CUST_ID", "IIF(BAL>0,\"POS\",\"NEG\")",
      "BAL<0 .AND. OK", ".NOT.DELETED()", "SUBSTR(NAME,2,3)+DTOS(BORN+1)",
      "CTOD(\"02/03/01\")-{01/01/1901}", "'a'$[abc].OR.VAL(K)**2>=N5/0", "X->NAME",
      "RIGHT(LTRIM(NAME),3)-LEFT(CUST_ID,2)", "STR(-12.5,3)", "DTOC(DATE())",
  };
  std::vector<std::string> texts;
  for (const std::string& s : seeds) {
    // The bounds include both ends, which gives the empty text and the complete seed as well as
    // every prefix between them.
    for (size_t i = 0; i <= s.size(); ++i) texts.push_back(s.substr(0, i));
    for (size_t i = 0; i < s.size(); ++i) texts.push_back(s.substr(0, i) + s.substr(i + 1));
  }
  const char* pieces[] = {"NAME", "BAL", "BORN", "OK", "N5", "K", "(", ")", ",", "+", "-", "*",
                          "/", "^", "**", "=", "<>", "#", "<", ">=", "$", ".AND.", ".OR.",
                          ".NOT.", ".T.", "1", "0", "2.5", "\"ab\"", "''", "[", "]", "{", "}",
                          "{02/03/01}", "STR(", "SUBSTR(", "IIF(", "TRIM(", "VAL(", "CTOD(",
                          "DTOS(", "RECNO()", "DELETED()", "->", " ", "\x80", "\x00", "."};
  // A fixed start value gives the same texts on every run, so a failure can be repeated.
  uint32_t state = 12345;
  // The multiplication wraps in unsigned 32-bit arithmetic, which is well defined. The upper half
  // is returned because the low bits of such a generator repeat after short cycles.
  const auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 16; };
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    // The count is drawn once, from 0 to 11 pieces, and each piece is then drawn separately.
    // Pieces such as "[", "{" and "STR(" are openers without an end, so unterminated tokens are
    // common.
    for (uint32_t n = next() % 12; n > 0; --n) t += pieces[next() % std::size(pieces)];
    texts.push_back(t);
  }
  const std::string rec = make_record(Row());
  // One Value serves all the texts, so each evaluation starts from what a different expression,
  // often of another type, left in it.
  Value v;
  for (const std::string& t : texts) {
    std::string error;
    auto e = Expression::compile(t, kColumns, &error);
    if (!e) {
      EXPECT_NE(error.find(" at position "), std::string::npos) << t;
      continue;
    }
    e->evaluate_into({{rec.data(), rec.size()}, 3}, &v);
    // Only character results carry their length in the value itself. For the other types the test
    // is that evaluation finishes, division by zero and bad dates included.
    if (e->type() == ValueType::Character) {
      EXPECT_EQ(v.text.size(), static_cast<size_t>(e->length())) << t;
    }
  }
}

// ---- the calendar

TEST(ExprCalendar, JulianDayNumbers) {
  EXPECT_EQ(dbase::julian_day(2000, 1, 1), 2451545);
  // The year 2000 has 366 days, and January plus two days add 33, so this is 399 above the line
  // before.
  EXPECT_EQ(dbase::julian_day(2001, 2, 3), 2451944);
  EXPECT_EQ(dbase::julian_day(1930, 1, 13), 2425990);
  EXPECT_EQ(dbase::julian_day(1, 1, 1), 1721426);
  EXPECT_EQ(dbase::julian_day(2000, 2, 29), 2451604);
  // Each entry breaks one rule: 1900 and 2001 are not leap years, April has 30 days, month and day
  // start at 1, and years run from 1 to 9999. The result 0 is also the number of the blank date.
  for (const auto& bad : {std::array{1900, 2, 29}, std::array{2001, 2, 29}, std::array{2001, 4, 31},
                          std::array{2001, 0, 1}, std::array{2001, 13, 1}, std::array{2001, 1, 0},
                          std::array{0, 12, 31}, std::array{10000, 1, 1}})
    EXPECT_EQ(dbase::julian_day(bad[0], bad[1], bad[2]), 0) << bad[0] << "-" << bad[1] << "-" << bad[2];
  int y, m, d;
  // The three refused numbers are the blank date, the day before 0001-01-01 and the day after
  // 9999-12-31, so both ends of the range are pinned.
  EXPECT_FALSE(dbase::calendar_date(0, &y, &m, &d));
  EXPECT_FALSE(dbase::calendar_date(1721425, &y, &m, &d));
  EXPECT_FALSE(dbase::calendar_date(dbase::julian_day(9999, 12, 31) + 1, &y, &m, &d));
}

// Every day from 0001-01-01 to 9999-12-31 follows the one before it, and
// converts back to its own number.
TEST(ExprCalendar, EveryDayRoundTrips) {
  // The date y, m, d and the number jdn advance side by side, one day per pass, and are compared
  // with both conversions each time.
  int y = 1, m = 1, d = 1;
  long jdn = dbase::julian_day(1, 1, 1);
  for (;;) {
    int ry, rm, rd;
    ASSERT_TRUE(dbase::calendar_date(jdn, &ry, &rm, &rd)) << jdn;
    // Packing the date into one number, such as 20010203, checks all three parts at once. The
    // largest, 99991231, fits an int.
    ASSERT_EQ(ry * 10000 + rm * 100 + rd, y * 10000 + m * 100 + d) << jdn;
    ASSERT_EQ(dbase::julian_day(y, m, d), jdn);
    // Leaving before the increment keeps jdn on the last valid day, which the check after the loop
    // relies on.
    if (y == 9999 && m == 12 && d == 31) break;
    ++jdn;
    // A result of 0 means that this month has no day d + 1, so month lengths and leap years need
    // no table here. A wrong month end would break the match between date and number on the next
    // pass.
    if (dbase::julian_day(y, m, d + 1) != 0) {
      ++d;
    } else if (m < 12) {
      ++m, d = 1;
    } else {
      ++y, m = 1, d = 1;
    }
  }
  // From 1721426 to 5373484 are 3652059 days, both ends counted, which is the full span of the
  // 9999 years.
  EXPECT_EQ(jdn, 5373484);
}

}  // namespace
