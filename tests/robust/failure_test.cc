// tests/robust/failure_test.cc: runs whose writes fail and schema files that
// no one would write on purpose. A write refused by the system must end the
// pass with the parser's message and status 1, and what did get written must
// still read back; a catalogue directory that cannot be used must stop the
// run in its preparation; and any bytes at all as the schema end with the
// program's own message or success, never with a crash.
#include <unistd.h>

#include "tests/robust/robust_support.h"

namespace {

using namespace robust;

// The catalogue grows past a file size limit in the middle of the parse. The
// limit is in 512-byte blocks; SIGXFSZ is ignored (and stays ignored across
// exec) so that the write fails with EFBIG instead of killing the run. The
// limits are low enough that the field definitions' table reaches them
// while the parse still writes to it. What was written reads back, and a
// later run with room to write opens the catalogue, has the engine repair
// the index of the table the failed run left unfinished (one report line),
// and goes through.
TEST(FailingWrites, FileSizeLimitStopsTheParseWithItsMessage) {
  const std::string schema = generate_schema("BIG", 3000, 300, 8, 2, 11);
  for (int blocks : {16, 40, 64}) {
    SCOPED_TRACE("ulimit -f " + std::to_string(blocks));
    TempDir dir;
    write_file(dir.file("BIG.SCH"), schema);
    RunResult r = zemta(dir, {"-parse", "BIG"}, "trap '' XFSZ && ulimit -f " + std::to_string(blocks) + " && ");
    EXPECT_FALSE(has_sanitizer_report(r.err)) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("** Unable to write field definition "), std::string::npos) << r.err;
    EXPECT_EQ(count_of(r.err, "** "), 1u) << "one failure, one message:\n" << r.err;
    EXPECT_EQ(r.out.find("PASS 2"), std::string::npos) << r.out;
    ASSERT_TRUE(fs::exists(dir.path() / "TMP" / "__DF.MDX"));
    expect_catalogue_readable(dir.path() / "TMP");

    RunResult again = zemta(dir, {"-parse", "-create", "BIG"});
    EXPECT_FALSE(has_sanitizer_report(again.err)) << again.err;
    EXPECT_EQ(again.status, 0) << again.err;
    const std::string repaired =
        "dBASE engine: TMP/__FDEF.DBF: the table was not closed by its last writer (its header counted 0 records, it holds ";
    ASSERT_EQ(again.err.compare(0, kBanner.size() + repaired.size(), kBanner + repaired), 0) << again.err;
    EXPECT_EQ(count_of(again.err, "\n"), 3u) << again.err;  // banner, report, end
    EXPECT_EQ(again.err.substr(again.err.size() - 28), "\nCreate Proecess completed!\n") << again.err;
    expect_catalogue_readable(dir.path() / "TMP");
  }
}

// The engine keeps appended records in memory until the tables are closed;
// when the limit is reached only then, the parse itself went through, but
// the run must still end as a failure: the engine has said what was lost.
// Limits (in the shell's 1024-byte blocks) are tried until one is reached at
// the close rather than during the parse.
TEST(FailingWrites, ALimitReachedWhenTheCatalogueIsClosedFailsTheRun) {
  const std::string schema = generate_schema("BIG", 3000, 300, 8, 2, 11);
  bool reached_at_close = false;
  for (int blocks = 60; blocks <= 400 && !reached_at_close; blocks += 20) {
    SCOPED_TRACE("ulimit -f " + std::to_string(blocks));
    TempDir dir;
    write_file(dir.file("BIG.SCH"), schema);
    RunResult r = zemta(dir, {"-parse", "BIG"}, "trap '' XFSZ && ulimit -f " + std::to_string(blocks) + " && ");
    EXPECT_FALSE(has_sanitizer_report(r.err)) << r.err;
    bool engine_failed = r.err.find("dBASE engine: ") != std::string::npos;
    bool parse_failed = r.err.find("** ") != std::string::npos;
    if (engine_failed || parse_failed) {
      EXPECT_EQ(r.status, 1) << r.err;
    }
    reached_at_close = engine_failed && !parse_failed;
  }
  EXPECT_TRUE(reached_at_close) << "no limit was reached at the close";
}

// A catalogue directory the run cannot use: preparation fails, with a
// message, status 1, and no task runs. A regular file in TMP's place cannot
// be a directory even for root (file permissions would not stop root, who
// runs the tests in CI).
TEST(FailingWrites, UnusableCatalogueDirectoryFailsPreparation) {
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), read_file(std::string(ZEMTA_EXAMPLES_DIR) + "/SHOP.SCH"));
  write_file(dir.file("TMP"), "not a directory\n");
  RunResult r = zemta(dir, {"-parse", "-create", "SHOP"});
  EXPECT_FALSE(has_sanitizer_report(r.err)) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_GT(r.err.size(), kBanner.size()) << "failed without a word";
  EXPECT_EQ(r.err.find("Create Proecess completed!"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("PASS 2"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir.file("TMP")), "not a directory\n");
}

// A read-only catalogue directory, where permissions hold (not for root).
TEST(FailingWrites, ReadOnlyCatalogueDirectoryFailsPreparation) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only directory";
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), read_file(std::string(ZEMTA_EXAMPLES_DIR) + "/SHOP.SCH"));
  fs::create_directory(dir.path() / "TMP");
  fs::permissions(dir.path() / "TMP", fs::perms::owner_read | fs::perms::owner_exec);
  RunResult r = zemta(dir, {"-parse", "-create", "SHOP"});
  fs::permissions(dir.path() / "TMP", fs::perms::owner_all);
  EXPECT_FALSE(has_sanitizer_report(r.err)) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_GT(r.err.size(), kBanner.size()) << "failed without a word";
  EXPECT_EQ(r.out.find("PASS 2"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(dir.path() / "TMP"));
}

std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::string definitions(const std::string& body) {
  return "#SCHEMA H\n#DEFINITION\n" + body + "#END DEFINITION\n#END SCHEMA\n";
}

struct Hostile {
  const char* name;
  std::string schema;
};

// Each schema ends with the program's message or with success: exit status
// 0, 1 or 2, nothing from a sanitizer, no engine complaint about its own
// files; and a run that got through leaves a catalogue that reads back.
TEST(HostileInput, EveryFileEndsInAMessageOrSuccess) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919 + i / 3) & 0xFF);
  std::string many_lines = "#SCHEMA H\n#DEFINITION\n";
  for (int i = 0; i < 200000; ++i) many_lines += i % 1000 == 0 ? "  F" + std::to_string(i) + " C 5\n" : "\n";
  many_lines += "  LAST C 5\n  AFTER C 5\n#END DEFINITION\n#DATAFILE D\n#FIELDS LAST AFTER\n"
                "#INDEXES\n  BY_LAST Y LAST\n#END DATAFILE\n#END SCHEMA\n";
  const std::vector<Hostile> cases = {
      {"binary bytes", binary},
      {"binary bytes after the header", definitions("  A C 5\n" + binary)},
      {"NUL bytes", std::string("#SCHEMA H\0\0\n#DEFINITION\n  A\0B C 5\n  \0 C 5\n", 40) + std::string(100, '\0')},
      {"only NUL bytes", std::string(10000, '\0')},
      {"a 1 MB word before the header", std::string(1 << 20, 'W') + "\n#SCHEMA H\n#END SCHEMA\n"},
      {"a 1 MB field name", definitions(std::string(1 << 20, 'F') + " C 5\n")},
      {"a 1 MB key", "#SCHEMA H\n#DEFINITION\n  A C 5\n#END DEFINITION\n#DATAFILE D\n#FIELDS A\n"
                     "#INDEXES\n  T Y " + std::string(1 << 20, 'K') + "\n#END DATAFILE\n#END SCHEMA\n"},
      {"a 100,000-line comment", "#SCHEMA H ;\n" + repeated("; comment line ;;; ; x\n", 100000) +
                                     "#DEFINITION\n  A C 5\n#END DEFINITION\n#END SCHEMA\n"},
      {"200,000 lines: LINE beyond its five digits", many_lines},
      {"a 255-character first word", std::string(255, 'A') + " #SCHEMA H\n#END SCHEMA\n"},
      {"a 255-character schema name", "#SCHEMA " + std::string(255, 'S') + "\n#END SCHEMA\n"},
      {"a 255-character data-file name",
       "#SCHEMA H\n#DEFINITION\n  A C 5\n#END DEFINITION\n#DATAFILE " + std::string(255, 'D') +
           "\n#FIELDS A\n#END DATAFILE\n#END SCHEMA\n"},
      {"Ctrl-Z in the middle", definitions("  A C 5\n\x1A  B C 5\n")},
      {"carriage returns only", std::string(50000, '\r')},
      {"semicolons only", std::string(50000, ';')},
      {"high bytes in names", definitions("  \xC4\xD6\xDC C 5\n  A\xFF C 5\n")},
      {"numbers beyond 16 bits", definitions("  A C 99999999999999999999\n  B N 10 -99999999999\n")},
      {"no end", "#SCHEMA H\n#DEFINITION\n  A C 5\n"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("H.SCH"), c.schema);
    RunResult r = zemta(dir, {"-parse", "-create", "H"});
    EXPECT_FALSE(has_sanitizer_report(r.err)) << r.err.substr(0, 2000);
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << r.status;
    EXPECT_EQ(r.err.rfind(kBanner, 0), 0u) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.find("dBASE engine"), std::string::npos) << r.err.substr(0, 2000);
    if (r.status == 1) {
      EXPECT_GT(r.err.size(), kBanner.size()) << "failed without a word";
    }
    if (fs::exists(dir.path() / "TMP" / "__DF.MDX")) expect_catalogue_consistent(dir.path() / "TMP");
  }
}

// Past line 99,999 the catalogue's five-digit LINE column holds asterisks,
// as a number too wide for its column is stored; the record itself and the
// later ones are kept whole.
TEST(HostileInput, LineNumbersBeyondTheColumnBecomeAsterisks) {
  TempDir dir;
  std::string schema = "#SCHEMA H\n#DEFINITION\n  EARLY C 5\n" + std::string(200000, '\n') +
                       "  LATE C 5\n  LAST C 5\n#END DEFINITION\n#END SCHEMA\n";
  write_file(dir.file("H.SCH"), schema);
  RunResult r = zemta(dir, {"-parse", "H"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kBanner);
  std::string dump = table_test::xbase_dump((dir.path() / "TMP" / "__FDEF.DBF").string());
  std::vector<Record> records = table_test::parse_dump(dump);
  ASSERT_EQ(records.size(), 3u) << dump;
  EXPECT_EQ(records[0].at("FNAME"), "EARLY     ");
  EXPECT_EQ(records[0].at("LINE"), "3");
  EXPECT_EQ(records[1].at("FNAME"), "LATE      ");
  EXPECT_EQ(records[2].at("FNAME"), "LAST      ");
  // In the file: the name, FTYPE, FWID, FDEC and the memo block number, then LINE.
  std::string bytes = read_file((dir.path() / "TMP" / "__FDEF.DBF").string());
  size_t late = bytes.find("LATE      ");
  ASSERT_NE(late, std::string::npos);
  EXPECT_EQ(bytes.substr(late + 10 + 1 + 5 + 5 + 10, 5), "*****");
  // The reader makes nothing of "*****": it gives no number.
  EXPECT_EQ(records[1].at("LINE"), "null");
  EXPECT_EQ(records[2].at("LINE"), "null");
  expect_catalogue_consistent(dir.path() / "TMP");
}

}  // namespace

namespace {

// The same limit without the shell's help: the program itself ignores
// SIGXFSZ, so the run ends with the parse's message and status 1 instead of
// being killed by the signal with nothing said.
TEST(FailingWrites, FileSizeLimitEndsTheRunWithAMessageNotASignal) {
  const std::string schema = generate_schema("BIG", 3000, 300, 8, 2, 11);
  TempDir dir;
  write_file(dir.file("BIG.SCH"), schema);
  RunResult r = zemta(dir, {"-parse", "-create", "BIG"}, "ulimit -f 16 && ");
  EXPECT_FALSE(has_sanitizer_report(r.err)) << r.err;
  EXPECT_EQ(r.status, 1) << "not an exit with status 1 (-1: killed by a signal)\n" << r.err;
  EXPECT_EQ(r.err.rfind(kBanner, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("** Unable to write field definition "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Create Proecess completed!"), std::string::npos) << r.err;
}

}  // namespace
