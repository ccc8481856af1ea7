// tests/beautify/beautify_e2e_test.cc: the -beautify task of the real zemta
// binary: its exact output and NAME.BEA on the example schema, with -parse
// and alone; the .BEA parses to the same catalogue and beautifies to itself;
// every place the language lets a comment stand keeps its comments, each
// one in its order; a schema that does not pass leaves no .BEA and an old
// one as it was; an existing .BEA is replaced whole, and a write cut short
// by a file-size limit or a kill leaves the old one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/beautify/round_trip.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::RunResult;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;

constexpr char kBanner[] = "Varnel v. 1.0\r\n";
constexpr char kPasses[] = "PASS 1 through the schema file: SHOP.SCH OK!\nPASS 2 through the schema file: SHOP.SCH OK!\n";

constexpr char kShopBea[] =
    "; shop schema: comment lines start with a semicolon\n"
    "#SCHEMA SHOP\n"
    "#DEFINITION\n"
    "  CUST_ID  C   6\n"
    "  NAME     C  30     ; the customer's name\n"
    "  BORN     D   8\n"
    "  ACTIVE   L   1\n"
    "  NOTES    M  10\n"
    "  BALANCE  N  10  2  ; two decimals\n"
    "  RATE     F   8  3\n"
    "#END DEFINITION\n"
    "\n"
    "#DATAFILE CUSTOMER\n"
    "  #FIELDS\n"
    "    CUST_ID\n"
    "    NAME\n"
    "    BORN\n"
    "    ACTIVE\n"
    "    NOTES\n"
    "    BALANCE\n"
    "  #INDEXES\n"
    "    CUST_ID  Y  CUST_ID\n"
    "    BY_NAME  N  UPPER(NAME)\n"
    "#END DATAFILE\n"
    "\n"
    "#DATAFILE RATES\n"
    "  #FIELDS\n"
    "    CUST_ID\n"
    "    RATE\n"
    "#END DATAFILE\n"
    "\n"
    "#END SCHEMA\n";

RunResult zemta(const TempDir& dir, const std::string& args, const std::string& prefix = "") {
  return run_command("cd " + shell_quote(dir.path().string()) + " && " + prefix + shell_quote(ZEMTA_BINARY) + " " +
                     args);
}

std::string shop() { return read_file(std::string(ZEMTA_EXAMPLES_DIR) + "/SHOP.SCH"); }

// Names in `dir` other than the schema, its .BEA and the catalogue.
std::vector<std::string> strays(const TempDir& dir, const std::string& bea) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    if (name != "SHOP.SCH" && name != bea && name != "TMP") out.push_back(name);
  }
  return out;
}

TEST(BeautifyProgram, TheShopSchemaGivesItsBeaWithParseAndAlone) {
  for (const char* args : {"-parse -beautify SHOP", "-beautify SHOP", "-beautify -parse SHOP"}) {
    SCOPED_TRACE(args);
    TempDir dir;
    write_file(dir.file("SHOP.SCH"), shop());
    RunResult r = zemta(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPasses);
    EXPECT_EQ(r.err, kBanner);
    EXPECT_EQ(read_file(dir.file("SHOP.BEA")), kShopBea);
    EXPECT_TRUE(strays(dir, "SHOP.BEA").empty());
  }
}

// Alone, the task's pass goes to a catalogue of its own: the schema is
// judged by itself, and TMP keeps what it held.
TEST(BeautifyProgram, AloneTheTaskLeavesTheCatalogueAsItWas) {
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), shop());
  RunResult r = zemta(dir, "-beautify SHOP");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kPasses);
  EXPECT_EQ(beautify_test::dump_catalogue((dir.path() / "TMP").string()), "");

  // A field that only the catalogue defines does not make the schema pass.
  ASSERT_EQ(zemta(dir, "-parse SHOP").status, 0);
  std::string before = beautify_test::dump_catalogue((dir.path() / "TMP").string());
  write_file(dir.file("SHOP.SCH"), "#SCHEMA SHOP\n#DEFINITION\nA C 5\n#END DEFINITION\n"
                                   "#DATAFILE D\n#FIELDS\nA NAME\n#END DATAFILE\n#END SCHEMA\n");
  r = zemta(dir, "-beautify SHOP");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(kBanner) + "** Line 8, Undefined field name (NAME)\n");
  EXPECT_EQ(beautify_test::dump_catalogue((dir.path() / "TMP").string()), before);
  EXPECT_EQ(read_file(dir.file("SHOP.BEA")), kShopBea);  // from the first run
}

TEST(BeautifyProgram, TheTaskKeepsItsPlaceAndItsTraceLine) {
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), shop());
  RunResult r = zemta(dir, "-trace 2 -beautify -create -parse SHOP");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "do_preparation()\nparse_schema(0x1)\nPASS 1 through the schema file: SHOP.SCH OK!\n"
            "open_dbase(path=TMP)\ninit_dbf_fields()\ndo_task()\nparse_schema(0x2)\n"
            "PASS 2 through the schema file: SHOP.SCH OK!\nbeautify_schema()\ncreate_database()\n"
            "do_clean_up()\nclose_dbase()\n")
      << r.out;
  EXPECT_EQ(read_file(dir.file("SHOP.BEA")), kShopBea);
}

TEST(BeautifyProgram, TheBeaOfTheShopSchemaParsesToTheSameCatalogueAndBeautifiesToItself) {
  TempDir first, second;
  write_file(first.file("SHOP.SCH"), shop());
  ASSERT_EQ(zemta(first, "-parse -beautify SHOP").status, 0);
  write_file(second.file("SHOP.SCH"), read_file(first.file("SHOP.BEA")));
  RunResult r = zemta(second, "-parse -beautify SHOP");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kPasses);
  std::string catalogue = beautify_test::dump_catalogue((first.path() / "TMP").string());
  EXPECT_NE(catalogue.find("__IFILE|CUSTOMER|BY_NAME"), std::string::npos) << catalogue;
  EXPECT_EQ(beautify_test::dump_catalogue((second.path() / "TMP").string()), catalogue);
  EXPECT_EQ(read_file(second.file("SHOP.BEA")), kShopBea);
}

// A comment in every place where the parser takes one: before "#SCHEMA",
// after each item on its line, on lines of their own between any two
// items, between "#END" and the word that closes the section, and after
// "#END SCHEMA".
constexpr char kEveryPlace[] =
    "; one\n; two\n; three\n"
    "#SCHEMA S ; the name\n; before the definitions\n"
    "#DEFINITION\n; before A\n; and again\nA C 5 ; after A\nB N 10 2 ; after B\n; between B and END\n"
    "#END\n; between END and DEFINITION\nDEFINITION\n"
    "; before the first data file\n; second line\n"
    "#DATAFILE D1 ; after the name\n; before FIELDS\n#FIELDS ; after FIELDS\n; before A\nA\n; between A and B\n"
    "B ; after B\n#INDEXES\n; before T1\nT1 Y A ; after T1\n; between T1 and T2\nT2 N B\n"
    "#END\n; between END and DATAFILE\nDATAFILE\n"
    "; between the data files\n#DATAFILE D2\n#FIELDS\nA\n#END DATAFILE\n"
    "; before END SCHEMA\n#END\n; between END and SCHEMA\nSCHEMA ; after the end\n; tail one\n; tail two\n";

constexpr char kEveryPlaceBea[] =
    "; one\n; two\n; three\n"
    "#SCHEMA S  ; the name\n; before the definitions\n"
    "#DEFINITION\n  ; before A\n  ; and again\n  A  C   5     ; after A\n  B  N  10  2  ; after B\n"
    "; between B and END\n; between END and DEFINITION\n#END DEFINITION\n\n"
    "; before the first data file\n; second line\n"
    "#DATAFILE D1  ; after the name\n  ; before FIELDS\n  #FIELDS  ; after FIELDS\n    ; before A\n    A\n"
    "    ; between A and B\n    B  ; after B\n  #INDEXES\n    ; before T1\n    T1  Y  A  ; after T1\n"
    "    ; between T1 and T2\n    T2  N  B\n; between END and DATAFILE\n#END DATAFILE\n\n"
    "; between the data files\n#DATAFILE D2\n  #FIELDS\n    A\n#END DATAFILE\n\n"
    "; before END SCHEMA\n; between END and SCHEMA\n#END SCHEMA  ; after the end\n; tail one\n; tail two\n";

// Each schema is beautified by the real program, its .BEA checked byte for
// byte, then read as a schema itself: it must pass with the same lines, give
// the same catalogue and beautify to itself.
TEST(BeautifyProgram, EveryCommentKeepsItsPlaceAndItsOrder) {
  const std::string passes = "PASS 1 through the schema file: S.SCH OK!\nPASS 2 through the schema file: S.SCH OK!\n";
  struct Row {
    const char* what;
    std::string schema, bea;
  } rows[] = {
      {"two comments before the first item", "; one\n; two\n#SCHEMA S\n#END SCHEMA\n",
       "; one\n; two\n#SCHEMA S\n#END SCHEMA\n"},
      {"three comments before the first item", "; one\n; two\n; three\n#SCHEMA S\n#END SCHEMA\n",
       "; one\n; two\n; three\n#SCHEMA S\n#END SCHEMA\n"},
      {"words the parser skips among the comments before it",
       "title words\n; one\nmore\n; two\n#SCHEMA S\n#END SCHEMA\n",
       "; title words\n; one\n; more\n; two\n#SCHEMA S\n#END SCHEMA\n"},
      // Blanks after "one": the comment ends with the next line's first word.
      {"a comment that swallows a word, then another", "; one   \nJUNK\n; two\n#SCHEMA S\n#END SCHEMA\n",
       "; one JUNK\n; two\n#SCHEMA S\n#END SCHEMA\n"},
      // The file's first word is read whole, so all its pieces carry the
      // next line's number: the comment it opens goes on over that line.
      {"a first-line comment glued to its words runs on into the next line",
       ";one;two\n;three\n#SCHEMA S\n#END SCHEMA\n", "; one;two ;three\n#SCHEMA S\n#END SCHEMA\n"},
      {"a comment between \"#SCHEMA\" and its name", "#SCHEMA ;\n; about the name\nS\n#END SCHEMA\n",
       "; about the name\n#SCHEMA S\n#END SCHEMA\n"},
      {"CRLF lines", "; one\r\n; two\r\n#SCHEMA S ; name\r\n; three\r\n#END SCHEMA\r\n",
       "; one\r\n; two\r\n#SCHEMA S  ; name\r\n; three\r\n#END SCHEMA\r\n"},
      {"every place", kEveryPlace, kEveryPlaceBea},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir first, second;
    write_file(first.file("S.SCH"), row.schema);
    RunResult r = zemta(first, "-parse -beautify S");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, passes);
    EXPECT_EQ(r.err, kBanner);
    std::string bea = read_file(first.file("S.BEA"));
    EXPECT_EQ(bea, row.bea);

    write_file(second.file("S.SCH"), bea);
    r = zemta(second, "-parse -beautify S");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, passes);
    EXPECT_EQ(r.err, kBanner);
    EXPECT_EQ(read_file(second.file("S.BEA")), bea);
    EXPECT_EQ(beautify_test::dump_catalogue((second.path() / "TMP").string()),
              beautify_test::dump_catalogue((first.path() / "TMP").string()));
  }
}

TEST(BeautifyProgram, OnlyASchemaThatPassesIsBeautifiedAndAnOldBeaStaysAsItWas) {
  const std::string bad_type = "#SCHEMA SHOP\n#DEFINITION\nA X 5\n#END DEFINITION\n#END SCHEMA\n";
  const std::string type_message =
      "Line 3, Invalid field type (X)!\nField type is one character either C, D, L, M, N, or F\n"
      "C stands for character, D for date, L for logic,\nM for memo, N for numeric, and F for floating point\n";
  // Cut short, the schema is refused by the full pass or, where the pass
  // lets it through, by the formatter: either way its message comes first.
  const std::string early_end = "#SCHEMA SHOP\n#DEFINITION\nA C 5\n#END DEFINITION\n";
  const std::string eof_message = "** Unexpected EOF!\n";
  const std::string refused = "** SHOP.SCH did not pass to \"#END SCHEMA\": SHOP.BEA not written\n";
  struct Row {
    const std::string& schema;
    const char* args;
    std::string err;
  } rows[] = {
      {bad_type, "-beautify SHOP", kBanner + type_message},
      {bad_type, "-parse -beautify SHOP", kBanner + type_message},
      {early_end, "-beautify SHOP", kBanner + eof_message},
      {early_end, "-parse -beautify -create SHOP", kBanner + eof_message},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.schema + row.args);
    TempDir dir;
    write_file(dir.file("SHOP.SCH"), row.schema);
    write_file(dir.file("SHOP.BEA"), "old\n");
    RunResult r = zemta(dir, row.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "PASS 1 through the schema file: SHOP.SCH OK!\n");
    if (&row.schema == &early_end && r.err == row.err + refused) r.err = row.err;
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(read_file(dir.file("SHOP.BEA")), "old\n");
    EXPECT_TRUE(strays(dir, "SHOP.BEA").empty());
    EXPECT_FALSE(fs::exists(dir.path() / "TMP" / "CUSTOMER.DBF"));
  }
}

TEST(BeautifyProgram, AnExistingBeaIsReplacedWholeUnderItsOwnName) {
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), shop());
  write_file(dir.file("shop.bea"), std::string(10000, 'x'));
  RunResult r = zemta(dir, "-parse -beautify SHOP");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir.file("shop.bea")), kShopBea);
  EXPECT_TRUE(strays(dir, "shop.bea").empty());
}

// The catalogue is filled by a first run, so that the limited run's -parse
// writes nothing new to it and only the .BEA, longer than the limit's 512
// bytes, meets it.
TEST(BeautifyProgram, AWriteCutShortLeavesTheOldBea) {
  TempDir dir;
  std::string note = ";";
  for (int i = 0; i < 60; ++i) note += " abcdefghi";
  note += "\n";
  write_file(dir.file("SHOP.SCH"), note + shop());
  ASSERT_EQ(zemta(dir, "-parse SHOP").status, 0);
  write_file(dir.file("SHOP.BEA"), "old\n");

  RunResult limited = zemta(dir, "-parse -beautify SHOP >/dev/null", "trap '' XFSZ && ulimit -f 1 && ");
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.err, std::string(kBanner) + "** Unable to write SHOP.BEA: File too large\n");
  EXPECT_EQ(read_file(dir.file("SHOP.BEA")), "old\n");
  EXPECT_TRUE(strays(dir, "SHOP.BEA").empty());

  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "no strace";
  // Killed before the rename: the staged copy is left, the old .BEA kept;
  // the next run removes the copy and puts the new .BEA in place.
  RunResult killed =
      zemta(dir, "-parse -beautify SHOP >/dev/null", "strace -f -o /dev/null -e inject=rename:signal=SIGKILL ");
  EXPECT_NE(killed.status, 0);
  EXPECT_EQ(read_file(dir.file("SHOP.BEA")), "old\n");
  EXPECT_EQ(strays(dir, "SHOP.BEA").size(), 1u);
  EXPECT_EQ(zemta(dir, "-beautify SHOP").status, 0);
  EXPECT_EQ(read_file(dir.file("SHOP.BEA")), note + kShopBea);
  EXPECT_TRUE(strays(dir, "SHOP.BEA").empty());
}

}  // namespace
