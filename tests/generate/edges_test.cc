// tests/generate/edges_test.cc: the generated code at the edges of what a
// schema holds, end to end: zemta writes the code and creates the tables, the
// C compiler builds a program on the code and the engine's libraries, the
// program writes records and reads them back, and Perl's DBD::XBase reads the
// table the program left. Fields named as C keywords, and numbers as wide as
// their columns and at the widths where a member's C type changes.
#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "tests/dbase/table_support.h"
#include "tests/generate/generate_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using generate_test::compiles_as;
using generate_test::kC99;
using generate_test::links;
using generate_test::zemta;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::RunResult;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Creates the schema NAME's tables (in TMP) and code, builds NAME.C and
// main.c (`main_c`, compiled with `main_compiler`) into one program and runs
// it on TMP. The program's output, or the failure of a step before it.
RunResult run_program(const TempDir& dir, const std::string& name, const std::string& schema,
                      const std::string& main_c, const std::string& main_compiler) {
  write_file(dir.file(name + ".SCH"), schema);
  RunResult r = zemta(dir, {"-parse", "-create", "-generate", name});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  if (r.status != 0) return r;
  write_file(dir.file("main.c"), main_c);
  RunResult failed;
  failed.status = -1;
  if (auto ok = compiles_as(dir, name + ".C", name + ".o", kC99); !ok) {
    ADD_FAILURE() << ok.message();
    return failed;
  }
  if (auto ok = compiles_as(dir, "main.c", "main.o", main_compiler); !ok) {
    ADD_FAILURE() << ok.message();
    return failed;
  }
  if (auto ok = links(dir, {name + ".o", "main.o"}, "program"); !ok) {
    ADD_FAILURE() << ok.message();
    return failed;
  }
  return run_command("cd " + shell_quote(dir.path().string()) + " && ./program TMP");
}

// Every keyword of C99 that begins with a letter, the words C23 makes
// keywords and the macros standard headers define for them, GNU C's
// keywords, and the lower-case macros of the standard headers. A member's
// name is the field's in lower case; each of these gets f_ before it.
const char* const kWords[] = {
    // C99
    "AUTO", "BREAK", "CASE", "CHAR", "CONST", "CONTINUE", "DEFAULT", "DO", "DOUBLE", "ELSE",
    "ENUM", "EXTERN", "FLOAT", "FOR", "GOTO", "IF", "INLINE", "INT", "LONG", "REGISTER",
    "RESTRICT", "RETURN", "SHORT", "SIGNED", "SIZEOF", "STATIC", "STRUCT", "SWITCH", "TYPEDEF",
    "UNION", "UNSIGNED", "VOID", "VOLATILE", "WHILE",
    // C23 and the headers' macros
    "BOOL", "TRUE", "FALSE", "ALIGNAS", "ALIGNOF", "CONSTEXPR", "NULLPTR", "TYPEOF", "COMPLEX",
    "IMAGINARY", "NORETURN",
    // GNU C
    "ASM",
    // <stdio.h>, <errno.h>
    "STDIN", "STDOUT", "STDERR", "ERRNO",
};
// The keywords that begin with _ (C99's three, and C11's that fit a field
// name: _Static_assert and _Thread_local are longer than 10 characters). A
// schema may name fields so, though the engine creates no such column: the
// code is generated and compiled, not run.
const char* const kUnderscoreWords[] = {"_BOOL",    "_COMPLEX", "_IMAGINARY", "_ALIGNAS",
                                        "_ALIGNOF", "_ATOMIC",  "_GENERIC",   "_NORETURN"};

std::string schema_of(const std::string& name, const std::vector<std::string>& fields) {
  std::string schema = "#SCHEMA " + name + "\n#DEFINITION\n";
  for (const std::string& f : fields) schema += "  " + f + " C 10\n";
  schema += "#END DEFINITION\n#DATAFILE WORDS\n#FIELDS\n";
  for (const std::string& f : fields) schema += "  " + f + "\n";
  return schema + "#END DATAFILE\n#END SCHEMA\n";
}

// A data file of one text field per word: the members are named apart from
// the words, the header compiles as C99, as GNU C and after the standard
// headers that define macros of those names, and each member takes its text
// to the right column. The words that begin with _ get members of their own
// as well.
TEST(GeneratedEdges, FieldsNamedAsCKeywordsGetMembersOfTheirOwn) {
  const std::string schema = schema_of("KW", std::vector<std::string>(std::begin(kWords), std::end(kWords)));
  std::string main_c =
      "#include <complex.h>\n#include <errno.h>\n#include <stdalign.h>\n#include <stdbool.h>\n"
      "#include <stdio.h>\n#include <stdnoreturn.h>\n#include <string.h>\n#include \"KW.H\"\n"
      "int main(int argc, char** argv) {\n  C4CODE code;\n  KW_WORDS_FILE f;\n  KW_WORDS rec;\n"
      "  (void)argc;\n  d4init(&code);\n  memset(&rec, 0, sizeof rec);\n"
      "  if (kw_words_open(&f, &code, argv[1]) != 0) return 1;\n";
  for (const char* w : kWords) main_c += "  strcpy(rec.f_" + lower(w) + ", \"" + lower(w) + "\");\n";
  main_c += "  if (kw_words_append(&f, &rec) != 0) return 2;\n  memset(&rec, 0, sizeof rec);\n"
            "  if (kw_words_first(&f) != 0 || kw_words_read(&f, &rec) != 0) return 3;\n";
  for (const char* w : kWords) main_c += "  printf(\"%s\\n\", rec.f_" + lower(w) + ");\n";
  main_c += "  return kw_words_close(&f) != 0 ? 4 : 0;\n}\n";

  TempDir dir;
  RunResult r = run_program(dir, "KW", schema, main_c,
                            std::string(ZEMTA_CC) + " -x c -std=c11 -Wall -Wextra -Werror -pedantic");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string h = read_file(dir.file("KW.H"));
  std::string printed, dump = "TABLE 1\n";
  for (const char* w : kWords) dump += "FIELD " + std::string(w) + " C 10 0\n";
  dump += "RECORD 1\n";
  for (const char* w : kWords) {
    const std::string word = lower(w);
    EXPECT_NE(h.find("\n  char f_" + word + "[10 + 1]; /* " + w + " C 10"), std::string::npos) << w;
    printed += word + "\n";
    dump += std::string(w) + "=" + word + std::string(10 - word.size(), ' ') + "\n";
  }
  EXPECT_EQ(r.out, printed);
  EXPECT_EQ(table_test::xbase_dump(dir.file("TMP/WORDS.DBF")), dump);
  // The GNU dialect, where asm and typeof are keywords too.
  EXPECT_TRUE(compiles_as(dir, "KW.C", "KW.gnu.o", std::string(ZEMTA_CC) + " -x c -std=gnu11 -Wall -Wextra -Werror"));

  TempDir under;
  write_file(under.file("UW.SCH"),
             schema_of("UW", std::vector<std::string>(std::begin(kUnderscoreWords), std::end(kUnderscoreWords))));
  r = zemta(under, {"-generate", "UW"});
  ASSERT_EQ(r.status, 0) << r.err;
  h = read_file(under.file("UW.H"));
  for (const char* w : kUnderscoreWords)
    EXPECT_NE(h.find("\n  char f_" + lower(w) + "[10 + 1]; /* " + w + " C 10"), std::string::npos) << w;
  EXPECT_TRUE(compiles_as(under, "UW.C", "UW.o",
                          std::string(ZEMTA_CC) + " -x c -std=c11 -Wall -Wextra -Werror -pedantic"));
}

// A number field is a long up to 9 digits, which a long holds wherever C
// runs (32 bits at the least); wider, or with decimals, a double.
TEST(GeneratedEdges, NumberMembersAreLongUpToNineDigitsAndDoubleBeyond) {
  struct Case {
    const char* field;  // name and definition
    const char* member;
  };
  const Case cases[] = {
      {"N1 N 1 0", "long n1;"},      {"N9 N 9 0", "long n9;"},
      {"N10 N 10 0", "double n10;"}, {"N18 N 18 0", "double n18;"},
      {"N19 N 19 0", "double n19;"}, {"N20 N 20 0", "double n20;"},
      {"F9 F 9 0", "long f9;"},      {"F10 F 10 0", "double f10;"},
      {"N9D1 N 9 1", "double n9d1;"}, {"N4D2 N 4 2", "double n4d2;"},
  };
  std::string schema = "#SCHEMA TYPES\n#DEFINITION\n";
  for (const Case& c : cases) schema += "  " + std::string(c.field) + "\n";
  schema += "#END DEFINITION\n#DATAFILE T\n#FIELDS\n";
  for (const Case& c : cases) {
    std::string f = c.field;
    schema += "  " + f.substr(0, f.find(' ')) + "\n";
  }
  schema += "#END DATAFILE\n#END SCHEMA\n";
  TempDir dir;
  write_file(dir.file("TYPES.SCH"), schema);
  RunResult r = zemta(dir, {"-generate", "TYPES"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string h = read_file(dir.file("TYPES.H"));
  for (const Case& c : cases) EXPECT_NE(h.find(std::string("\n  ") + c.member), std::string::npos) << c.field;
  EXPECT_TRUE(generate_test::compiles(dir, "TYPES"));
}

// Numbers that fill their columns to the last character, the sign among
// them, are written and read back as they are, at each width where the
// member's type changes (9 and 10 digits; 18 and 19, the widths beyond
// which no 64-bit integer would reach either); one character more is
// refused and changes nothing. The values at 18 and 19 digits are ones a
// double holds exactly.
TEST(GeneratedEdges, NumbersAsWideAsTheirColumnsGoThroughWhole) {
  const std::string schema =
      "#SCHEMA NUM\n#DEFINITION\n  P52 N 5 2\n  F52 F 5 2\n  W4 N 4 0\n  W9 N 9 0\n"
      "  W10 N 10 0\n  W18 N 18 0\n  W19 N 19 0\n#END DEFINITION\n#DATAFILE FULL\n#FIELDS\n"
      "  P52 F52 W4 W9 W10 W18 W19\n#END DATAFILE\n#END SCHEMA\n";
  const std::string main_c = R"(#include <stdio.h>
#include "NUM.H"

static int put(NUM_FULL_FILE* f, double p52, double f52, long w4, long w9, double w10,
               double w18, double w19) {
  NUM_FULL rec;
  rec.p52 = p52;
  rec.f52 = f52;
  rec.w4 = w4;
  rec.w9 = w9;
  rec.w10 = w10;
  rec.w18 = w18;
  rec.w19 = w19;
  return num_full_append(f, &rec);
}

int main(int argc, char** argv) {
  C4CODE code;
  NUM_FULL_FILE f;
  NUM_FULL rec;
  int r;
  (void)argc;
  d4init(&code);
  if (num_full_open(&f, &code, argv[1]) != 0) return 1;
  printf("%d\n", put(&f, -9.99, -9.99, -999, -99999999, -999999999, -1e16, -1e17));
  printf("%d\n", put(&f, 99.99, 99.99, 9999, 999999999, 9999999999.0, 1e17, 9e18));
  /* one character too many, column by column */
  printf("%d\n", put(&f, 100, 0, 0, 0, 0, 0, 0));
  printf("%d\n", put(&f, -10, 0, 0, 0, 0, 0, 0));
  printf("%d\n", put(&f, 0, -10, 0, 0, 0, 0, 0));
  printf("%d\n", put(&f, 0, 0, 10000, 0, 0, 0, 0));
  printf("%d\n", put(&f, 0, 0, -1000, 0, 0, 0, 0));
  printf("%d\n", put(&f, 0, 0, 0, 1000000000, 0, 0, 0));
  printf("%d\n", put(&f, 0, 0, 0, -100000000, 0, 0, 0));
  printf("%d\n", put(&f, 0, 0, 0, 0, 10000000000.0, 0, 0));
  printf("%d\n", put(&f, 0, 0, 0, 0, -1000000000.0, 0, 0));
  printf("%d\n", put(&f, 0, 0, 0, 0, 0, 1e18, 0));
  printf("%d\n", put(&f, 0, 0, 0, 0, 0, 0, 1e19));
  printf("%d\n", put(&f, 0, 0, 0, 0, 0, 0, -1e18));
  printf("%ld records\n", d4reccount(f.data));
  for (r = num_full_first(&f); r == 0; r = num_full_next(&f)) {
    if (num_full_read(&f, &rec) != 0) return 2;
    printf("%.2f|%.2f|%ld|%ld|%.0f|%.0f|%.0f\n", rec.p52, rec.f52, rec.w4, rec.w9, rec.w10,
           rec.w18, rec.w19);
  }
  return num_full_close(&f) != 0 ? 3 : 0;
}
)";
  TempDir dir;
  RunResult r = run_program(dir, "NUM", schema, main_c, kC99);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string no_fit = std::to_string(D4_NO_FIT) + "\n";
  std::string refused;
  for (int i = 0; i < 12; ++i) refused += no_fit;
  EXPECT_EQ(r.out, "0\n0\n" + refused + "2 records\n" +
                       "-9.99|-9.99|-999|-99999999|-999999999|-10000000000000000|-100000000000000000\n"
                       "99.99|99.99|9999|999999999|9999999999|100000000000000000|9000000000000000000\n");
  EXPECT_EQ(table_test::xbase_dump(dir.file("TMP/FULL.DBF")),
            "TABLE 2\nFIELD P52 N 5 2\nFIELD F52 F 5 2\nFIELD W4 N 4 0\nFIELD W9 N 9 0\n"
            "FIELD W10 N 10 0\nFIELD W18 N 18 0\nFIELD W19 N 19 0\n"
            "RECORD 1\nP52=-9.99\nF52=-9.99\nW4=-999\nW9=-99999999\nW10=-999999999\n"
            "W18=-10000000000000000\nW19=-100000000000000000\n"
            "RECORD 2\nP52=99.99\nF52=99.99\nW4=9999\nW9=999999999\nW10=9999999999\n"
            "W18=100000000000000000\nW19=9000000000000000000\n");
}

}  // namespace
