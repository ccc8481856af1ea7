// tests/olib/olexwtoken_test.cc: the word tokenizer splits a schema file into
// words and single-character delimiters, gives each the line number the
// parser reports (a word that ends its line stands on the next one), and
// gives a pushed-back token back exactly, even when the file would have
// joined it to what follows or a new delimiter set has come in since.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "olib/olex.h"
#include "tests/olib/cstr.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::CStr;
using testing_support::TempDir;
using testing_support::write_file;

struct Row {
  int result;
  std::string token;  // "" when no token came
  long line;          // line() right after readt
};

bool operator==(const Row& a, const Row& b) {
  return a.result == b.result && a.token == b.token && a.line == b.line;
}
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.result << ", \"" << r.token << "\", " << r.line << "}";
}

Row next(OLexWToken& lex) {
  char* token = nullptr;
  int result = lex.readt(&token);
  return {result, result == 0 ? std::string(token) : "", lex.line()};
}

// Every token up to and including the first failure.
std::vector<Row> read_all(OLexWToken& lex) {
  std::vector<Row> rows;
  do rows.push_back(next(lex));
  while (rows.back().result == 0 && rows.size() < 10000);
  return rows;
}

// A file in a temporary directory, opened by a tokenizer.
struct Fixture {
  explicit Fixture(const std::string& content) : path(dir.file("in.sch")) {
    write_file(path.text, content);
    EXPECT_EQ(lex.open(path), 0);
  }
  TempDir dir;
  CStr path;
  OLexWToken lex;
};

std::string crlf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The line number after each token, as the parser's messages show it. Every
// case is run twice: as written, and with CR LF line ends, which must give
// the same tokens and the same numbers.
TEST(OLexWToken, LineNumbersAfterEachToken) {
  const struct {
    const char* name;
    std::optional<std::string> delims;
    std::string content;
    std::vector<Row> rows;
  } cases[] = {
      {"delimiters end words and stand alone",
       ";",
       "alpha beta;gamma\n;\n",
       {{0, "alpha", 1}, {0, "beta", 1}, {0, ";", 1}, {0, "gamma", 2}, {0, ";", 2}, {-4, "", 3}}},
      {"a word ending its line carries the next line's number",
       std::nullopt,
       "one\ntwo\n\n\nthree",
       {{0, "one", 2}, {0, "two", 3}, {0, "three", 5}, {-4, "", 5}}},
      {"a blank before the line end keeps the word on its line",
       std::nullopt,
       "one \ntwo\t\nthree",
       {{0, "one", 1}, {0, "two", 2}, {0, "three", 3}, {-4, "", 3}}},
      {"a delimiter before the line end keeps the word on its line",
       ";",
       "x;\ny",
       {{0, "x", 1}, {0, ";", 1}, {0, "y", 2}, {-4, "", 2}}},
      {"a last word without a line end", std::nullopt, "last", {{0, "last", 1}, {-4, "", 1}}},
      {"empty file", std::nullopt, "", {{-4, "", 1}}},
      {"white space only", std::nullopt, " \t\v\f\r\n \n", {{-4, "", 3}}},
      {"no delimiter set: the semicolon is a word character", std::nullopt, "a;b c", {{0, "a;b", 1}, {0, "c", 1}, {-4, "", 1}}},
      {"empty delimiter set: likewise", "", "a;b", {{0, "a;b", 1}, {-4, "", 1}}},
      {"a character in both sets is a delimiter", " ;", "a b", {{0, "a", 1}, {0, " ", 1}, {0, "b", 1}, {-4, "", 1}}},
      {"delimiters side by side", "(),", "f(a,b)", {{0, "f", 1}, {0, "(", 1}, {0, "a", 1}, {0, ",", 1}, {0, "b", 1}, {0, ")", 1}, {-4, "", 1}}},
      {"byte 26 ends the input", std::nullopt, "ab\x1a cd\n", {{0, "ab", 1}, {-4, "", 1}}},
      {"set bytes above 127 match file bytes", "\xa7", "a\xa7\xe9", {{0, "a", 1}, {0, "\xa7", 1}, {0, "\xe9", 1}, {-4, "", 1}}},
  };
  for (const auto& c : cases) {
    for (bool use_crlf : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (use_crlf ? " (CR LF)" : " (LF)"));
      Fixture f(use_crlf ? crlf(c.content) : c.content);
      std::optional<CStr> delims;
      if (c.delims) {
        delims.emplace(*c.delims);
        f.lex.use_delim(*delims);
      }
      EXPECT_EQ(read_all(f.lex), c.rows);
    }
  }
}

TEST(OLexWToken, CarriageReturnsNeverReachTheTokenizer) {
  Fixture f("ab\r\ncd\r");
  char nothing[] = "";
  f.lex.use_ws(nothing);  // not even as white space
  EXPECT_EQ(read_all(f.lex), (std::vector<Row>{{0, "ab\ncd", 2}, {-4, "", 2}}));
}

TEST(OLexWToken, WhiteSpaceSets) {
  {
    Fixture f("a,b c");
    char comma[] = ",";
    f.lex.use_ws(comma);
    EXPECT_EQ(read_all(f.lex), (std::vector<Row>{{0, "a", 1}, {0, "b c", 1}, {-4, "", 1}}));
  }
  {
    // Nothing is white space: the space is kept, and a token given back
    // returns with the space that unreadt puts in front of it.
    Fixture f("ab cd");
    char nothing[] = "";
    f.lex.use_ws(nothing);
    char* token;
    ASSERT_EQ(f.lex.readt(&token), 0);
    EXPECT_STREQ(token, "ab cd");
    ASSERT_EQ(f.lex.unreadt(token), 0);
    ASSERT_EQ(f.lex.readt(&token), 0);
    EXPECT_STREQ(token, " ab cd");
  }
  OLexWToken lex;
  const struct {
    int c, ws;
  } defaults[] = {{9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {32, 1},
                  {0, 0}, {8, 0}, {14, 0}, {31, 0}, {33, 0}, {160, 0}, {256, 0}, {32 + 256, 0}};
  for (auto [c, ws] : defaults) EXPECT_EQ(lex.is_ws(c), ws) << c;
  char semi[] = ";";
  lex.use_delim(semi);
  EXPECT_EQ(lex.delim_char(';'), 1);
  EXPECT_EQ(lex.delim_char(0), 0);  // the terminator is no member
  EXPECT_EQ(lex.delim_char(';' + 256), 0);
  lex.use_delim(nullptr);
  EXPECT_EQ(lex.delim_char(';'), 0);
}

TEST(OLexWToken, PushedBackTokenComesBackWhole) {
  Fixture f("ab cd\nef");
  char* token;
  ASSERT_EQ(f.lex.readt(&token), 0);
  ASSERT_STREQ(token, "ab");
  // The space after ab is consumed; without the marker, ab would run into cd.
  ASSERT_EQ(f.lex.unreadt(token), 0);  // the tokenizer's own buffer
  EXPECT_EQ(read_all(f.lex), (std::vector<Row>{{0, "ab", 1}, {0, "cd", 2}, {0, "ef", 2}, {-4, "", 2}}));
}

TEST(OLexWToken, PushBackKeepsTheLineNumber) {
  Fixture f("one\ntwo three\n");
  EXPECT_EQ(next(f.lex), (Row{0, "one", 2}));
  char one[] = "one";
  ASSERT_EQ(f.lex.unreadt(one), 0);
  EXPECT_EQ(f.lex.line(), 2);
  EXPECT_EQ(next(f.lex), (Row{0, "one", 2}));
  EXPECT_EQ(next(f.lex), (Row{0, "two", 2}));
  EXPECT_EQ(next(f.lex), (Row{0, "three", 3}));
  char three[] = "three";
  ASSERT_EQ(f.lex.unreadt(three), 0);
  EXPECT_EQ(next(f.lex), (Row{0, "three", 3}));
  EXPECT_EQ(next(f.lex), (Row{-4, "", 3}));
}

// The marker 256 ends whatever is being gathered; with nothing gathered it
// is the empty token.
TEST(OLexWToken, TokenEndMarker) {
  Fixture f("cd ef");
  char empty[] = "";
  ASSERT_EQ(f.lex.unreadt(empty), 0);
  EXPECT_EQ(next(f.lex), (Row{0, "", 1}));

  ASSERT_EQ(f.lex.unreadc(OLexWToken::kTokenEnd), 0);
  EXPECT_EQ(next(f.lex), (Row{0, "", 1}));

  ASSERT_EQ(f.lex.unreadc(OLexWToken::kTokenEnd), 0);
  ASSERT_EQ(f.lex.unreadc('b'), 0);
  ASSERT_EQ(f.lex.unreadc('a'), 0);
  EXPECT_EQ(next(f.lex), (Row{0, "ab", 1}));
  EXPECT_EQ(next(f.lex), (Row{0, "cd", 1}));
  EXPECT_EQ(next(f.lex), (Row{0, "ef", 1}));
}

// A token needs its length plus 2 entries: the space and the marker.
TEST(OLexWToken, PushBackRoomFor254Characters) {
  Fixture f("tail");
  std::string fits(254, 'x'), too_long(255, 'y');
  fits[0] = 'a';
  fits[253] = 'z';
  CStr fits_c(fits), too_long_c(too_long);
  EXPECT_EQ(f.lex.unreadt(too_long_c), -3);
  Fixture g("tail");
  EXPECT_EQ(g.lex.unreadt(fits_c), 0);
  EXPECT_EQ(read_all(g.lex), (std::vector<Row>{{0, fits, 1}, {0, "tail", 1}, {-4, "", 1}}));

  std::string huge(2000, 'h');  // far beyond the scratch area
  CStr huge_c(huge);
  Fixture h("tail");
  EXPECT_EQ(h.lex.unreadt(huge_c), -3);
}

TEST(OLexWToken, HighBytesSurvivePushBack) {
  std::string high;
  for (int b = 128; b < 256; ++b) high += static_cast<char>(b);
  Fixture f(high + " next");
  char* token;
  ASSERT_EQ(f.lex.readt(&token), 0);
  ASSERT_EQ(std::string(token), high);
  ASSERT_EQ(f.lex.unreadt(token), 0);
  EXPECT_EQ(read_all(f.lex), (std::vector<Row>{{0, high, 1}, {0, "next", 1}, {-4, "", 1}}));
}

// The parser reads the first word, gives it back, and only then installs its
// delimiters: the word read again is split by them.
TEST(OLexWToken, PushedBackTokenIsSplitByALaterDelimiterSet) {
  Fixture f("a;b c");
  char* token;
  ASSERT_EQ(f.lex.readt(&token), 0);
  ASSERT_STREQ(token, "a;b");
  ASSERT_EQ(f.lex.unreadt(token), 0);
  char semi[] = ";";
  f.lex.use_delim(semi);
  EXPECT_EQ(read_all(f.lex),
            (std::vector<Row>{{0, "a", 1}, {0, ";", 1}, {0, "b", 1}, {0, "c", 1}, {-4, "", 1}}));
}

// Long words are cut to 511 characters, the rest is read and dropped, and
// whatever ended the word still does its job.
TEST(OLexWToken, WordsLongerThan511AreCut) {
  for (std::size_t length : {510u, 511u, 512u, 600u, 5000u}) {
    for (const char* after : {" next", ";next", "\nnext"}) {
      SCOPED_TRACE(testing::Message() << length << " then " << (after[0] == '\n' ? "LF" : after));
      std::string word;
      for (std::size_t i = 0; i < length; ++i) word += static_cast<char>('a' + i % 26);
      Fixture f(word + after);
      char semi[] = ";";
      f.lex.use_delim(semi);
      const std::string kept = word.substr(0, 511);
      std::vector<Row> rows = read_all(f.lex);
      std::vector<Row> want = {{0, kept, after[0] == '\n' ? 2L : 1L}};
      if (after[0] == ';') want.push_back({0, ";", 1});
      want.push_back({0, "next", after[0] == '\n' ? 2L : 1L});
      want.push_back({-4, "", after[0] == '\n' ? 2L : 1L});
      EXPECT_EQ(rows, want);
    }
  }
}

TEST(OLexWToken, OpenResetsTheSetsAndFailuresLeaveThemAlone) {
  TempDir dir;
  write_file(dir.file("a.sch"), "x;y");
  write_file(dir.file("b.sch"), "p;q r");
  CStr a(dir.file("A.SCH")), b(dir.file("b.sch")), missing(dir.file("c.sch"));
  char semi[] = ";", comma[] = ",";

  OLexWToken lex(a);
  lex.use_delim(semi);
  lex.use_ws(comma);
  EXPECT_EQ(next(lex), (Row{0, "x", 1}));
  EXPECT_EQ(lex.open(b), 0);  // sets back to none and the default
  EXPECT_EQ(read_all(lex), (std::vector<Row>{{0, "p;q", 1}, {0, "r", 1}, {-4, "", 1}}));

  lex.use_delim(semi);
  lex.use_ws(comma);
  EXPECT_EQ(lex.open(nullptr), -1);
  EXPECT_EQ(lex.open(missing), -3);
  EXPECT_EQ(lex.delim_char(';'), 1);
  EXPECT_EQ(lex.is_ws(','), 1);
  EXPECT_EQ(lex.is_ws(' '), 0);
}

TEST(OLexWToken, UnopenedTokenizerTouchesNothing) {
  TempDir dir;
  CStr missing(dir.file("missing.sch"));
  OLexWToken never;
  OLexWToken failed(missing);
  for (OLexWToken* lex : {&never, &failed}) {
    char sentinel[] = "untouched";
    char* token = sentinel;
    EXPECT_EQ(lex->readt(&token), -2);
    EXPECT_EQ(token, sentinel);
    char word[] = "word";
    EXPECT_EQ(lex->unreadt(word), -2);
    EXPECT_EQ(lex->readt(&token), -2);
  }

  Fixture f("only");
  char* token = nullptr;
  ASSERT_EQ(f.lex.readt(&token), 0);
  char* seen = token;
  EXPECT_EQ(f.lex.readt(&token), -4);
  EXPECT_EQ(token, seen);
  EXPECT_STREQ(token, "only");  // the buffer keeps the last token
}

}  // namespace
