// tests/beautify/format_test.cc: the canonical layout, row by row of a table
// of schemas, each with the text its .BEA must hold; and for every row the
// formatter's two promises: the .BEA parses to the same catalogue, and
// beautifying it gives it back byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/beautify/round_trip.h"
#include "tests/support/tempdir.h"

namespace {

using beautify_test::round_trip;
using beautify_test::RoundTrip;

// Runs each test in a scratch directory: the catalogue and the schema files
// are relative to it, as they are to the program.
class InScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(home_), 0); }

  testing_support::TempDir dir_;
  char home_[4096];
};

void expect_promises(const RoundTrip& rt) {
  ASSERT_TRUE(rt.beautified);
  EXPECT_TRUE(rt.again_passed) << rt.bea;
  EXPECT_EQ(rt.catalogue_again, rt.catalogue) << rt.bea;
  EXPECT_EQ(rt.bea_again, rt.bea);
  EXPECT_EQ(rt.catalogue.find("no table"), std::string::npos);
}

struct Case {
  const char* rule;
  const char* schema;
  const char* bea;
};

const Case kLayouts[] = {
    {"keywords, types and flags in upper case; numbers as the parser reads them; names as written",
     "#schema s\n#definition\na c +7\nb n 10x -1\ncc f 8 3\nd c 30 2\n#end definition\n"
     "#datafile df\n#fields\na b cc\n#indexes\nt1 y a\nlonger.t 0 UPPER(a)\nt3 n cc\n#end datafile\n"
     "#datafile two\n#fields a\n#end datafile\n#end schema\n",
     "#SCHEMA s\n#DEFINITION\n  a   C   7\n  b   N  10  0\n  cc  F   8  3\n  d   C  30\n#END DEFINITION\n\n"
     "#DATAFILE df\n  #FIELDS\n    a\n    b\n    cc\n  #INDEXES\n    t1        Y  a\n    longer.t  N  UPPER(a)\n"
     "    t3        N  cc\n#END DATAFILE\n\n#DATAFILE two\n  #FIELDS\n    a\n#END DATAFILE\n\n#END SCHEMA\n"},

    {"comments on lines of their own stay before their item; comments after an item stay after it, aligned",
     "; head\n#SCHEMA S ; the name\n#DEFINITION\n; about A\nA C 5 ; short\nLONGNAME N 12 2\nB D 8    ; date\n"
     "#END ; closing\nDEFINITION\n; between\n#DATAFILE D ; df\n#FIELDS\nA ; first\nLONGNAME\n"
     "#INDEXES ; tags\nT Y A ; unique\n; last\n#END DATAFILE\n#END SCHEMA\n",
     "; head\n#SCHEMA S  ; the name\n#DEFINITION\n  ; about A\n  A         C   5     ; short\n"
     "  LONGNAME  N  12  2\n  B         D   8     ; date\n#END DEFINITION  ; closing\n\n; between\n"
     "#DATAFILE D  ; df\n  #FIELDS\n    A         ; first\n    LONGNAME\n  #INDEXES  ; tags\n"
     "    T  Y  A  ; unique\n; last\n#END DATAFILE\n\n#END SCHEMA\n"},

    // A comment ends with the first word of a later line: after blanks at
    // its end, that word is the next line's and the comment takes it.
    {"a comment keeps the word it swallows; a comment of a lone ';' before another comment goes",
     "; first   \n; second\n#SCHEMA S ;\n; next\n#DEFINITION\nA C 5 ; blanks follow   \nJUNK B C 6\n"
     "#END ;\n; x\nDEFINITION\n#END SCHEMA\n",
     "; first\n; second\n#SCHEMA S\n; next\n#DEFINITION\n  A  C  5  ; blanks follow JUNK\n  B  C  6\n"
     "; x\n#END DEFINITION\n\n#END SCHEMA\n"},

    {"words the parser skips are kept as comments",
     "title words\n#SCHEMA S version 2\n#DEFINITION\nA C 5\n#END DEFINITION\nstray\n#DATAFILE D\n"
     "#FIELDS\nA\n#END DATAFILE\n#END SCHEMA trailing ; text\nmore text\n; and a comment\n",
     "; title words\n#SCHEMA S  ; version 2\n#DEFINITION\n  A  C  5\n#END DEFINITION\n\n; stray\n"
     "#DATAFILE D\n  #FIELDS\n    A\n#END DATAFILE\n\n#END SCHEMA  ; trailing ; text\n; more text\n"
     "; and a comment\n"},

    {"a C field before a field whose name reads as a number shows its 0 decimals",
     "#SCHEMA S\n#DEFINITION\nA C 5 0 2ND C 3\nL L 1 7 9 D 8\n#END DEFINITION\n#END SCHEMA\n",
     "#SCHEMA S\n#DEFINITION\n  A    C  5  0\n  2ND  C  3\n  L    L  1  0\n  9    D  8\n#END DEFINITION\n\n"
     "#END SCHEMA\n"},

    {"keys the parser takes whole: ';' and '#END'",
     "#SCHEMA S\n#DEFINITION\nA C 5\n#END DEFINITION\n#DATAFILE D\n#FIELDS\nA\n#INDEXES\nT1 N ;\n"
     "T2 N #END\n#END DATAFILE\n#END SCHEMA\n",
     "#SCHEMA S\n#DEFINITION\n  A  C  5\n#END DEFINITION\n\n#DATAFILE D\n  #FIELDS\n    A\n  #INDEXES\n"
     "    T1  N  ;\n    T2  N  #END\n#END DATAFILE\n\n#END SCHEMA\n"},

    {"CRLF line ends are kept; a Ctrl-Z ends the text; the last line gets its line end",
     "#SCHEMA S\r\n#DEFINITION\r\nA C 5 ; c\r\n#END DEFINITION\r\n#END SCHEMA\x1a; after\r\n",
     "#SCHEMA S\r\n#DEFINITION\r\n  A  C  5  ; c\r\n#END DEFINITION\r\n\r\n#END SCHEMA\r\n"},

    {"a comment keeps its text where no blank stood beside a ';'; other blanks become one",
     "#SCHEMA S ;name;x\n;next   words\n#END SCHEMA\n", "#SCHEMA S  ;name;x\n;next words\n#END SCHEMA\n"},

    // Found by the fuzz target: glued, ";abc" would be the file's first word,
    // read whole before ";" is a delimiter, and take the next line's number.
    {"a comment that opens the file gets a blank after its ';'", ";abc   \n; next\n#SCHEMA S\n#END SCHEMA\n",
     "; abc\n; next\n#SCHEMA S\n#END SCHEMA\n"},

    {"a schema without a definition section", "#SCHEMA S\n#END SCHEMA", "#SCHEMA S\n#END SCHEMA\n"},
};

TEST_F(InScratch, EachSchemaIsLaidOutTheOneWayAndKeepsItsPromises) {
  for (const Case& c : kLayouts) {
    SCOPED_TRACE(c.rule);
    RoundTrip rt = round_trip(c.schema);
    expect_promises(rt);
    EXPECT_EQ(rt.bea, c.bea);
  }
}

// The full pass refuses such a schema itself; the formatter does not lean
// on that.
TEST_F(InScratch, ASchemaThatEndsBeforeEndSchemaIsNotBeautified) {
  beautify_test::spill("ORIG.SCH", "#SCHEMA S\n#DEFINITION\nA C 5\n#END DEFINITION\n");
  EXPECT_EQ(beautify_file("ORIG"), 0);
  EXPECT_FALSE(std::filesystem::exists("ORIG.BEA"));
  EXPECT_EQ(beautify::format_schema("#SCHEMA S\n#END"), std::nullopt);
  EXPECT_EQ(beautify::format_schema("#SCHEMA S\n#END SCHEMA"), "#SCHEMA S\n#END SCHEMA\n");
}

}  // namespace
