// tests/parser/failures_test.cc: failures that a sound catalogue and state
// stack never produce: a catalogue write that fails, and a state stack that
// refuses a push or a pop. This program supplies its own catalogue writes
// and field search in place of the catalogue library's (the linker takes
// these and leaves the library's out), so that a write can be told to fail.
// It defines every catalogue operation the parser and the fixture name, so
// that no object of the library is linked in beside them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "olib/ostack.h"
#include "parser/pcb.h"
#include "tests/parser/parser_fixture.h"

namespace {

enum class Table { none, fdef, dfile, df, ifile };
Table failing = Table::none;
std::set<std::string> defined;

}  // namespace

void init_dbase() {}
int16_t open_dbase(const char*) { return 1; }
void init_dbf_fields() {}
void close_dbase() {}

int16_t write_def_dbf(const char* fname, char, int16_t, int16_t, const char*, int32_t) {
  if (failing == Table::fdef) return 0;
  defined.insert(fname);
  return 1;
}
int16_t search_def_dbf(const char* fname) { return defined.count(fname) != 0 ? 1 : 0; }
int16_t write_dfile_dbf(const char*, int32_t, int16_t) { return failing == Table::dfile ? 0 : 1; }
int16_t write_df_dbf(const char*, const char*, int32_t, int16_t) { return failing == Table::df ? 0 : 1; }
int16_t write_ifile_dbf(const char*, const char*, char, const char*, int32_t, int16_t) {
  return failing == Table::ifile ? 0 : 1;
}

namespace parser_test {
namespace {

// Tag T stands on line 3 and its key K on line 4: a failed index write names
// the key's line.
const std::string kSchema =
    "#SCHEMA S\n"
    "#DEFINITION A C 5 #END DEFINITION\n"
    "#DATAFILE D #FIELDS A #INDEXES T Y\n"
    "K #END DATAFILE #END SCHEMA\n";

struct WriteCase {
  const char* name;
  Table table;
  std::string err;
  int16_t result;
};

// Names the case in test listings and failures instead of dumping its bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteFailure : public ParserTest, public testing::WithParamInterface<WriteCase> {
 protected:
  WriteFailure() { open_catalogue_ = false; }
  void TearDown() override {
    failing = Table::none;
    defined.clear();
    ParserTest::TearDown();
  }
};

TEST_P(WriteFailure, EndsThePassWithItsMessage) {
  failing = GetParam().table;
  Pass p = parse(kSchema);
  EXPECT_EQ(p.result, GetParam().result);
  EXPECT_EQ(p.err, GetParam().err);
  EXPECT_EQ(p.out, GetParam().result == 1 ? "PASS 1 through the schema file: SHOP.SCH OK!\n" : "");
}

// The first row shows that the schema passes when no write fails, so each
// other row fails at its write and nowhere else.
const std::vector<WriteCase> kWrites = {
    {"NoneFails", Table::none, "", 1},
    {"FieldDefinition", Table::fdef, "** Unable to write field definition A at line 2\n", 0},
    {"Datafile", Table::dfile, "** Unable to write datafile D at line 3\n", 0},
    {"FieldReference", Table::df, "** Unable to write field item A at line 3 for datafile D\n", 0},
    {"IndexEntry", Table::ifile, "** Unable to write index tag T at line 4 for datafile D\n", 0},
};
INSTANTIATE_TEST_SUITE_P(Catalogue, WriteFailure, testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// A control block whose state stack has no storage, as after a failed setup.
struct BrokenStack {
  OStack stack;  // never set up
  PARSER_CONTROL_BLOCK pcb{};
  char word[8] = ";";
  BrokenStack() {
    pcb.stack = &stack;
    pcb.token = word;
    pcb.line = 5;
  }
};

TEST(StateStack, RefusedPushFailsTheState) {
  BrokenStack b;
  b.pcb.state = state_number(State::wait_def_field_comment);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(comment_symbol(&b.pcb), -1);
  EXPECT_EQ(wait_def_field_comment(&b.pcb), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "** Unable to push state (7) onto stack!\n** Unable to push state (7) onto stack!\n");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.pcb.state, 7);
}

TEST(StateStack, RefusedPopFailsTheComment) {
  BrokenStack b;
  b.pcb.state = state_number(State::skip_comments);
  b.pcb.cmt_start_line = 4;
  std::strcpy(b.word, "word");
  testing::internal::CaptureStderr();
  EXPECT_EQ(skip_comments(&b.pcb), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "** Unable to pop a state!\n");
}

TEST(StateStack, CommentSavesAndRestoresTheState) {
  PARSER_CONTROL_BLOCK pcb{};
  ASSERT_EQ(init_pcb(&pcb), 1);
  char semicolon[] = ";", later[] = "x";
  pcb.state = state_number(State::end_indexes);
  pcb.token = semicolon;
  pcb.line = 3;
  EXPECT_EQ(comment_symbol(&pcb), 1);
  EXPECT_EQ(pcb.state, 21);
  EXPECT_EQ(pcb.cmt_start_line, 3);
  pcb.token = later;
  pcb.line = 4;
  EXPECT_EQ(skip_comments(&pcb), 1);
  EXPECT_EQ(pcb.state, 17);
  EXPECT_EQ(pcb.stack->total(), 0);  // the stack never holds more than one state
  delete pcb.stack;
}

}  // namespace
}  // namespace parser_test
