// tests/sql/index_form_test.cc: tag keys read into SQL index forms, in both
// dialects: what has a form gets the one that holds the same keys apart,
// and what has none is told why rather than given a wrong index.
#include "sql/index_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the key translator on a made-up table of seven columns, so no data file is opened. Each
// call takes a key expression, a filter, these columns, a dialect and a flag for copied deleted
// records, and fills either a form (index parts and a WHERE condition) or a reason. The widths and
// decimals here matter to the expected texts, so changing a column can change several cases below.
std::vector<sql::Column> columns() {
  return {
      {nullptr, "NAME", 'C', 20, 0, sql::Kind::Text},  {nullptr, "CODE", 'C', 6, 0, sql::Kind::Text},
      {nullptr, "QTY", 'N', 5, 0, sql::Kind::Integer}, {nullptr, "PRICE", 'N', 10, 2, sql::Kind::Real},
      {nullptr, "BORN", 'D', 8, 0, sql::Kind::Date},   {nullptr, "NOTES", 'M', 10, 0, sql::Kind::Text},
      {nullptr, "OK", 'L', 1, 0, sql::Kind::Boolean},
  };
}

// The bar keeps part boundaries visible: two index columns give "NAME" | "CODE", which one
// combined expression could not match.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " | ") + p;
  return out;
}

TEST(IndexForm, KeysWithAnSqlForm) {
  // Some parts follow from the columns. SUBSTR(NAME, 18) on a width of 20 leaves 20 - 18 + 1 = 3
  // characters; STR(PRICE, 10, 2) keeps both decimals and needs only the column, while
  // STR(PRICE,10) keeps none and needs round(). The constant "-" is the same in every key, so it
  // adds no part.
  struct Case {
    const char* expression;
    const char* parts;
  } cases[] = {
      {"NAME", "\"NAME\""},
      {"name", "\"NAME\""},
      {"UPPER(NAME)", "upper(\"NAME\")"},
      {"UPPE(NAME)", "upper(\"NAME\")"},
      {"NAME+CODE", "\"NAME\" | \"CODE\""},
      {"UPPER(NAME + CODE)", "upper(\"NAME\") | upper(\"CODE\")"},
      {"LEFT(NAME,3)+CODE", "substr(\"NAME\", 1, 3) | \"CODE\""},
      {"SUBSTR(NAME, 2, 4)", "substr(\"NAME\", 2, 4)"},
      {"SUBSTR(NAME, 18)", "substr(\"NAME\", 18, 3)"},
      {"CODE + \"-\" + DTOS(BORN)", "\"CODE\" | \"BORN\""},
      {"DTOS(BORN)+NAME", "\"BORN\" | \"NAME\""},
      {"STR(QTY,5)+CODE", "\"QTY\" | \"CODE\""},
      {"STR(PRICE, 10, 2)", "\"PRICE\""},
      {"STR(PRICE,10)", "round(\"PRICE\", 0)"},
      {"QTY + PRICE", "(\"QTY\" + \"PRICE\")"},
      {"QTY - 1", "(\"QTY\" - 1)"},
      {"PRICE * QTY", "(\"PRICE\" * \"QTY\")"},
      {"(QTY)", "\"QTY\""},
      {"BORN", "\"BORN\""},
      {"OK", "\"OK\""},
  };
  for (const Case& c : cases) {
    // Both dialects must give the same parts.
    for (sql::Dialect d : {sql::Dialect::SQLite, sql::Dialect::PostgreSQL}) {
      sql::IndexForm form;
      std::string why;
      ASSERT_TRUE(sql::index_form(c.expression, "", columns(), d, false, &form, &why)) << c.expression << ": " << why;
      EXPECT_EQ(joined(form.parts), c.parts) << c.expression;
      EXPECT_EQ(form.where, "");
    }
  }
}

TEST(IndexForm, KeysWithoutOneAreToldWhy) {
  struct Case {
    const char* expression;
    const char* filter;
    const char* why;
  } cases[] = {
      {"TRIM(NAME)+CODE", "", "TRIM() has no SQL form"},
      {"IIF(OK, NAME, CODE)", "", "IIF() has no SQL form"},
      {"NOTES", "", "a memo field keys nothing"},
      {"NAME + QTY", "", "'+' of these values has no SQL form"},
      {"BORN + 30", "", "'+' of these values has no SQL form"},
      {"QTY / 2", "", "'/' has no SQL form of the same value"},
      {"LEFT(NAME+CODE, 3)", "", "LEFT() of a concatenation has no SQL form"},
      {"NOPE", "", "no field NOPE"},
      {"\"A\"", "", "a constant keys nothing"},
      {"UPPER(NAME", "", "UPPER( is not closed"},
      {"B->NAME", "", "a field of another table has no SQL form"},
      {"NAME", "QTY > 3", "its filter QTY > 3 has no SQL form"},
  };
  for (const Case& c : cases) {
    sql::IndexForm form;
    std::string why;
    EXPECT_FALSE(sql::index_form(c.expression, c.filter, columns(), sql::Dialect::SQLite, false, &form, &why))
        << c.expression;
    // The reason is compared whole, so rewording a message means changing its case here.
    EXPECT_EQ(why, c.why) << c.expression;
  }
}

TEST(IndexForm, NotDeletedFilterIsAPartialIndexWhenDeletedRecordsAreCopied) {
  for (const char* filter : {".NOT.DELETED()", ".NOT. DELETED()", "!deleted()"}) {
    sql::IndexForm form;
    std::string why;
    ASSERT_TRUE(sql::index_form("CODE", filter, columns(), sql::Dialect::SQLite, true, &form, &why)) << why;
    EXPECT_EQ(form.where, "NOT \"_DELETED\"");
    // The form still holds the condition from the call before, so this also checks that a new call
    // clears it.
    ASSERT_TRUE(sql::index_form("CODE", filter, columns(), sql::Dialect::SQLite, false, &form, &why)) << why;
    EXPECT_EQ(form.where, "");
  }
}

// A quote inside a name is doubled, so A"B becomes "A""B" and the text after it stays part of the
// identifier.
TEST(IndexForm, NamesAreQuotedIdentifiers) {
  EXPECT_EQ(sql::quoted("NAME"), "\"NAME\"");
  EXPECT_EQ(sql::quoted("A\"B"), "\"A\"\"B\"");
  EXPECT_EQ(sql::quoted("x\"; DROP TABLE t; --"), "\"x\"\"; DROP TABLE t; --\"");
}

}  // namespace
