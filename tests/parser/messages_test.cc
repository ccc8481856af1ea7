// tests/parser/messages_test.cc: what a full pass says about a schema, and
// on which line. Each case is a schema text with the exact standard error
// and result it must give: the first error of every state with the line of
// the word that caused it, words that end their line (they count as standing
// on the next one), CRLF files, a Ctrl-Z byte, comments in the usual and the
// unusual forms, and an end of file before "#END SCHEMA".
#include <string>
#include <vector>

#include "tests/parser/parser_fixture.h"

namespace parser_test {
namespace {

// The program's messages, with the line and word they name.
std::string L(long line) { return "Line " + std::to_string(line) + ", "; }
std::string bad_schema_name(long line, const std::string& w) {
  return L(line) + "Invalid schema name: " + w +
         "\nSchema name must be 8 characters long\nand contain only \"_\", and alphanumeric characters.\n";
}
std::string bad_field_name(long line, const std::string& w) {
  return L(line) + "Invalid field name (" + w +
         ")!\nField name is composed of \"_\", digit, and alpha characters\n"
         "The length should be no more than 10 characters.\n";
}
std::string bad_type(long line, const std::string& w) {
  return L(line) + "Invalid field type (" + w +
         ")!\nField type is one character either C, D, L, M, N, or F\n"
         "C stands for character, D for date, L for logic,\nM for memo, N for numeric, and F for floating point\n";
}
std::string bad_width(long line, const std::string& w) {
  return L(line) + "Invalid field width (" + w +
         ")!\nField width is a number less or equal to 254.\nIn case of numeric fields, it is less or equal to 19.\n";
}
std::string bad_decimal(long line, const std::string& w) {
  return L(line) + "Invalid field decimal (" + w +
         ")!\nField decimal is a number less or equal to 17.\nOr number 2 less than the field's width.\n";
}
std::string need_end_definition(long line) {
  return "** Line " + std::to_string(line) + ", Need \"#END DEFINITION\"!";
}
std::string bad_datafile(long line, const std::string& w) {
  return L(line) + "Invalid datafile name (" + w +
         ")!\nDatafile name is composed of \"_\", digit, and alpha characters\n"
         "The length of the name must be equal or less than 8.\n";
}
std::string need_fields(long line) { return "** Line " + std::to_string(line) + ", Need \"#FIELDS\"\n"; }
std::string undefined_field(long line, const std::string& w) {
  return "** Line " + std::to_string(line) + ", Undefined field name (" + w + ")\n";
}
std::string bad_tag(long line, const std::string& w) {
  return L(line) + "Invalid index tag name (" + w + ")\nTag name is compose of \"_\", digit, and alpha characters.\n";
}
std::string bad_unique(long line, const std::string& w) {
  return L(line) + "Unkown value (" + w +
         ") for unique field\nUnique field only accepts 1 or Y as unique,\nand 0 or N as not unique!\n";
}
std::string long_key(long line, const std::string& w) {
  return L(line) + "Invalid index key (" + w + ")\nIndex key is a dBASE expression of no more than 80 characters.\n";
}
std::string need_end_datafile(long line) {
  return "** Line " + std::to_string(line) + ", Need \"#END DATAFILE\"!";
}
std::string need_end_schema(long line) { return "** Line " + std::to_string(line) + ", Need \"#END SCHEMA\"!"; }
std::string unreadt_failed(const std::string& w) { return "** Unable to unreadt(" + w + ")!\n"; }
const std::string kEof = "** Unexpected EOF!\n";

struct Case {
  const char* name;
  std::string schema;
  std::string err;
  int16_t result;
};

// Names the case in test listings and failures instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Fields A (C 5) and N (N 10 2), and a data file D holding A.
const std::string kDefs = "#SCHEMA S\n#DEFINITION\nA C 5\nN N 10 2\n#END DEFINITION\n";
const std::string kFile = kDefs + "#DATAFILE D\n#FIELDS A\n";

const std::string kLong255(255, 'x');
const std::string k13 = "ABCDEFGHIJKLM";
const std::string k81(81, 'K');

class Messages : public ParserTest, public testing::WithParamInterface<Case> {};

TEST_P(Messages, StandardErrorAndResult) {
  const Case& c = GetParam();
  Pass p = parse(c.schema);
  EXPECT_EQ(p.err, c.err);
  EXPECT_EQ(p.result, c.result);
  // The pass line appears only when the pass reached "#END SCHEMA".
  bool passed = p.out.find("PASS 1 through the schema file: SHOP.SCH OK!\n") != std::string::npos;
  EXPECT_EQ(passed, c.err.empty());
}

const std::vector<Case> kHeader = {
    {"WordsBeforeTheHeaderAreSkipped", "SCHEMA #SCHEMAS #schema shop #end schema\n", "", 1},
    {"NoHeaderReadsToTheEnd", "ALPHA BETA\nGAMMA\n", kEof, 0},
    {"SchemaNameOfNineCharacters", "#SCHEMA ABCDEFGHI #END SCHEMA\n", bad_schema_name(1, "ABCDEFGHI"), 0},
    {"SchemaNameWithMinus", "#SCHEMA\nA-B\t#END SCHEMA\n", bad_schema_name(2, "A-B"), 0},
    {"SchemaNameOfOneCharacter", "#SCHEMA S #END SCHEMA", "", 1},
    {"SchemaNameOfEightCharacters", "#SCHEMA ABCDEFGH #END SCHEMA", "", 1},
    // The failing word ends its line, so it stands on line 2; it is also the
    // file's last word.
    {"FailingLastWordThenEof", "#SCHEMA A.B\n", bad_schema_name(2, "A.B") + kEof, 0},
    {"EndDefinitionOrSchemaExpected", "#SCHEMA S junk #DATAFILE\n#END DATAFILE\n", need_end_schema(3) + kEof, 0},
    {"SchemaWithoutDefinitions", "#SCHEMA S\n#END SCHEMA\n", "", 1},
    {"TextAfterTheEndIsIgnored", "#SCHEMA S #END SCHEMA ; #SCHEMA !! #END\n#DEFINITION", "", 1},
    {"SchemaKeywordAfterEndIsNotSchema", "#SCHEMA S #END DATAFILE\n", need_end_schema(2) + kEof, 0},
};
INSTANTIATE_TEST_SUITE_P(Header, Messages, testing::ValuesIn(kHeader),
                         [](const auto& info) { return std::string(info.param.name); });

const std::string kD = "#SCHEMA S\n#DEFINITION\n";
const std::vector<Case> kDefinition = {
    {"SectionStartingWithEnd", kD + "#END DEFINITION\n", bad_field_name(3, "#END"), 0},
    {"FieldNameOfElevenCharacters", kD + "ABCDEFGHIJK C 1\n", bad_field_name(3, "ABCDEFGHIJK"), 0},
    {"FieldNameOfTenCharacters", kD + "ABCDEFGHIJ C 1 #END DEFINITION #END SCHEMA", "", 1},
    {"TypeOfTwoLetters", kD + "A CC 1\n", bad_type(3, "CC"), 0},
    {"TypeDigit", kD + "A 1 1\n", bad_type(3, "1"), 0},
    {"SemicolonAsType", kD + "A ; C 1\n", bad_type(3, ";"), 0},
    // A comment cannot stand between a field's name and its type.
    {"CommentBeforeType", kD + "A ; the type follows\nC 1\n", bad_type(3, ";"), 0},
    {"LowerCaseTypes", kD + "A c 1 B d 8 C l 1 E m 10 F n 5 2 G f 5 1 #END DEFINITION #END SCHEMA", "", 1},
    {"WidthNotANumber", kD + "A C abc\n", bad_width(4, "abc") + kEof, 0},
    {"WidthOver254", kD + "A C 255 #END\n", bad_width(3, "255"), 0},
    {"Width254PlusSignTrailingText", kD + "A C 254 B C +7 E C 7x #END DEFINITION #END SCHEMA", "", 1},
    {"WidthZeroAndNegative", kD + "A C 0 B C -5 #END DEFINITION #END SCHEMA", "", 1},
    {"WidthSignAlone", kD + "A C - #END\n", bad_width(3, "-"), 0},
    // Numbers are 16 bits: 65537 must not wrap round to 1, nor 65790 to 254.
    {"WidthBeyond16Bits", kD + "A C 65537 #END\n", bad_width(3, "65537"), 0},
    {"WidthBeyond16BitsWrappingTo254", kD + "A C 65790 #END\n", bad_width(3, "65790"), 0},
    {"WidthBelow16Bits", kD + "A C -32769 #END\n", bad_width(3, "-32769"), 0},
    {"WidthSmallest16Bit", kD + "A C -32768 #END DEFINITION #END SCHEMA", "", 1},
    {"SemicolonAsWidth", kD + "A C ;\n", bad_width(3, ";") + kEof, 0},
    {"DecimalsWidthLessTwo", kD + "A N 5 3 #END DEFINITION #END SCHEMA", "", 1},
    {"DecimalsAboveWidthLessTwo", kD + "A N 5 4 #END\n", bad_decimal(3, "4"), 0},
    {"DecimalsAboveNegativeLimit", kD + "A N 1 1 #END\n", bad_decimal(3, "1"), 0},
    {"DecimalsZeroAndNegative", kD + "A N 1 0 B F 10 -1 #END DEFINITION #END SCHEMA", "", 1},
    {"NumericFieldNeedsDecimals", kD + "A N 10\nB C 1\n", bad_decimal(4, "B"), 0},
    {"FloatDecimalsBeyond16Bits", kD + "A F 10 65538 #END\n", bad_decimal(3, "65538"), 0},
    {"SemicolonAsDecimals", kD + "A N 10 ; two\n", bad_decimal(3, ";"), 0},
    {"CharacterFieldTakesANumberAfterWidth", kD + "A C 30 2 B C 1 #END DEFINITION #END SCHEMA", "", 1},
    // The word after a character field's width belongs to what follows.
    {"CharacterFieldWithoutDecimals", kD + "A C 30 B C 1 #END DEFINITION #END SCHEMA", "", 1},
    {"WordAfterWidthIsTheNextName", kD + "A C 30 B-B C 1\n", bad_field_name(3, "B-B"), 0},
    // A name beginning with a digit after a C field is read as its decimals.
    {"DigitNameAfterCharacterField", kD + "A C 20\n2ND_ADDR C 20\n", bad_type(5, "20") + kEof, 0},
    {"CommentAfterCharacterWidth", kD + "A C 5 ; a comment\nB C 1 #END DEFINITION #END SCHEMA", "", 1},
    {"CommentAfterDecimals", kD + "A N 5 2 ; a comment\n#END DEFINITION\n#END SCHEMA\n", "", 1},
    {"EndxIsTheNextFieldName", kD + "A C 5 #ENDX DEFINITION\n", bad_field_name(3, "#ENDX"), 0},
    {"LowerCaseEndDefinition", kD + "A C 5 #end definition #end schema", "", 1},
    {"EndDatafileInsteadOfDefinition", kD + "A C 5 #END DATAFILE\n", need_end_definition(4) + kEof, 0},
    // The message has no line feed: what follows continues its line.
    {"EndDefinitionNotLast", kD + "A C 5 #END SCHEMA #END SCHEMA", need_end_definition(3), 0},
    {"EofInsideDefinition", kD + "A C 5\nB N 10\n", kEof, 0},
    {"GiveBackTooLongAfterWidth", kD + "A C 5 " + kLong255 + "\n", unreadt_failed(kLong255), 0},
    {"GiveBackTooLongAfterDecimals", kD + "A C 5 2 " + kLong255 + "\n", unreadt_failed(kLong255), 0},
};
INSTANTIATE_TEST_SUITE_P(Definition, Messages, testing::ValuesIn(kDefinition),
                         [](const auto& info) { return std::string(info.param.name); });

const std::vector<Case> kDatafile = {
    {"DatafileNameOfNineCharacters", kDefs + "#DATAFILE ABCDEFGHI\n", bad_datafile(7, "ABCDEFGHI") + kEof, 0},
    {"DatafileNameWithPeriod", kDefs + "#DATAFILE D.DBF #FIELDS A\n", bad_datafile(6, "D.DBF"), 0},
    {"DatafileNameMissing", kDefs + "#DATAFILE #FIELDS A\n", bad_datafile(6, "#FIELDS"), 0},
    {"FieldNameInsteadOfFields", kDefs + "#DATAFILE D A\n", need_fields(7) + kEof, 0},
    {"FieldsThenEnd", kDefs + "#DATAFILE D\n#FIELDS\n#END DATAFILE\n", undefined_field(8, "#END"), 0},
    {"FieldsThenIndexes", kDefs + "#DATAFILE D\n#FIELDS #INDEXES\n", undefined_field(8, "#INDEXES") + kEof, 0},
    {"UndefinedField", kFile + "N ZZ #END DATAFILE\n", undefined_field(8, "ZZ"), 0},
    // Names compare with their case: the field is A, not a.
    {"FieldNameCaseMatters", kFile + "a\n", undefined_field(9, "a") + kEof, 0},
    {"IndexesThenEnd", kFile + "#INDEXES #END DATAFILE\n", bad_tag(8, "#END"), 0},
    {"TagWithTwoPeriods", kFile + "#INDEXES A.B.C Y A\n", bad_tag(8, "A.B.C"), 0},
    {"TagWithMinus", kFile + "#INDEXES A-B Y A\n", bad_tag(8, "A-B"), 0},
    {"TagOfThirteenCharacters", kFile + "#INDEXES " + k13 + " Y A\n", bad_tag(8, k13), 0},
    {"TagsAccepted", kFile + "#INDEXES A_1 Y A A.B 1 A ABCDEFGHIJKL n A #END DATAFILE #END SCHEMA", "", 1},
    {"UniqueFlagsAccepted", kFile + "#INDEXES T1 1 A T2 y A T3 0 A T4 N A #END DATAFILE #END SCHEMA", "", 1},
    {"UniqueYes", kFile + "#INDEXES T YES A\n", bad_unique(8, "YES"), 0},
    {"UniqueTwo", kFile + "#INDEXES T 2 A\n", bad_unique(8, "2"), 0},
    {"UniqueSemicolon", kFile + "#INDEXES T ; A\n", bad_unique(8, ";"), 0},
    {"KeyOfEightyOneCharacters", kFile + "#INDEXES T Y " + k81 + " #END\n", long_key(8, k81), 0},
    {"KeyOfEightyCharacters", kFile + "#INDEXES T Y " + std::string(80, 'K') + " #END DATAFILE #END SCHEMA", "",
     1},
    // Any word is a key, "#END" too; DATAFILE is then the next tag name.
    {"EndAsKey", kFile + "#INDEXES T Y #END DATAFILE\n#END SCHEMA\n", bad_unique(9, "#END"), 0},
    {"SemicolonAsKey", kFile + "#INDEXES T Y ;\n#END DATAFILE #END SCHEMA", "", 1},
    // A key with blanks is split: the key is CITY and "+" the next tag name.
    {"KeyWithBlanks", kFile + "#INDEXES BY_CITY N CITY + NAME\n", bad_tag(8, "+"), 0},
    {"SchemaInsteadOfEndDatafile", kFile + "#END SCHEMA\n", need_end_datafile(9) + kEof, 0},
    {"EndAfterIndexesNotDatafile", kFile + "#INDEXES T Y A #END DEFINITION X", need_end_datafile(8), 0},
    {"LowerCaseDatafileKeywords",
     kDefs + "#datafile D #fields A N #indexes T y A #end datafile #end schema", "", 1},
    // A second definition section is skipped up to its #END; then its
    // DEFINITION stands where SCHEMA must.
    {"SecondDefinitionSection", kDefs + "#DEFINITION\nB C 1\n#END DEFINITION\n#END SCHEMA\n",
     need_end_schema(9), 0},
    {"DatafileInsteadOfSchema", kFile + "#END DATAFILE #END DATAFILE\n", need_end_schema(9) + kEof, 0},
    {"EofInsideDatafile", kFile + "N\n#INDEXES T Y A\n", kEof, 0},
    {"GiveBackTooLongAfterField", kFile + kLong255 + "\n", unreadt_failed(kLong255), 0},
    {"GiveBackTooLongAfterKey", kFile + "#INDEXES T Y A " + kLong255 + "\n", unreadt_failed(kLong255), 0},
};
INSTANTIATE_TEST_SUITE_P(Datafile, Messages, testing::ValuesIn(kDatafile),
                         [](const auto& info) { return std::string(info.param.name); });

// Line numbers: a word counts as standing on the line its reading ended on.
const std::vector<Case> kLines = {
    {"WordFollowedByBlankThenLineEnd", kD + "A C 5 \t\nB X 1\n", bad_type(4, "X"), 0},
    {"WordEndingItsLine", kD + "A C 5\nB C\n256\n", bad_width(6, "256") + kEof, 0},
    {"WordCutByEndOfFile", kD + "A C 5\nB C 256", bad_width(4, "256") + kEof, 0},
    {"WordCutBySemicolon", kD + "A C 5 B\nC 256;\n", bad_width(4, "256"), 0},
    {"CrLfLineEnds", "#SCHEMA S\r\n#DEFINITION\r\nA C 5\r\nB C 999\r\n", bad_width(5, "999") + kEof, 0},
    {"CrLfWithBlankBeforeLineEnd", "#SCHEMA S\r\n#DEFINITION\r\nA C 5\r\nB C 999 \r\n", bad_width(4, "999") + kEof,
     0},
    {"CtrlZEndsTheInput", kD + "A C 5\x1a\n#END DEFINITION\n#END SCHEMA\n", kEof, 0},
    {"CtrlZAfterTheEnd", kD + "A C 5 #END DEFINITION #END SCHEMA\x1a#DATAFILE", "", 1},
    {"LineCountAfterManyLines", kD + std::string(1000, '\n') + "A C 5 B Q\n", bad_type(1004, "Q") + kEof, 0},
};
INSTANTIATE_TEST_SUITE_P(Lines, Messages, testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// Comments start at ";" and end with the first word on a later line, which
// is skipped with them.
const std::vector<Case> kComments = {
    {"CommentLineBeforeHeader", "; shop schema: comment lines start with a semicolon\n#SCHEMA S #END SCHEMA", "", 1},
    {"CommentsEverywhereTheyAreKnown",
     "; c\n#SCHEMA ; c\nS ; c\n#DEFINITION ; c\nA C 5 ; c\n#END ; c\nDEFINITION ; c\n"
     "#DATAFILE ; c\nD ; c\n#FIELDS ; c\nA ; c\n#INDEXES ; c\nT Y A ; c\n#END ; c\nDATAFILE ; c\n#END ; c\nSCHEMA\n",
     "", 1},
    {"SemicolonTouchingWords", "#SCHEMA S;c\n#DEFINITION A C 5;c\n#END DEFINITION;c\n#END SCHEMA", "", 1},
    // The last word before the line end is followed by a blank: the first
    // word of the next line ends the comment and is lost with it, so
    // DEFINITION is read as a field name and #END as its type.
    {"CommentEndingInBlankLosesNextWord", kD + "A C 5 ; note \n#END DEFINITION\n#END SCHEMA\n",
     bad_type(5, "#END"), 0},
    {"SemicolonLastOnItsLine", kD + "A C 5 ;\nB C 1\n#END DEFINITION\n#END SCHEMA\n", bad_type(5, "1"), 0},
    // A lone ";" line before the header: ";" ends its line and the next
    // line's first word (#SCHEMA) ends the comment; no header follows.
    {"LoneSemicolonLineEatsHeader", ";\n#SCHEMA S\n#END SCHEMA\n", kEof, 0},
    {"FirstWordEndingInSemicolon", "x;\n#SCHEMA S #END SCHEMA", kEof, 0},
    {"FirstWordEndingInSemicolonThenBlank", "x; \nlost\n#SCHEMA S #END SCHEMA", "", 1},
    // A ";" on a later line starts a new comment there; one on the same line
    // is just a word of the comment.
    {"CommentsOnConsecutiveLines", kD + "A C 5 ; one ; same line\n; two\n; three\n#END DEFINITION #END SCHEMA", "",
     1},
    {"CommentBetweenFieldReferences", kFile + "; more\nN #INDEXES T Y A ; next\n#END DATAFILE #END SCHEMA", "",
     1},
    {"CommentRunsToEndOfFile", kD + "A C 5 ; the rest", kEof, 0},
    {"SemicolonAfterEndSchema", "#SCHEMA S #END SCHEMA ;", "", 1},
};
INSTANTIATE_TEST_SUITE_P(Comments, Messages, testing::ValuesIn(kComments),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parser_test
