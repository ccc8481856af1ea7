// tests/generate/generate_test.cc: the C code that -generate writes. The
// real zemta binary writes NAME.H and NAME.C in a fresh directory; the C
// compiler then compiles them as C99 with -Wall -Wextra -Werror -pedantic,
// for the example schema, for a large generated one and for names that are
// no C identifiers as they stand. The task itself: what it prints, that it
// leaves the catalogue alone, that it never replaces a file zemta did not
// write, and that a failed or killed write leaves every target whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/schema_gen.h"
#include "tests/dbase/index_support.h"
#include "tests/dbase/table_support.h"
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

const std::string kBanner = "Varnel v. 1.0\r\n";
const std::string kC99 = std::string(ZEMTA_CC) + " -x c -std=c99 -Wall -Wextra -Werror -pedantic";

std::string pass(int n, const std::string& file = "SHOP") {
  return "PASS " + std::to_string(n) + " through the schema file: " + file + ".SCH OK!\n";
}

std::string shop_schema() { return read_file(std::string(ZEMTA_EXAMPLES_DIR) + "/SHOP.SCH"); }

RunResult zemta(const TempDir& dir, const std::vector<std::string>& args,
                const std::string& prefix = "") {
  std::string command = "cd " + shell_quote(dir.path().string()) + " && " + prefix +
                        shell_quote(ZEMTA_BINARY);
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  return run_command("(" + command + ")");
}

// Compiles NAME.C (which includes NAME.H) to NAME.o; the compiler's output
// when it fails.
testing::AssertionResult compiles(const TempDir& dir, const std::string& name) {
  RunResult r = run_command(kC99 + " -I" + shell_quote(ZEMTA_ROOT_DIR) + " -c " +
                            shell_quote(dir.file(name + ".C")) + " -o " +
                            shell_quote(dir.file(name + ".o")));
  if (r.status == 0 && r.out.empty() && r.err.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << r.out << r.err;
}

std::string first_line(const std::string& path) {
  std::string text = read_file(path);
  return text.substr(0, text.find('\n'));
}

// Files named as the task names what it writes aside.
std::vector<std::string> staged_files(const TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().find(".zemta-") != std::string::npos)
      found.push_back(entry.path().filename().string());
  return found;
}

// --- The task as a user meets it ---------------------------------------------

// Alone, the task reads the schema with the full pass's checks and shows that
// pass as -beautify does, and leaves TMP byte for byte as it was; after
// -parse it shows nothing more than the parse did. Either way the two files
// begin with their line and compile warning-free.
TEST(GenerateTask, WritesCodeThatCompilesAndLeavesTheCatalogueAlone) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // At trace level 2 the scratch catalogue's open and close show between
  // generate_code() and the clean-up; its directory's name is the system's.
  const std::string traced_head = "do_preparation()\nparse_schema(0x1)\n" + pass(1) +
                                  "open_dbase(path=TMP)\ninit_dbf_fields()\ndo_task()\n"
                                  "generate_code()\nclose_dbase()\nopen_dbase(path=";
  const std::string traced_tail = "init_dbf_fields()\nparse_schema(0x2)\n" + pass(2) +
                                  "close_dbase()\nopen_dbase(path=TMP)\ninit_dbf_fields()\n"
                                  "do_clean_up()\nclose_dbase()\n";
  for (const Case& c : {Case{{"-generate", "SHOP"}, pass(1) + pass(2)},
                        Case{{"-parse", "-generate", "SHOP"}, pass(1) + pass(2)},
                        Case{{"-trace", "2", "-generate", "SHOP"}, ""}}) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    TempDir dir;
    write_file(dir.file("SHOP.SCH"), shop_schema());
    ASSERT_EQ(zemta(dir, {"SHOP"}).status, 0);  // an empty catalogue
    auto before = table_test::snapshot(dir.path() / "TMP");
    RunResult r = zemta(dir, c.args);
    if (c.args[0] == "-trace") {
      EXPECT_EQ(r.out.substr(0, traced_head.size()), traced_head);
      ASSERT_GE(r.out.size(), traced_tail.size());
      EXPECT_EQ(r.out.substr(r.out.size() - traced_tail.size()), traced_tail);
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, kBanner);
    EXPECT_EQ(r.status, 0);
    if (c.args[0] != "-parse") {
      EXPECT_EQ(table_test::snapshot(dir.path() / "TMP"), before);
    }
    for (const char* name : {"SHOP.H", "SHOP.C"})
      EXPECT_EQ(first_line(dir.file(name)),
                "/* Generated by zemta from SHOP.SCH: do not edit by hand. */");
    EXPECT_TRUE(compiles(dir, "SHOP"));
    EXPECT_TRUE(staged_files(dir).empty());
  }
}

// The record type follows the schema: text members of width + 1, dates as
// YYYYMMDD text, logicals as int, numbers as long or double, memos as text;
// each seek takes its tag's key type.
TEST(GenerateTask, RecordMembersAndSeekKeysFollowTheSchema) {
  TempDir dir;
  write_file(dir.file("KINDS.SCH"),
             "#SCHEMA KINDS\n#DEFINITION\n  CODE C 6\n  BORN D 8\n  OK L 1\n  NOTE M 10\n"
             "  QTY N 9 0\n  BIG N 12 0\n  PRICE N 10 2\n  RATE F 8 3\n#END DEFINITION\n"
             "#DATAFILE ITEM\n#FIELDS\n  CODE BORN OK NOTE QTY BIG PRICE RATE\n#INDEXES\n"
             "  BY_CODE Y UPPER(CODE)\n  BY_QTY N QTY\n  BY_BORN N BORN\n  BY_MIX N DTOS(BORN)+CODE\n"
             "  BY_SUM N PRICE+RATE\n#END DATAFILE\n#END SCHEMA\n");
  ASSERT_EQ(zemta(dir, {"-generate", "KINDS"}).status, 0);
  std::string h = read_file(dir.file("KINDS.H"));
  for (const char* line :
       {"  char code[6 + 1];", "  char born[8 + 1];", "  int ok;", "  const char* note;",
        "  long qty;", "  double big;", "  double price;", "  double rate;",
        "int kinds_item_seek_by_code(KINDS_ITEM_FILE* file, const char* key);",
        "int kinds_item_seek_by_qty(KINDS_ITEM_FILE* file, double key);",
        "int kinds_item_seek_by_born(KINDS_ITEM_FILE* file, const char* key);",
        "int kinds_item_seek_by_mix(KINDS_ITEM_FILE* file, const char* key);",
        "int kinds_item_seek_by_sum(KINDS_ITEM_FILE* file, double key);",
        "#define KINDS_ITEM_PRICE_WIDTH 10", "#define KINDS_ITEM_PRICE_DECIMALS 2",
        "#define KINDS_ITEM_BY_MIX_TAG \"BY_MIX\"", "#define KINDS_ITEM_FIELDS 8"})
    EXPECT_NE(h.find(std::string("\n") + line), std::string::npos) << line;
  EXPECT_TRUE(compiles(dir, "KINDS"));
}

// Names the schema may hold but C does not take as they stand: a leading
// digit or underscore, C keywords, a period in a tag name, names that differ
// only in case or meet another data file's function names, and the engine's
// own names (a data file ERROR in a schema D4 would be the type D4_ERROR).
TEST(GenerateTask, AnyNamesTheSchemaHoldsBecomeValidDistinctIdentifiers) {
  TempDir dir;
  write_file(dir.file("D4.SCH"),
             "#SCHEMA D4\n#DEFINITION\n  1ST C 5\n  int N 5 0\n  for D 8\n  _X L 1\n"
             "  Name C 4\n  NAME_2 C 4\n  while M 10\n#END DEFINITION\n"
             "#DATAFILE ERROR\n#FIELDS\n  1ST int for _X while\n#INDEXES\n  A.B N DTOS(for)\n"
             "  A_B N int\n  .X N for\n  X. N STR(int)\n#END DATAFILE\n"
             "#DATAFILE A_SEEK\n#FIELDS\n  1ST Name\n#END DATAFILE\n"
             "#DATAFILE A\n#FIELDS\n  NAME_2 1ST\n#INDEXES\n  OPEN N NAME_2\n#END DATAFILE\n"
             "#DATAFILE a\n#FIELDS\n  1ST\n#END DATAFILE\n#END SCHEMA\n");
  RunResult r = zemta(dir, {"-generate", "D4"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string h = read_file(dir.file("D4.H"));
  for (const char* line :
       {"typedef struct D4_ERROR_2 {", "  char f_1st[5 + 1];", "  long f_int;", "  char f_for[8 + 1];",
        "  int f__x;", "  const char* f_while;", "int d4_error_2_seek_a_b(D4_ERROR_2_FILE* file, const char* key);",
        "int d4_error_2_seek_a_b_2(D4_ERROR_2_FILE* file, double key);",
        "int d4_error_2_seek__x(D4_ERROR_2_FILE* file, const char* key);",
        "int d4_error_2_seek_x_(D4_ERROR_2_FILE* file, const char* key);", "int d4_a_seek_open(",
        "int d4_a_2_seek_open(", "typedef struct D4_A_2 {",
        "typedef struct D4_A {"})  // the last for the data file a, since A took D4_A_2
    EXPECT_NE(h.find(std::string("\n") + line), std::string::npos) << line;
  EXPECT_TRUE(compiles(dir, "D4"));
}

// The smallest schemas: no data file at all, or data files whose fields
// need none of the text, date, number or memo helpers.
TEST(GenerateTask, SmallestSchemasCompile) {
  for (const char* schema :
       {"#SCHEMA NONE\n#END SCHEMA\n",
        "#SCHEMA DEFS\n#DEFINITION\n  A C 1\n#END DEFINITION\n#END SCHEMA\n",
        "#SCHEMA FLAGS\n#DEFINITION\n  OK L 1\n#END DEFINITION\n#DATAFILE F\n#FIELDS\n  OK\n"
        "#END DATAFILE\n#END SCHEMA\n"}) {
    SCOPED_TRACE(schema);
    TempDir dir;
    write_file(dir.file("S.SCH"), schema);
    RunResult r = zemta(dir, {"-generate", "S"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(compiles(dir, "S"));
  }
}

// Two schemas with the same data file and field names: both headers go into
// one translation unit, and the objects link into one program (the engine's
// own symbols are left for the real link).
TEST(GenerateTask, TwoSchemasCodeLinksIntoOneProgram) {
  TempDir dir;
  std::string shop = shop_schema();
  write_file(dir.file("SHOP.SCH"), shop);
  std::string other = shop;
  other.replace(other.find("#SCHEMA SHOP"), 12, "#SCHEMA SHOP2");
  write_file(dir.file("SHOP2.SCH"), other);
  ASSERT_EQ(zemta(dir, {"-generate", "SHOP"}).status, 0);
  ASSERT_EQ(zemta(dir, {"-generate", "SHOP2"}).status, 0);
  ASSERT_TRUE(compiles(dir, "SHOP"));
  ASSERT_TRUE(compiles(dir, "SHOP2"));
  write_file(dir.file("main.c"),
             "#include \"SHOP.H\"\n#include \"SHOP2.H\"\n"
             "int main(void) {\n  SHOP_CUSTOMER_FILE a;\n  SHOP2_CUSTOMER_FILE b;\n"
             "  C4CODE code;\n  d4init(&code);\n"
             "  return shop_customer_open(&a, &code, \"X\") + shop2_customer_open(&b, &code, \"X\");\n}\n");
  RunResult r = run_command("cd " + shell_quote(dir.path().string()) + " && " + kC99 + " -I" +
                            shell_quote(ZEMTA_ROOT_DIR) + " -I. -c main.c -o main.o && " +
                            ZEMTA_CC + " main.o SHOP.o SHOP2.o -Wl,--unresolved-symbols=ignore-all -o both");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A large schema of every shape the generator writes.
TEST(GenerateTask, LargeGeneratedSchemaCompiles) {
  TempDir dir;
  schema_gen::Shape shape{3000, 300, 10, 3};
  ASSERT_EQ(schema_gen::check_shape(shape), "");
  std::FILE* out = std::fopen(dir.file("GEN.SCH").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(schema_gen::write_schema(out, shape, 7));
  std::fclose(out);
  RunResult r = zemta(dir, {"-generate", "GEN"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kBanner);
  std::string h = read_file(dir.file("GEN.H"));
  size_t types = 0;
  for (size_t at = 0; (at = h.find("\ntypedef struct GEN_", at)) != std::string::npos; ++at) ++types;
  EXPECT_EQ(types, 2u * 300u);  // a record type and a file type per data file
  EXPECT_TRUE(compiles(dir, "GEN"));
}

// --- Failures: a message, status 1, and no file written ----------------------

TEST(GenerateTask, RefusesWhatItCannotGenerateAndWritesNothing) {
  struct Case {
    const char* what;
    std::string schema;
    std::string err;
  };
  const std::string head = "#SCHEMA SHOP\n#DEFINITION\n  CODE C 6\n  QTY N 5 0\n";
  const Case cases[] = {
      {"a schema error: the full pass's message",
       head + "  NAME X 30\n#END DEFINITION\n#END SCHEMA\n",
       "Line 5, Invalid field type (X)!\nField type is one character either C, D, L, M, N, or F\n"
       "C stands for character, D for date, L for logic,\nM for memo, N for numeric, and F for "
       "floating point\n"},
      {"a field of width 0",
       head + "  NONE C 0\n#END DEFINITION\n#DATAFILE T\n#FIELDS\n  CODE NONE\n#END DATAFILE\n"
              "#END SCHEMA\n",
       "** Datafile T, field NONE: width 0 is below 1, no code generated!\n"},
      {"a key the engine cannot compile",
       head + "#END DEFINITION\n#DATAFILE T\n#FIELDS\n  CODE QTY\n#INDEXES\n  BAD N NOSUCH(CODE)\n"
              "#END DATAFILE\n#END SCHEMA\n",
       "** Datafile T, tag BAD: "},
      {"a logical key",
       head + "#END DEFINITION\n#DATAFILE T\n#FIELDS\n  CODE QTY\n#INDEXES\n  BAD N QTY>1\n"
              "#END DATAFILE\n#END SCHEMA\n",
       "** Datafile T, tag BAD: a logical key, no code generated!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("SHOP.SCH"), c.schema);
    RunResult r = zemta(dir, {"-generate", "SHOP"});
    EXPECT_EQ(r.status, 1);
    // A schema error ends the pass before its line; the generator's own
    // refusals come after a pass that went through.
    EXPECT_EQ(r.out, c.err.rfind("Line ", 0) == 0 ? pass(1) : pass(1) + pass(2));
    EXPECT_EQ(r.err.substr(0, kBanner.size() + c.err.size()), kBanner + c.err);
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_FALSE(fs::exists(dir.path() / "SHOP.H"));
    EXPECT_FALSE(fs::exists(dir.path() / "SHOP.C"));
    EXPECT_TRUE(staged_files(dir).empty());
  }
}

// A file that does not begin with zemta's line is the user's: the task names
// it and writes neither file. One that does is replaced as a whole.
TEST(GenerateTask, NeverReplacesAFileZemtaDidNotWrite) {
  const std::string hand = "/* my own header */\nint x;\n";
  for (const char* mine : {"SHOP.H", "SHOP.C"}) {
    SCOPED_TRACE(mine);
    TempDir dir;
    write_file(dir.file("SHOP.SCH"), shop_schema());
    ASSERT_EQ(zemta(dir, {"-generate", "SHOP"}).status, 0);
    write_file(dir.file(mine), hand);
    auto before = table_test::snapshot(dir.path());
    std::string schema = shop_schema();
    schema.replace(schema.find("CUST_ID RATE"), 12, "CUST_ID RATE BORN");
    write_file(dir.file("SHOP.SCH"), schema);
    RunResult r = zemta(dir, {"-generate", "-create", "SHOP"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kBanner + "** " + mine + " was not generated by zemta: not replaced!\n");
    before["SHOP.SCH"] = schema;
    EXPECT_EQ(table_test::snapshot(dir.path()), before);  // and no create ran
  }
  // The line is zemta's whatever the case of the schema file's name.
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), shop_schema());
  ASSERT_EQ(zemta(dir, {"-generate", "SHOP"}).status, 0);
  RunResult r = zemta(dir, {"-generate", "shop"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(first_line(dir.file("SHOP.H")),
            "/* Generated by zemta from shop.SCH: do not edit by hand. */");
}

// A write that fails (a file size limit) or a run killed between the two
// renames leaves each target whole: its old text or its new one.
TEST(GenerateTask, AFailedOrKilledWriteLeavesEachFileWhole) {
  std::string big_schema;
  {
    TempDir gen;
    std::FILE* out = std::fopen(gen.file("S").c_str(), "wb");
    ASSERT_TRUE(schema_gen::write_schema(out, schema_gen::Shape{60, 40, 6, 2}, 3, "SHOP"));
    std::fclose(out);
    big_schema = read_file(gen.file("S"));
  }
  auto prepare = [&](TempDir& dir, std::map<std::string, std::string>* old_files,
                     std::map<std::string, std::string>* new_files) {
    write_file(dir.file("SHOP.SCH"), big_schema);
    ASSERT_EQ(zemta(dir, {"-generate", "SHOP"}).status, 0);
    *new_files = {{"SHOP.H", read_file(dir.file("SHOP.H"))}, {"SHOP.C", read_file(dir.file("SHOP.C"))}};
    write_file(dir.file("SHOP.SCH"), shop_schema());
    ASSERT_EQ(zemta(dir, {"-generate", "SHOP"}).status, 0);
    *old_files = {{"SHOP.H", read_file(dir.file("SHOP.H"))}, {"SHOP.C", read_file(dir.file("SHOP.C"))}};
    write_file(dir.file("SHOP.SCH"), big_schema);
  };
  {
    SCOPED_TRACE("file size limit");
    TempDir dir;
    std::map<std::string, std::string> old_files, new_files;
    prepare(dir, &old_files, &new_files);
    // Room for the scratch catalogue, not for the new source.
    ASSERT_GT(new_files["SHOP.C"].size(), 64u * 1024u);
    RunResult r = zemta(dir, {"-generate", "SHOP"}, "trap '' XFSZ && ulimit -f 128 && ");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err == kBanner + "** Unable to write SHOP.H: File too large!\n" ||
                r.err == kBanner + "** Unable to write SHOP.C: File too large!\n")
        << r.err;
    for (const auto& [name, text] : old_files) EXPECT_EQ(read_file(dir.file(name)), text) << name;
    EXPECT_TRUE(staged_files(dir).empty());
  }
  for (int kill_at : {1, 2}) {
    SCOPED_TRACE("SIGKILL at rename " + std::to_string(kill_at));
    TempDir dir;
    std::map<std::string, std::string> old_files, new_files;
    prepare(dir, &old_files, &new_files);
    RunResult r = zemta(dir, {"-generate", "SHOP"},
                        // rename(2) alone: the engine's creates move their
                        // files in with renameat2, which must not be counted.
                        "strace -f -o /dev/null -e trace=rename "
                        "-e inject=rename:signal=SIGKILL:when=" +
                            std::to_string(kill_at) + " ");
    EXPECT_NE(r.status, 0);
    for (const char* name : {"SHOP.H", "SHOP.C"}) {
      std::string now = read_file(dir.file(name));
      EXPECT_TRUE(now == old_files[name] || now == new_files[name]) << name;
    }
    EXPECT_EQ(read_file(dir.file("SHOP.H")), kill_at == 1 ? old_files["SHOP.H"] : new_files["SHOP.H"]);
    r = zemta(dir, {"-generate", "SHOP"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [name, text] : new_files) EXPECT_EQ(read_file(dir.file(name)), text) << name;
    EXPECT_TRUE(staged_files(dir).empty());  // the killed run's are gone too
  }
}

// A schema file given with its directory: the code goes beside it, and the
// source includes the header by its own name.
TEST(GenerateTask, WritesBesideASchemaInAnotherDirectory) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  write_file(dir.file("sub/SHOP.SCH"), shop_schema());
  RunResult r = zemta(dir, {"-generate", "sub/SHOP"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "SHOP.H"));
  EXPECT_EQ(first_line(dir.file("sub/SHOP.C")),
            "/* Generated by zemta from SHOP.SCH: do not edit by hand. */");
  EXPECT_NE(read_file(dir.file("sub/SHOP.C")).find("\n#include \"SHOP.H\"\n"), std::string::npos);
  EXPECT_TRUE(compiles(dir, "sub/SHOP"));
}

// Ctrl-Break (SIGINT) at moments spread over a -generate of a large schema:
// the run ends with the break's one message and status 130, or finishes; the
// catalogue in TMP is as it was, the scratch catalogue is gone, a target is
// absent or whole, and the next run writes both.
TEST(GenerateTask, ABreakLeavesTheCatalogueAndTheTargetsWhole) {
  TempDir dir, scratch;
  {
    std::FILE* out = std::fopen(dir.file("BIG.SCH").c_str(), "wb");
    ASSERT_TRUE(schema_gen::write_schema(out, schema_gen::Shape{8000, 800, 10, 2}, 5, "BIG"));
    std::fclose(out);
  }
  ASSERT_EQ(zemta(dir, {"BIG"}).status, 0);
  auto catalogue = table_test::snapshot(dir.path() / "TMP");
  int stopped = 0;
  for (const char* delay : {"0.02", "0.05", "0.1", "0.2", "0.4"}) {
    SCOPED_TRACE(std::string("SIGINT after ") + delay + " s");
    fs::remove(dir.path() / "BIG.H");
    fs::remove(dir.path() / "BIG.C");
    RunResult r = run_command("(cd " + shell_quote(dir.path().string()) + " && TMPDIR=" +
                              shell_quote(scratch.path().string()) + " " +
                              shell_quote(ZEMTA_BINARY) + " -generate BIG & pid=$!; sleep " +
                              delay + "; kill -INT $pid 2>/dev/null; wait $pid)");
    if (r.status == 130) {
      ++stopped;
      EXPECT_EQ(r.err, kBanner + "Control Break received ... Exiting program!\n");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(table_test::snapshot(dir.path() / "TMP"), catalogue);
    EXPECT_TRUE(fs::is_empty(scratch.path()));
    EXPECT_TRUE(staged_files(dir).empty());
    for (const char* name : {"BIG.H", "BIG.C"})
      if (fs::exists(dir.path() / name)) {
        std::string text = read_file(dir.file(name));
        EXPECT_EQ(text.substr(text.size() - 1), "\n") << name;
      }
  }
  EXPECT_GT(stopped, 0);  // at least one break came before the end
  RunResult r = zemta(dir, {"-generate", "BIG"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / "BIG.H") && fs::exists(dir.path() / "BIG.C"));
}

// --- A C program on the generated functions -----------------------------------

const char* kProgramOut =
    "record order\n"
    "C003|carol|19800229|1|likes tea|1250.50\n"
    "C001|Alice||0||-3.25\n"
    "C002|bob|19991231|1|first line\nsecond line|0.00\n"
    "found\n"
    "C002|bob|19991231|1|first line\nsecond line|0.00\n"
    "after C0015\n"
    "C002|Robert|19991231|1|changed|99.99\n"
    "found ROB\n"
    "C002|Robert|19991231|1|changed|99.99\n"
    "name order\n"
    "C001|Alice||0||-3.25\n"
    "C003|carol|19800229|1|likes tea|1250.50\n"
    "C002|Robert|19991231|1|changed|99.99\n"
    "name order backwards\n"
    "C002|Robert|19991231|1|changed|99.99\n"
    "C003|carol|19800229|1|likes tea|1250.50\n"
    "C001|Alice||0||-3.25\n"
    "record order backwards\n"
    "C002|Robert|19991231|1|changed|99.99\n"
    "C001|Alice||0||-3.25\n"
    "C003|carol|19800229|1|likes tea|1250.50\n"
    "reopened\n"
    "C002|Robert|19991231|1|changed|99.99\n"
    "rates\n"
    "C001|2.250\n"
    "C003|-0.500\n"
    "done\n";

// The program (shop_program.c) appends, reads back, changes, seeks and walks
// through the generated functions and is refused values that do not fit;
// then DBD::XBase reads every record and both tags as the program left them.
TEST(GeneratedProgram, AppendsReadsChangesSeeksAndWalksAndXBaseReadsIt) {
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), shop_schema());
  ASSERT_EQ(zemta(dir, {"-parse", "-create", "SHOP"}).status, 0);
  RunResult r = run_command("cd " + shell_quote(dir.path().string()) + " && " +
                            shell_quote(SHOP_PROGRAM) + " TMP");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kProgramOut);
  // Its last open, of a directory that does not exist, fails quietly, as the
  // engine's open_error 0 asks.
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(table_test::xbase_dump(dir.file("TMP/CUSTOMER.DBF")),
            "TABLE 3\nFIELD CUST_ID C 6 0\nFIELD NAME C 30 0\nFIELD BORN D 8 0\n"
            "FIELD ACTIVE L 1 0\nFIELD NOTES M 10 0\nFIELD BALANCE N 10 2\n"
            "RECORD 1\nCUST_ID=C003  \nNAME=carol" + std::string(25, ' ') +
                "\nBORN=19800229\nACTIVE=T\nNOTES=likes tea\nBALANCE=1250.50\n"
            "RECORD 2\nCUST_ID=C001  \nNAME=Alice" + std::string(25, ' ') +
                "\nBORN=null\nACTIVE=F\nNOTES=null\nBALANCE=-3.25\n"
            "RECORD 3\nCUST_ID=C002  \nNAME=Robert" + std::string(24, ' ') +
                "\nBORN=19991231\nACTIVE=T\nNOTES=changed\nBALANCE=99.99\n");
  EXPECT_EQ(table_test::xbase_dump(dir.file("TMP/RATES.DBF")),
            "TABLE 2\nFIELD CUST_ID C 6 0\nFIELD RATE F 8 3\n"
            "RECORD 1\nCUST_ID=C001  \nRATE=2.250\nRECORD 2\nCUST_ID=C003  \nRATE=-0.500\n");
  using index_test::Entry;
  std::string mdx = dir.file("TMP/CUSTOMER.MDX");
  EXPECT_EQ(index_test::reader_tag(mdx, "CUST_ID", true),
            (std::vector<Entry>{{"C001", 2}, {"C002", 3}, {"C003", 1}}));
  EXPECT_EQ(index_test::reader_tag(mdx, "BY_NAME", true),
            (std::vector<Entry>{{"ALICE", 2}, {"CAROL", 1}, {"ROBERT", 3}}));
}

// A table that is not what the schema says (here NAME is C 20, not C 30) is
// not opened: the generated open reports the column and returns D4_ERROR,
// and nothing reads 30 bytes out of a 20-byte column.
TEST(GeneratedProgram, OpenRefusesATableTheSchemaDescribesOtherwise) {
  TempDir dir;
  std::string schema = shop_schema();
  schema.replace(schema.find("NAME      C 30"), 14, "NAME      C 20");
  write_file(dir.file("SHOP.SCH"), schema);
  ASSERT_EQ(zemta(dir, {"-parse", "-create", "SHOP"}).status, 0);
  RunResult r = run_command("cd " + shell_quote(dir.path().string()) + " && " +
                            shell_quote(SHOP_PROGRAM) + " TMP");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("shop_customer_open(&f, code, dir) gave -1, not 0\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "TMP\\CUSTOMER: no column NAME C 30 0 as the schema SHOP describes\n");
}

}  // namespace
