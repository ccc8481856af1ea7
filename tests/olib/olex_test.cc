// tests/olib/olex_test.cc: the character reader delivers a file as DOS text
// mode does (carriage returns dropped, byte 26 the end), bytes as 0 to 255,
// pushed-back values ahead of the file in reverse order, and a line number
// that follows every line end read or given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "olib/olex.h"
#include "tests/olib/cstr.h"
#include "tests/olib/out_of_memory.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::CStr;
using testing_support::TempDir;
using testing_support::write_file;

struct Step {
  int value;  // what readc gives
  long line;  // line() right after it
};

std::vector<Step> read_steps(OLex& lex, std::size_t count) {
  std::vector<Step> out;
  for (std::size_t i = 0; i < count; ++i) {
    int v = lex.readc();
    out.push_back({v, lex.line()});
  }
  return out;
}

bool operator==(const Step& a, const Step& b) { return a.value == b.value && a.line == b.line; }
std::ostream& operator<<(std::ostream& os, const Step& s) { return os << "{" << s.value << ", " << s.line << "}"; }

TEST(OLex, DeliversTextModeCharactersAndLineNumbers) {
  const struct {
    const char* name;
    std::string content;
    std::vector<Step> steps;
  } cases[] = {
      {"empty file", "", {{-4, 1}, {-4, 1}}},
      {"line end mid-file", "A\nB", {{65, 1}, {10, 2}, {66, 2}, {-4, 2}, {-4, 2}}},
      {"LF line ends", "A\nB\n", {{65, 1}, {10, 2}, {66, 2}, {10, 3}, {-4, 3}}},
      {"CRLF line ends", "A\r\nB\r\n", {{65, 1}, {10, 2}, {66, 2}, {10, 3}, {-4, 3}}},
      {"carriage returns anywhere", "\rA\r\r\n\r", {{65, 1}, {10, 2}, {-4, 2}}},
      {"byte 26 ends the input", "A\x1a" "B\n", {{65, 1}, {-4, 1}, {-4, 1}, {-4, 1}}},
      {"byte 26 first", "\x1a" "A", {{-4, 1}, {-4, 1}}},
      {"high bytes are not negative", "\xff\x80\x7f", {{255, 1}, {128, 1}, {127, 1}, {-4, 1}}},
      {"NUL is a character", std::string("\0\n", 2), {{0, 1}, {10, 2}, {-4, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("in.txt"), c.content);
    CStr path(dir.file("in.txt"));
    OLex lex(path);
    ASSERT_EQ(lex.line(), 1);
    EXPECT_EQ(read_steps(lex, c.steps.size()), c.steps);
  }
}

// Many times the stream's buffer, every byte value: what arrives is the file
// with its carriage returns taken out, up to the first byte 26.
TEST(OLex, LargeFileMatchesTheTextModeModel) {
  std::string content;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 50000; ++i) {
    seed = seed * 1103515245u + 12345u;
    unsigned char b = static_cast<unsigned char>(seed >> 16);
    if (b == 26) b = 13;  // keep the end for later
    if (seed % 7 == 0) content += "\r\n";
    content += static_cast<char>(b);
  }
  content += "\x1a" "after the end";

  std::vector<int> want;
  long want_line = 1;
  for (unsigned char b : content) {
    if (b == 26) break;
    if (b == 13) continue;
    want.push_back(b);
    if (b == 10) ++want_line;
  }

  TempDir dir;
  write_file(dir.file("big.txt"), content);
  CStr path(dir.file("big.txt"));
  OLex lex(path);
  std::vector<int> got;
  for (int v; (v = lex.readc()) != -4;) {
    ASSERT_GE(v, 0);
    got.push_back(v);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(lex.line(), want_line);
  EXPECT_EQ(lex.readc(), -4);
}

TEST(OLex, PushedBackValuesComeFirstAndCountAsLineEnds) {
  TempDir dir;
  write_file(dir.file("in.txt"), "A\nB");
  CStr path(dir.file("in.txt"));
  OLex lex(path);
  ASSERT_EQ(lex.readc(), 'A');
  ASSERT_EQ(lex.readc(), '\n');
  ASSERT_EQ(lex.line(), 2);
  EXPECT_EQ(lex.unreadc('\n'), 0);
  EXPECT_EQ(lex.line(), 1);
  EXPECT_EQ(lex.readc(), '\n');
  EXPECT_EQ(lex.line(), 2);

  // Reverse order of pushing, ahead of the file; values above a byte too.
  EXPECT_EQ(lex.unreadc('y'), 0);
  EXPECT_EQ(lex.unreadc(256), 0);
  EXPECT_EQ(lex.unreadc(32767), 0);
  EXPECT_EQ(lex.unreadc('\n'), 0);
  EXPECT_EQ(lex.line(), 1);
  EXPECT_EQ(read_steps(lex, 6),
            (std::vector<Step>{{10, 2}, {32767, 2}, {256, 2}, {'y', 2}, {'B', 2}, {-4, 2}}));

  // End of input holds only until something is pushed back.
  EXPECT_EQ(lex.unreadc('z'), 0);
  EXPECT_EQ(lex.readc(), 'z');
  EXPECT_EQ(lex.readc(), -4);

  EXPECT_EQ(lex.unreadc(-1), -1);
  EXPECT_EQ(lex.unreadc(-4), -1);
  EXPECT_EQ(lex.unreadc(32768), -1);  // beyond the 16-bit values the stack holds
  EXPECT_EQ(lex.readc(), -4);
}

TEST(OLex, PushBackHoldsExactly256Values) {
  TempDir dir;
  write_file(dir.file("in.txt"), "\n\nrest");
  CStr path(dir.file("in.txt"));
  OLex lex(path);
  ASSERT_EQ(lex.readc(), '\n');
  ASSERT_EQ(lex.readc(), '\n');
  ASSERT_EQ(lex.line(), 3);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(lex.unreadc('a' + i % 26), 0) << i;
  EXPECT_EQ(lex.unreadc('\n'), 0);  // the 256th
  EXPECT_EQ(lex.line(), 2);
  EXPECT_EQ(lex.unreadc('\n'), -3);  // full: the line count stays
  EXPECT_EQ(lex.unreadc('x'), -3);
  EXPECT_EQ(lex.line(), 2);

  EXPECT_EQ(lex.readc(), '\n');
  EXPECT_EQ(lex.line(), 3);
  for (int i = 254; i >= 0; --i) ASSERT_EQ(lex.readc(), 'a' + i % 26) << i;
  EXPECT_EQ(lex.readc(), 'r');
}

TEST(OLex, LineEndCharacterIsSetAfterOpen) {
  TempDir dir;
  write_file(dir.file("in.txt"), "a;b\nc;");
  CStr path(dir.file("in.txt"));
  OLex lex;
  lex.set_new_line(';');  // before open: reset by it
  ASSERT_EQ(lex.open(path), 0);
  ASSERT_EQ(lex.readc(), 'a');
  ASSERT_EQ(lex.readc(), ';');
  EXPECT_EQ(lex.line(), 1);

  lex.set_new_line(';');
  EXPECT_EQ(read_steps(lex, 5), (std::vector<Step>{{'b', 1}, {'\n', 1}, {'c', 1}, {';', 2}, {-4, 2}}));
  EXPECT_EQ(lex.unreadc(';'), 0);
  EXPECT_EQ(lex.line(), 1);
}

TEST(OLex, UnopenedReaderReportsNoFile) {
  TempDir dir;
  CStr missing(dir.file("missing.txt"));
  OLex never;
  OLex failed(missing);
  OLex null_path(nullptr);
  for (OLex* lex : {&never, &failed, &null_path}) {
    EXPECT_EQ(lex->readc(), -2);
    EXPECT_EQ(lex->unreadc('a'), -2);
    EXPECT_EQ(lex->unreadc(-1), -2);
    EXPECT_EQ(lex->line(), -2);
  }
  EXPECT_EQ(never.open(nullptr), -1);
  EXPECT_EQ(never.open(missing), -3);
  EXPECT_EQ(never.readc(), -2);
}

TEST(OLex, OpenRestartsAndAFailedOpenClosesOnlyAtTheFileStep) {
  TempDir dir;
  write_file(dir.file("one.txt"), "ab\ncd");
  write_file(dir.file("two.txt"), "xy");
  CStr one(dir.file("one.txt")), two(dir.file("TWO.TXT")), missing(dir.file("none.txt"));
  OLex lex(one);
  ASSERT_EQ(read_steps(lex, 3), (std::vector<Step>{{'a', 1}, {'b', 1}, {'\n', 2}}));
  ASSERT_EQ(lex.unreadc('q'), 0);

  // A null path fails before the file step: file, push-back and line stay.
  EXPECT_EQ(lex.open(nullptr), -1);
  EXPECT_EQ(lex.line(), 2);
  EXPECT_EQ(lex.readc(), 'q');
  EXPECT_EQ(lex.readc(), 'c');

  // A new file starts empty at line 1, found whatever its case.
  ASSERT_EQ(lex.unreadc('\n'), 0);
  ASSERT_EQ(lex.unreadc('q'), 0);
  lex.set_new_line('y');
  EXPECT_EQ(lex.open(two), 0);
  EXPECT_EQ(read_steps(lex, 3), (std::vector<Step>{{'x', 1}, {'y', 1}, {-4, 1}}));

  // Missing file: the old one is closed and nothing pushed back survives.
  ASSERT_EQ(lex.unreadc('q'), 0);
  EXPECT_EQ(lex.open(missing), -3);
  EXPECT_EQ(lex.readc(), -2);
  EXPECT_EQ(lex.line(), -2);
  EXPECT_EQ(lex.open(one), 0);
  EXPECT_EQ(lex.readc(), 'a');
}

// Runs in a child process: the heap there is drained for good. The file
// belongs to the parent, since the child ends without running destructors.
void check_reader_without_memory(const std::string& file) {
  CStr path(file);
  OLex opened(path);
  CHILD_CHECK(opened.readc() == 'a');
  CHILD_CHECK(testing_support::exhaust_heap());

  OLex fresh;  // its push-back stack cannot be made
  CHILD_CHECK(fresh.open(path) == -3);
  CHILD_CHECK(fresh.readc() == -2);
  CHILD_CHECK(fresh.line() == -2);
  CHILD_CHECK(opened.unreadc('z') == 0);  // the existing block is reused, no allocation
  CHILD_CHECK(opened.readc() == 'z');
  CHILD_CHECK(opened.readc() == 'b');
  std::_Exit(0);
}

TEST(OLexDeathTest, ExhaustedMemoryFailsOpenWithoutAStack) {
  SKIP_UNDER_ASAN();
  TempDir dir;
  write_file(dir.file("in.txt"), "abc");
  EXPECT_EXIT(check_reader_without_memory(dir.file("in.txt")), ::testing::ExitedWithCode(0), "");
}

}  // namespace
