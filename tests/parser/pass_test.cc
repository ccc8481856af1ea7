// tests/parser/pass_test.cc: the passes as the program runs them. The first
// pass opens the schema file and stops at the schema name without touching
// the catalogue; the full pass writes the catalogue with lines and
// priorities in file order, and a second full pass only warns. Also: how
// opening fails, the pass lines and trace lines, and Ctrl-Break at a word.
#include <csignal>
#include <string>
#include <vector>

#include "dos/brk.h"
#include "tests/parser/parser_fixture.h"

namespace parser_test {
namespace {

const std::string kShop =
    "; shop schema: comment lines start with a semicolon\n"
    "#SCHEMA SHOP\n"
    "#DEFINITION\n"
    "  CUST_ID   C 6\n"
    "  NAME      C 30      ; the customer's name\n"
    "  BORN      D 8\n"
    "  ACTIVE    L 1\n"
    "  NOTES     M 10\n"
    "  BALANCE   N 10 2    ; two decimals\n"
    "  RATE      F 8 3\n"
    "#END DEFINITION\n"
    "#DATAFILE CUSTOMER\n"
    "#FIELDS\n"
    "  CUST_ID NAME BORN ACTIVE NOTES BALANCE\n"
    "#INDEXES\n"
    "  CUST_ID Y CUST_ID\n"
    "  BY_NAME N UPPER(NAME)\n"
    "#END DATAFILE\n"
    "#DATAFILE RATES\n"
    "#FIELDS\n"
    "  CUST_ID RATE\n"
    "#END DATAFILE\n"
    "#END SCHEMA\n";

// The number is the count of passes, not the pass asked for: a full pass that runs first also
// prints PASS 1, and the second full pass in SecondPassOnlyWarns prints PASS 2.
const std::string kPass1 = "PASS 1 through the schema file: SHOP.SCH OK!\n";

// The first pass runs before the catalogue is open, as in the program: were
// it to go past the schema name, it would write to tables that are not there.
class FirstPass : public ParserTest {
 protected:
  // Set in the constructor, so the flag is in place before SetUp() and the test body run.
  FirstPass() { open_catalogue_ = false; }
};

// Pass 0 asks for nothing, which counts as success: the result is 1, no lexer is made and the pass
// count stays 0. Trace level 2 makes the call itself visible, so the one line of output shows that
// parse_schema was entered and returned without going further.
TEST_F(FirstPass, NotAskedForOpensNothing) {
  trace = 2;
  write_schema(kShop);
  Pass p = run(0);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.out, "parse_schema(0x0)\n");
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(globals.lex, nullptr);
  EXPECT_EQ(globals.parse_cnt, 0);
}

TEST_F(FirstPass, StopsAtTheSchemaName) {
  // The trailing words stand after #END SCHEMA, far behind the point where this pass stops, so
  // they can neither fail it nor reach stderr.
  write_schema(kShop + "garbage that the full pass would refuse");
  Pass p = run(1);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.out, kPass1);
  EXPECT_EQ(p.err, "");
  EXPECT_STREQ(globals.db_file, "SHOP");
  EXPECT_EQ(globals.parse_cnt, 1);
}

TEST_F(FirstPass, DefinitionErrorsWaitForTheFullPass) {
  write_schema("#SCHEMA SHOP\n#DEFINITION\nA X 1\n");
  Pass p = run(1);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.out, kPass1);
}

TEST_F(FirstPass, FindsTheFileWhateverTheCaseOfItsName) {
  // Three things vary at once: the file name and the keyword are in lower case, and the text ends
  // without a newline. The pass line still shows SHOP.SCH, the name asked for, while db_file takes
  // the schema name as the text spells it, "shop".
  write_schema("#schema shop", "shop.sch");
  Pass p = run(1);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.out, kPass1);
  EXPECT_STREQ(globals.db_file, "shop");
}

TEST_F(FirstPass, WithoutHeaderReadsToTheEnd) {
  write_schema("no header here\n");
  Pass p = run(1);
  // A result of 1 does not prove that a name was found: here the end of the file is reported on
  // stderr, no pass line is printed and db_file stays empty. A full pass that meets the end of the
  // file early returns 0 instead, as DefinitionCutByEndOfFileIsNotWritten shows.
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "** Unexpected EOF!\n");
  EXPECT_STREQ(globals.db_file, "");
}

TEST_F(FirstPass, InvalidSchemaName) {
  // TOO_LONG_1 uses only permitted characters but has 10 of them, over the limit of 8, so the
  // length alone gets it refused.
  write_schema("#SCHEMA TOO_LONG_1 #END SCHEMA");
  Pass p = run(1);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err,
            "Line 1, Invalid schema name: TOO_LONG_1\nSchema name must be 8 characters long\n"
            "and contain only \"_\", and alphanumeric characters.\n");
}

// One way of opening a schema file and what must come of it. The text is written only when a file
// is named, and the expected result serves as the expected pass count too.
struct OpenCase {
  const char* name;
  std::string file;  // empty: no file
  std::string text;
  // The name as the user would give it, without ".SCH", which is added when the file is opened.
  std::string schema_file;
  std::string err;
  int16_t result;
};

// Names the case in test listings and failures instead of dumping its bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

// Derives from FirstPass so that these cases, too, run without an open catalogue; the two that get
// past the opening stop at the schema name.
class Opening : public FirstPass, public testing::WithParamInterface<OpenCase> {};

TEST_P(Opening, FailsBeforeTheFirstWord) {
  const OpenCase& c = GetParam();
  if (!c.file.empty()) write_schema(c.text, c.file);
  Pass p = run(1, c.schema_file.c_str());
  EXPECT_EQ(p.err, c.err);
  EXPECT_EQ(p.result, c.result);
  // Only a pass that opened the file counts.
  EXPECT_EQ(globals.parse_cnt, c.result);
}

// With ".SCH" and the terminating null, 75 characters come to exactly 80 bytes and 76 to 81. Both
// strings must stay above kOpenCases: objects at namespace scope are initialised in the order they
// are defined, and the table copies these while it is built.
const std::string kName75(75, 'S');
const std::string kName76(76, 'S');
// A missing file, an empty one and one of white space alone give the same message, so stderr does
// not tell them apart. The limits are tested as pairs, the longest that passes next to the first
// that fails: 254 and 255 characters for the first word, 75 and 76 for the file name. In the 254
// case the long word is then skipped and #SCHEMA found after it.
const std::vector<OpenCase> kOpenCases = {
    {"MissingFile", "", "", "SHOP", "** OLex Not Initialized!\n", 0},
    {"EmptyFile", "SHOP.SCH", "", "SHOP", "** OLex Not Initialized!\n", 0},
    {"OnlyWhiteSpace", "SHOP.SCH", " \t\n\r\n\v\f\n", "SHOP", "** OLex Not Initialized!\n", 0},
    {"FirstWordTooLongToGiveBack", "SHOP.SCH", std::string(255, 'w') + " #SCHEMA S", "SHOP",
     "** OLex UnGet Buffer Not Enough!\n", 0},
    {"FirstWordLongestToGiveBack", "SHOP.SCH", std::string(254, 'w') + " #SCHEMA S", "SHOP", "", 1},
    // The file name is built in 80 bytes: 75 characters and ".SCH" fit, 76
    // would open a file of another name, so nothing is opened.
    {"LongestSchemaFileName", kName75 + ".SCH", "#SCHEMA S", kName75, "", 1},
    {"SchemaFileNameTooLong", kName76 + ".SCH", "#SCHEMA S", kName76, "** OLex Not Initialized!\n", 0},
};
// Uses each case's name as the suffix of its test name, so names must be unique and made of
// letters and digits, without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Pass, Opening, testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Record contents, read back through the catalogue: names come back padded
// to their column's width.
struct Def {
  std::string name;
  char type;
  int16_t width, decimals;
  int32_t line;
  // Compares all members, so EXPECT_EQ can check a whole vector of definitions, their order
  // included.
  bool operator==(const Def&) const = default;
};
// Record numbers start at 1 and the loop ends at the first read that does not return 1. A read
// that fails midway therefore shows as a list that is too short, not as an error of its own; the
// same holds for the three readers below.
std::vector<Def> defs() {
  std::vector<Def> out;
  char name[kFnameSize];
  char type;
  int16_t width, decimals;
  int32_t line;
  for (int32_t r = 1; read_def_dbf(r, name, &type, &width, &decimals, nullptr, &line) == 1; ++r)
    out.push_back({name, type, width, decimals, line});
  return out;
}
std::string dfiles() {
  std::string out;
  char name[kDnameSize];
  int32_t line;
  int16_t prior;
  for (int32_t r = 1; read_dfile_dbf(r, name, &line, &prior) == 1; ++r)
    out += std::string(name) + "/" + std::to_string(prior) + "/" + std::to_string(line) + "\n";
  return out;
}
std::string dfields() {
  std::string out;
  char dname[kDnameSize], fname[kFnameSize];
  int16_t prior;
  for (int32_t r = 1; read_df_dbf(r, dname, fname, &prior) == 1; ++r)
    out += std::string(dname) + "/" + fname + "/" + std::to_string(prior) + "\n";
  return out;
}
// Gives data file/index/unique/key/priority/line for each record. The unique flag is a char, which
// std::to_string promotes to int, so it is printed as a number: the tests see 20 for Y or 1, and 0
// for N, n or 0.
std::string indexes() {
  std::string out;
  char dname[kDnameSize], iname[kInameSize], key[kKeySize], unique;
  int32_t line;
  int16_t prior;
  for (int32_t r = 1; read_ifile_dbf(r, dname, iname, &unique, key, &line, &prior) == 1; ++r)
    out += std::string(dname) + "/" + iname + "/" + std::to_string(unique) + "/" + key + "/" + std::to_string(prior) +
           "/" + std::to_string(line) + "\n";
  return out;
}

using FullPass = ParserTest;

TEST_F(FullPass, WritesTheShopSchemaInFileOrder) {
  Pass p = parse(kShop);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.out, kPass1);
  // A definition carries the line of its name; the data file the line its
  // name was read on, which, ending its line, counts as the next; an index
  // entry the line of its key.
  EXPECT_EQ(defs(), (std::vector<Def>{{"CUST_ID   ", 'C', 6, 0, 4},
                                      {"NAME      ", 'C', 30, 0, 5},
                                      {"BORN      ", 'D', 8, 0, 6},
                                      {"ACTIVE    ", 'L', 1, 0, 7},
                                      {"NOTES     ", 'M', 10, 0, 8},
                                      {"BALANCE   ", 'N', 10, 2, 9},
                                      {"RATE      ", 'F', 8, 3, 10}}));
  EXPECT_EQ(dfiles(), "CUSTOMER/1/13\nRATES   /2/20\n");
  EXPECT_EQ(dfields(),
            "CUSTOMER/CUST_ID   /1\nCUSTOMER/NAME      /2\nCUSTOMER/BORN      /3\nCUSTOMER/ACTIVE    /4\n"
            "CUSTOMER/NOTES     /5\nCUSTOMER/BALANCE   /6\nRATES   /CUST_ID   /1\nRATES   /RATE      /2\n");
  // Keys come back 80 characters wide: CUST_ID has 7, so 73 blanks follow, and UPPER(NAME) has 11,
  // so 69 follow.
  std::string key_pad(73, ' ');
  EXPECT_EQ(indexes(), "CUSTOMER/CUST_ID     /20/CUST_ID" + key_pad + "/1/17\n" +
                           "CUSTOMER/BY_NAME     /0/UPPER(NAME)" + std::string(69, ' ') + "/2/18\n");
}

TEST_F(FullPass, SecondPassOnlyWarns) {
  write_schema(kShop);
  // Both passes read the same file into the same catalogue, and an ASSERT stops the test here if
  // the first fails, since the warnings below depend on its records.
  ASSERT_EQ(run(2).result, 1);
  Pass p = run(2);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.out,
            "WARNING!  Not unique field CUST_ID at line 4\n"
            "WARNING!  Not unique field NAME at line 5\n"
            "WARNING!  Not unique field BORN at line 6\n"
            "WARNING!  Not unique field ACTIVE at line 7\n"
            "WARNING!  Not unique field NOTES at line 8\n"
            "WARNING!  Not unique field BALANCE at line 9\n"
            "WARNING!  Not unique field RATE at line 10\n"
            "WARNING!  Not unique datafile CUSTOMER at line 13\n"
            "WARNING!  Not unique data field CUST_ID at line 14\n"
            "WARNING!  Not unique data field NAME at line 14\n"
            "WARNING!  Not unique data field BORN at line 14\n"
            "WARNING!  Not unique data field ACTIVE at line 14\n"
            "WARNING!  Not unique data field NOTES at line 14\n"
            "WARNING!  Not unique data field BALANCE at line 15\n"
            "WARNING!  Not unique indexfile CUST_ID at line 17\n"
            "WARNING!  Not unique indexfile BY_NAME at line 18\n"
            "WARNING!  Not unique datafile RATES at line 20\n"
            "WARNING!  Not unique data field CUST_ID at line 21\n"
            "WARNING!  Not unique data field RATE at line 22\n"
            "PASS 2 through the schema file: SHOP.SCH OK!\n");
  // The record counts are those of a single pass, so a duplicate is skipped after its warning, not
  // added again.
  EXPECT_EQ(defs().size(), 7u);
  EXPECT_EQ(dfiles(), "CUSTOMER/1/13\nRATES   /2/20\n");
}

TEST_F(FullPass, DecimalsAsStored) {
  // Numbers are read as far as their digits go, so 2.5 gives 2, 10x gives 10 and +7 gives 7. A
  // negative count of decimals becomes 0, type C drops the decimals it is given, and a width of 0
  // is accepted.
  Pass p = parse(
      "#SCHEMA S #DEFINITION\n"
      "C1 C 30 2\nN1 N 10 -1\nN2 N 10 0\nF1 F 10 2.5\nN3 N 5 3\nW1 C 10x\nW2 C +7 W3 C 0\n"
      "#END DEFINITION #END SCHEMA");
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(defs(), (std::vector<Def>{{"C1        ", 'C', 30, 0, 2},
                                      {"N1        ", 'N', 10, 0, 3},
                                      {"N2        ", 'N', 10, 0, 4},
                                      {"F1        ", 'F', 10, 2, 5},
                                      {"N3        ", 'N', 5, 3, 6},
                                      {"W1        ", 'C', 10, 0, 7},
                                      {"W2        ", 'C', 7, 0, 8},
                                      {"W3        ", 'C', 0, 0, 8}}));
}

TEST_F(FullPass, LowerCaseTypeIsStoredInUpperCase) {
  // Only the type is changed to upper case; the names a and b keep the case they were written in.
  Pass p = parse("#SCHEMA S #DEFINITION a c 1 b n 5 1 #END DEFINITION #END SCHEMA");
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(defs(), (std::vector<Def>{{"a         ", 'C', 1, 0, 1}, {"b         ", 'N', 5, 1, 1}}));
}

// A definition is written when the word after it arrives: before a bad next
// name is refused, and never when the file ends first.
TEST_F(FullPass, DefinitionWrittenByTheWordAfterIt) {
  Pass p = parse("#SCHEMA S #DEFINITION A C 5 #ENDX\n");
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(defs(), (std::vector<Def>{{"A         ", 'C', 5, 0, 1}}));
}

TEST_F(FullPass, DefinitionCutByEndOfFileIsNotWritten) {
  // B has its name, type, width and decimals, yet no word follows the 2 to trigger the write, so A
  // alone is stored.
  Pass p = parse("#SCHEMA S #DEFINITION A C 5 B N 10 2");
  EXPECT_EQ(p.result, 0);  // a schema cut short fails the pass
  EXPECT_EQ(p.err, "** Unexpected EOF!\n");
  EXPECT_EQ(defs(), (std::vector<Def>{{"A         ", 'C', 5, 0, 1}}));
}

// Priorities count from 1 within each data file, and data files within the
// pass; a failure leaves what was written before.
TEST_F(FullPass, PrioritiesRestartInEachDatafile) {
  Pass p = parse(
      "#SCHEMA S #DEFINITION A C 1 B C 1 E C 1 #END DEFINITION\n"
      "#DATAFILE ONE #FIELDS A #INDEXES X Y A #END DATAFILE\n"
      "junk between data files\n"
      "#DATAFILE TWO #FIELDS B A E #INDEXES P 1 B Q 0 A+B R n E ; last\n#END DATAFILE\n"
      "#DATAFILE THREE #FIELDS ZZ\n");
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.err, "** Line 7, Undefined field name (ZZ)\n** Unexpected EOF!\n");
  EXPECT_EQ(dfiles(), "ONE     /1/2\nTWO     /2/4\nTHREE   /3/6\n");
  EXPECT_EQ(dfields(),
            "ONE     /A         /1\nTWO     /B         /1\nTWO     /A         /2\nTWO     /E         /3\n");
  // The padding again fills the key to 80: 79 blanks after a key of one character, 77 after A+B.
  std::string pad(79, ' ');
  EXPECT_EQ(indexes(), "ONE     /X           /20/A" + pad + "/1/2\n" +
                           "TWO     /P           /20/B" + pad + "/1/4\n" +
                           "TWO     /Q           /0/A+B" + std::string(77, ' ') + "/2/4\n" +
                           "TWO     /R           /0/E" + pad + "/3/4\n");
}

// A field reference passes when any earlier pass in the same catalogue
// defined the field.
TEST_F(FullPass, FieldsDefinedByAnEarlierPass) {
  write_schema("#SCHEMA S #DEFINITION A C 1 #END DEFINITION #END SCHEMA");
  ASSERT_EQ(run(2).result, 1);
  // This text defines only B, so A can pass the check only through the record left by the run
  // before it.
  Pass p = parse("#SCHEMA S #DEFINITION B C 1 #END DEFINITION #DATAFILE D #FIELDS A B #END DATAFILE #END SCHEMA");
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(dfields(), "D       /A         /1\nD       /B         /2\n");
}

TEST_F(FullPass, TraceLevelTwo) {
  trace = 2;
  Pass p = parse("#SCHEMA S #END SCHEMA");
  EXPECT_EQ(p.out, "parse_schema(0x2)\n" + kPass1);
}

TEST_F(FullPass, TraceLevelThreeShowsEveryWordAndState) {
  trace = 3;
  // The comment after S switches to state 21, and its last word, c, ends the line, so #END is read
  // back in state 2, where the comment began. The x after #END SCHEMA is still read, in state 20,
  // and does not fail the pass.
  Pass p = parse("#SCHEMA S ; c\n#END SCHEMA x");
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.out,
            "parse_schema(0x2)\n"
            "init_pcb()\n"
            "open_schema(SHOP.SCH)\n"
            "PASS 1 through the schema file!\n"
            "State: 0, Line = 1, Token = #SCHEMA\n"
            "wait_schema(0, #SCHEMA)\n"
            "State: 1, Line = 1, Token = S\n"
            "wait_schema_name(1, S)\n"
            "State: 2, Line = 1, Token = ;\n"
            "wait_definition(2, ;)\n"
            "State: 21, Line = 2, Token = c\n"
            "State: 2, Line = 2, Token = #END\n"
            "wait_definition(2, #END)\n"
            "State: 19, Line = 2, Token = SCHEMA\n"
            "wait_end_schema(19, SCHEMA)\n"
            "State: 20, Line = 2, Token = x\n"
            "wait_ok(20, x)\n" +
                kPass1);
}

TEST_F(FullPass, TraceLevelFourShowsCommentsChecksAndGatheredUnits) {
  trace = 4;
  // The text stops before #END DATAFILE, so no closing pass line appears. The trace shows when
  // each unit is written: the field definition waits for the word after it, here #END, while the
  // index is written as soon as its key is read, which is why it is stored although the file ends
  // there.
  Pass p = parse("#SCHEMA S\n#DEFINITION A N 5 2 ; c\n#END DEFINITION\n#DATAFILE D #FIELDS A\n#INDEXES T Y A\n");
  EXPECT_EQ(p.err, "** Unexpected EOF!\n");
  EXPECT_EQ(p.out,
            "parse_schema(0x2)\n"
            "init_pcb()\n"
            "open_schema(SHOP.SCH)\n"
            "PASS 1 through the schema file!\n"
            "State: 0, Line = 1, Token = #SCHEMA\n"
            "wait_schema(0, #SCHEMA)\n"
            "comment_symbol(0, #SCHEMA)\n"
            "State: 1, Line = 2, Token = S\n"
            "wait_schema_name(1, S)\n"
            "comment_symbol(1, S)\n"
            "verify_identifier(S)\n"
            "State: 2, Line = 2, Token = #DEFINITION\n"
            "wait_definition(2, #DEFINITION)\n"
            "comment_symbol(2, #DEFINITION)\n"
            "State: 3, Line = 2, Token = A\n"
            "wait_def_field_name(3, A)\n"
            "comment_symbol(3, A)\n"
            "verify_identifier(A)\n"
            "State: 4, Line = 2, Token = N\n"
            "wait_def_field_type(4, N)\n"
            "State: 5, Line = 2, Token = 5\n"
            "wait_def_field_width(5, 5)\n"
            "State: 6, Line = 2, Token = 2\n"
            "wait_def_field_decimal(6, 2)\n"
            "State: 7, Line = 2, Token = ;\n"
            "wait_def_field_comment(7, ;)\n"
            "comment_symbol(7, ;)\n"
            "State: 21, Line = 3, Token = c\n"
            "skip_comments(21, c)\n"
            "State: 7, Line = 3, Token = #END\n"
            "wait_def_field_comment(7, #END)\n"
            "comment_symbol(7, #END)\n"
            "Field information Gathered ...\n"
            "           Line: 2\n"
            "           Name: A\n"
            "           Type: N\n"
            "          Width: 5\n"
            "        Decimal: 2\n"
            "write_def_dbf()\n"
            "State: 8, Line = 4, Token = DEFINITION\n"
            "wait_end_definition(8, DEFINITION)\n"
            "comment_symbol(8, DEFINITION)\n"
            "State: 9, Line = 4, Token = #DATAFILE\n"
            "wait_datafile(9, #DATAFILE)\n"
            "comment_symbol(9, #DATAFILE)\n"
            "State: 10, Line = 4, Token = D\n"
            "wait_df_name(10, D)\n"
            "comment_symbol(10, D)\n"
            "verify_identifier(D)\n"
            "write_dfile_dbf()\n"
            "State: 11, Line = 4, Token = #FIELDS\n"
            "wait_df_fields(11, #FIELDS)\n"
            "comment_symbol(11, #FIELDS)\n"
            "State: 12, Line = 5, Token = A\n"
            "wait_df_field(12, A)\n"
            "comment_symbol(12, A)\n"
            "verify_field(A)\n"
            "verify_identifier(A)\n"
            "==> Field (A) at Line 5 belongs to datafile (D)\n"
            "write_df_dbf()\n"
            "State: 13, Line = 5, Token = #INDEXES\n"
            "end_fields(13, #INDEXES)\n"
            "comment_symbol(13, #INDEXES)\n"
            "State: 14, Line = 5, Token = T\n"
            "wait_df_index_name(14, T)\n"
            "comment_symbol(14, T)\n"
            "verify_identifier(T)\n"
            "State: 15, Line = 5, Token = Y\n"
            "wait_df_index_unique(15, Y)\n"
            "State: 16, Line = 6, Token = A\n"
            "wait_df_index_key(16, A)\n"
            "==> Index for database (D) ...\n"
            "    Line: 5\n"
            "    Name: T  Unique: 1\n"
            "     Key: A\n"
            "write_ifile_dbf()\n");
}

// Ctrl-Break is honoured at every word the parser reads: a handler that
// throws abandons the pass at once, and the next pass runs normally.
struct BreakReceived {};
// Counts the handler's calls, so the test can tell that one break is honoured once.
int break_calls = 0;
void throwing_handler() {
  ++break_calls;
  throw BreakReceived{};
}

TEST_F(FullPass, BreakAtAWordAbandonsThePass) {
  write_schema(kShop);
  dos::install_break_handler(throwing_handler);
  // The signal only leaves a request: the handler does not run here, or its exception would leave
  // the test at this line. It must come after the handler is installed, since by default SIGINT
  // ends the program.
  std::raise(SIGINT);
  testing::internal::CaptureStdout();
  // parse_schema is called directly, so that the exception reaches EXPECT_THROW, and the file name
  // and the pass wanted are therefore set by hand.
  std::snprintf(globals.schema_file, sizeof globals.schema_file, "SHOP");
  globals.parse_cmd = 2;
  EXPECT_THROW(parse_schema(&globals), BreakReceived);
  // Besides checking that nothing was printed before the break, this call ends the capture;
  // googletest allows only one capture of stdout at a time.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(break_calls, 1);
  EXPECT_TRUE(defs().empty());

  // The pass's first trace line is a safe point too: the break was honoured
  // there, before the file was opened, so the abandoned pass is not counted.
  Pass p = run(2);
  // The request was used up by the first pass: nothing here removes the throwing handler, yet this
  // pass runs to its end and writes all seven definitions.
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.out, "PASS 1 through the schema file: SHOP.SCH OK!\n");
  EXPECT_EQ(defs().size(), 7u);
}

}  // namespace
}  // namespace parser_test
