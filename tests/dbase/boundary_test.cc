// tests/dbase/boundary_test.cc: what the C boundary of dbase/d4.h promises a
// program in C. A C99 program (boundary_probe.c) reindexing or packing a
// table in a process too small for the rebuild gets D4_ERROR and the report's
// text, ends in order and leaves no staged file; each root keeps the text of
// its last report and hands its lines to its sink, the process-wide sink
// takes the others; and every typed assignment on every column type does
// what d4.h's table says, a failed memo append answered rather than only told.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using table_test::Engine;
using table_test::field;
using table_test::StderrCapture;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;

void keep_lines(void* context, const char* line) {
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

TEST(CBoundary, ARebuildShortOfMemoryAnswersWithAReportAndLeavesTheTableWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime cannot run in a capped address space";
#endif
  TempDir dir;
  const std::string probe = shell_quote(ZEMTA_BOUNDARY_PROBE);
  auto made = run_command(probe + " make " + shell_quote(dir.path().string()) + " 200000");
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const auto before = table_test::snapshot(dir.path());
  for (const char* work : {"reindex", "pack"}) {
    SCOPED_TRACE(work);
    // 16 megabytes more than the open table holds: the rebuild's key sets
    // need several times that.
    auto run = run_command(probe + " " + work + " " + shell_quote(dir.path().string()) + " 16");
    EXPECT_EQ(run.status, 0) << "the program must go on to its end:\n" << run.out << run.err;
    const std::string entry = std::string(work) == "pack" ? "d4pack" : "d4reindex_report";
    EXPECT_EQ(run.out, "result -1\ntext dBASE engine: " + entry + ": out of memory\nlines 1\n");
    EXPECT_EQ(run.err, "") << "the root's sink takes every report";
    EXPECT_EQ(table_test::file_names(dir.path()), (std::vector<std::string>{"BIG.DBF", "BIG.MDX"}));
    auto check = run_command(probe + " check " + shell_quote(dir.path().string()));
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "result 0\ntext \nlines 0\nrecords 200000\n");
  }
  EXPECT_TRUE(table_test::snapshot(dir.path()) == before) << "a failed rebuild changes no byte";
}

const F4FIELD_INFO kOneColumn[] = {{"NAME", 'C', 8, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kOneTag[] = {{"NAME", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};

// The text is the last report of a call on the root, "" once a call made
// none; a root's text and sink are its own, whatever another root does.
TEST(CBoundary, EachRootKeepsTheTextOfItsLastReportAndHandsItsLinesToItsSink) {
  TempDir dir;
  Engine a, b;
  std::vector<std::string> lines_a;
  code4report_sink(&a.code, keep_lines, &lines_a);
  StderrCapture err;
  EXPECT_STREQ(d4error_text(&a.code), "");
  D4DATA* t = d4create(&a.code, dir.file("names").c_str(), kOneColumn, kOneTag);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4append(t), 0);
  EXPECT_EQ(d4go(t, 7), D4_NOT_FOUND);
  const std::string no_record = "dBASE engine: " + dir.file("NAMES.DBF") + ": no record 7 (1 records)";
  EXPECT_EQ(d4error_text(&a.code), no_record);
  EXPECT_EQ(lines_a, std::vector<std::string>{no_record});
  // Root b has its own text and, without a sink, standard error.
  EXPECT_EQ(d4open(&b.code, dir.file("missing").c_str()), nullptr);
  const std::string missing = "dBASE engine: " + dir.file("missing.DBF") + ": no such data file";
  EXPECT_EQ(d4error_text(&b.code), missing);
  EXPECT_EQ(d4error_text(&a.code), no_record);
  // A call on a's table that reports nothing empties a's text only.
  EXPECT_EQ(d4go(t, 1), 0);
  EXPECT_STREQ(d4error_text(&a.code), "");
  EXPECT_EQ(d4error_text(&b.code), missing);
  EXPECT_STREQ(d4error_text(nullptr), "");
  // A call on a column belongs to its table's root.
  EXPECT_EQ(d4seek(t, "x"), D4_ERROR);  // no tag selected
  EXPECT_NE(std::string(d4error_text(&a.code)).find("seek without a selected tag"), std::string::npos);
  EXPECT_STREQ(f4str(d4field(t, "NAME")), "        ");
  EXPECT_STREQ(d4error_text(&a.code), "");
  EXPECT_EQ(lines_a.size(), 2u);
  EXPECT_EQ(err.take(), missing + "\n");
}

// A line longer than the text holds is kept cut; the sink has it whole.
// With no sink of its own a root's lines go to the process-wide sink, and
// back to standard error once that is taken away.
TEST(CBoundary, TheProcessWideSinkTakesTheLinesOfRootsWithoutOne) {
  TempDir dir;
  Engine e;
  std::vector<std::string> lines;
  code4report_sink(nullptr, keep_lines, &lines);
  StderrCapture err;
  const std::string long_name = dir.file(std::string(1500, 'x'));
  EXPECT_EQ(d4open(&e.code, long_name.c_str()), nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_GT(lines[0].size(), size_t{D4_ERROR_TEXT_SIZE});
  EXPECT_EQ(d4error_text(&e.code), lines[0].substr(0, D4_ERROR_TEXT_SIZE - 1));
  code4report_sink(nullptr, nullptr, nullptr);
  EXPECT_EQ(d4open(&e.code, dir.file("missing").c_str()), nullptr);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(err.take(), "dBASE engine: " + dir.file("missing.DBF") + ": no such data file\n");
}

// A memo that cannot be stored is answered with D4_ERROR (and reported),
// the column left blank: here the memo file may not grow (a file size
// limit, its signal ignored), which shows when the memos gathered in memory
// are written to make room for a large one.
TEST(CBoundary, AMemoThatCannotBeStoredIsAnsweredNotOnlyTold) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO columns[] = {{"NOTE", 'M', 10, 0}, {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, dir.file("notes").c_str(), columns, nullptr);
  ASSERT_NE(t, nullptr);
  F4FIELD* note = d4field(t, "NOTE");
  std::vector<std::string> lines;
  code4report_sink(&e.code, keep_lines, &lines);
  const std::string large(3 << 20, 'm');  // more than the memo file gathers
  struct rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  void (*signal_was)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit cap = was;
  cap.rlim_cur = 512;  // the memo file's header, no more
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cap), 0);
  EXPECT_EQ(m4assign(note, "a small memo, gathered"), 0);
  EXPECT_EQ(m4assign(note, large.c_str()), D4_ERROR);
  const std::string told = d4error_text(&e.code);
  EXPECT_EQ(m4assign_n(note, large.data(), large.size()), D4_ERROR);
  EXPECT_EQ(f4assign(note, large.c_str()), D4_ERROR);
  EXPECT_EQ(f4assign_value(note, large.c_str()), D4_ERROR);
  EXPECT_TRUE(f4blank(note));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
  std::signal(SIGXFSZ, signal_was);
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_NE(told.find(dir.file("NOTES.DBT")), std::string::npos) << told;
  EXPECT_EQ(m4assign(note, ""), 0);  // no memo: nothing to store
}

// Every typed assignment on every column type, as d4.h's table has it.
// Each column holds a value of its own first, so that a refusal shows as
// the column left as it was ("=").
TEST(CBoundary, EveryTypedAssignmentOnEveryColumnTypeDoesWhatTheHeaderSays) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO columns[] = {{"C", 'C', 6, 0}, {"N", 'N', 6, 1}, {"F", 'F', 8, 2}, {"D", 'D', 8, 0},
                                  {"L", 'L', 1, 0}, {"M", 'M', 10, 0}, {nullptr, 0, 0, 0}};
  D4DATA* t = d4create(&e.code, dir.file("every").c_str(), columns, nullptr);
  ASSERT_NE(t, nullptr);
  const char* names[] = {"C", "N", "F", "D", "L", "M"};
  const char* before[] = {"old", "5", "5", "20000101", "F", "old memo"};
  struct Outcome {
    int result;
    std::string value;  // the column's bytes (a memo's text); "=": as before
  };
  struct Case {
    const char* assignment;
    std::function<int(F4FIELD*)> assign;
    Outcome on[6];  // C N F D L M
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"f4assign 12.345", [](F4FIELD* f) { return f4assign(f, "12.345"); },
       {{0, "12.345"}, {0, "  12.3"}, {0, "   12.35"}, {0, "12.345  "}, {0, "1"}, {0, "12.345"}}},
      {"f4assign x9", [](F4FIELD* f) { return f4assign(f, "x9"); },
       {{0, "x9    "}, {0, "   0.0"}, {0, "    0.00"}, {0, "x9      "}, {0, "x"}, {0, "x9"}}},
      {"f4assign_char Y", [](F4FIELD* f) { return f4assign_char(f, 'Y'); },
       {{0, "Y     "}, {0, "Y     "}, {0, "Y       "}, {0, "Y       "}, {0, "Y"}, {0, "Y"}}},
      {"f4assign_int 42", [](F4FIELD* f) { return f4assign_int(f, 42); },
       {{0, "42    "}, {0, "  42.0"}, {0, "   42.00"}, {0, "42      "}, {0, "4"}, {0, "42"}}},
      {"f4assign_long -7", [](F4FIELD* f) { return f4assign_long(f, -7); },
       {{0, "-7    "}, {0, "  -7.0"}, {0, "   -7.00"}, {0, "-7      "}, {0, "-"}, {0, "-7"}}},
      {"f4assign_double 2.675", [](F4FIELD* f) { return f4assign_double(f, 2.675); },
       {{0, "2.675 "}, {0, "   2.7"}, {0, "    2.68"}, {0, "2.675   "}, {0, "2"}, {0, "2.675"}}},
      {"f4assign_double 1e9", [](F4FIELD* f) { return f4assign_double(f, 1e9); },
       {{0, "100000"}, {D4_NO_FIT, "="}, {D4_NO_FIT, "="}, {0, "10000000"}, {0, "1"}, {0, "1000000000"}}},
      {"f4assign_double NaN", [nan](F4FIELD* f) { return f4assign_double(f, nan); },
       {{D4_NO_FIT, "="}, {D4_NO_FIT, "="}, {D4_NO_FIT, "="}, {D4_NO_FIT, "="}, {D4_NO_FIT, "="}, {D4_NO_FIT, "="}}},
      {"f4assign_logical 1", [](F4FIELD* f) { return f4assign_logical(f, 1); },
       {{D4_ERROR, "="}, {D4_ERROR, "="}, {D4_ERROR, "="}, {D4_ERROR, "="}, {0, "T"}, {D4_ERROR, "="}}},
      {"f4assign_logical 0", [](F4FIELD* f) { return f4assign_logical(f, 0); },
       {{D4_ERROR, "="}, {D4_ERROR, "="}, {D4_ERROR, "="}, {D4_ERROR, "="}, {0, "F"}, {D4_ERROR, "="}}},
      {"f4assign_date 20240229", [](F4FIELD* f) { return f4assign_date(f, "20240229"); },
       {{D4_ERROR, "="}, {D4_ERROR, "="}, {D4_ERROR, "="}, {0, "20240229"}, {D4_ERROR, "="}, {D4_ERROR, "="}}},
      {"f4assign_date 20230229", [](F4FIELD* f) { return f4assign_date(f, "20230229"); },
       {{D4_ERROR, "="}, {D4_ERROR, "="}, {D4_ERROR, "="}, {D4_BAD_DATE, "="}, {D4_ERROR, "="}, {D4_ERROR, "="}}},
      {"f4assign_date blank", [](F4FIELD* f) { return f4assign_date(f, ""); },
       {{D4_ERROR, "="}, {D4_ERROR, "="}, {D4_ERROR, "="}, {0, "        "}, {D4_ERROR, "="}, {D4_ERROR, "="}}},
      {"f4assign_blank", [](F4FIELD* f) { return f4assign_blank(f); },
       {{0, "      "}, {0, "      "}, {0, "        "}, {0, "        "}, {0, " "}, {0, ""}}},
      {"m4assign memo text", [](F4FIELD* f) { return m4assign(f, "memo text"); },
       {{0, "memo t"}, {0, "memo t"}, {0, "memo tex"}, {0, "memo tex"}, {0, "m"}, {0, "memo text"}}},
      {"m4assign_n 3 bytes", [](F4FIELD* f) { return m4assign_n(f, "a\0b", 3); },
       {{0, std::string("a\0b   ", 6)}, {0, std::string("a\0b   ", 6)}, {0, std::string("a\0b     ", 8)},
        {0, std::string("a\0b     ", 8)}, {0, "a"}, {0, std::string("a\0b", 3)}}},
  };
  // Only a refusal of the column's type is reported: the other codes are
  // the caller's to tell.
  std::vector<std::string> lines;
  code4report_sink(&e.code, keep_lines, &lines);
  size_t refused = 0;
  for (const Case& c : cases) {
    for (size_t j = 0; j < std::size(names); ++j) {
      SCOPED_TRACE(std::string(c.assignment) + " on " + names[j]);
      F4FIELD* f = field(t, names[j]);
      ASSERT_EQ(f4assign_value(f, before[j]), 0);
      const std::string was = j == 5 ? m4str(f) : f4str(f);
      EXPECT_EQ(c.assign(f), c.on[j].result);
      const std::string now = j == 5 ? std::string(m4str(f), m4len(f)) : std::string(f4str(f), f4len(f));
      EXPECT_EQ(now, c.on[j].value == "=" ? was : c.on[j].value);
      if (c.on[j].result == D4_ERROR) ++refused;
    }
  }
  EXPECT_EQ(lines.size(), refused);
  EXPECT_EQ(lines.back(), "dBASE engine: " + dir.file("EVERY.DBF") +
                              ": f4assign_date on column M of type M: it writes only columns of type D");
  // NULL columns: a failure, never a crash.
  EXPECT_EQ(f4assign(nullptr, "x"), D4_ERROR);
  EXPECT_EQ(f4assign_char(nullptr, 'x'), D4_ERROR);
  EXPECT_EQ(f4assign_int(nullptr, 1), D4_ERROR);
  EXPECT_EQ(f4assign_long(nullptr, 1), D4_ERROR);
  EXPECT_EQ(f4assign_blank(nullptr), D4_ERROR);
  EXPECT_EQ(m4assign(nullptr, "x"), D4_ERROR);
  EXPECT_EQ(m4assign_n(nullptr, "x", 1), D4_ERROR);
}

}  // namespace
