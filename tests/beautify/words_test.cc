// tests/beautify/words_test.cc: the formatter's reading of a schema file
// against the parser's tokenizer itself, on the bytes where the two could
// part: the first word (read before ";" is a delimiter), carriage returns,
// Ctrl-Z, NULs, words beyond 511 characters, line ends after a word. Each
// row also gives the physical lines and the glue the layout relies on.
#include "beautify/words.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/tempdir.h"

namespace {

using beautify::Word;

// Each word as text@line/phys, a '+' before it when it is glued, "<>" for
// the marker.
std::string shown(const std::vector<Word>& words) {
  std::string out;
  for (const Word& w : words) {
    if (!out.empty()) out += ' ';
    if (w.glued) out += '+';
    out += w.marker ? "<>" : std::string(w.text());
    out += "@" + std::to_string(w.line) + "/" + std::to_string(w.phys);
  }
  return out;
}

TEST(ScanWords, ReadsWhatTheTokenizerReadsWithEachWordsLine) {
  struct Row {
    const char* what;
    std::string bytes;
    const char* words;  // nullptr: not checked beyond the tokenizer's agreement
  } rows[] = {
      {"a word that ends its line counts on the next", "A B\nC\n", "A@1/1 B@2/1 C@3/2"},
      {"';' is a word of its own and takes no line end", "A;B ;\nC", "A@1/1 +;@1/1 +B@1/1 ;@1/1 C@2/2"},
      {"the first word is split again after its line end", "#SCHEMA;S\nX", "#SCHEMA@2/1 +;@2/1 +S@2/1 X@2/2"},
      {"a first word ending in ';' leaves the marker", "A;\nB", "A@2/1 +;@2/1 <>@2/1 B@2/2"},
      {"a first word that begins with a NUL is the marker alone", std::string("\0X Y", 4), "<>@1/1 Y@1/1"},
      {"carriage returns are dropped, inside words too", "A\r\nB\rC\r\n", "A@2/1 BC@3/2"},
      {"a Ctrl-Z ends the input", "A\x1a B\n", "A@1/1"},
      {"blanks only: no first word", " \n\t\n", ""},
      {"a first word too long to give back", std::string(255, 'A'), ""},
      {"a first word that can just be given back", std::string(254, 'A') + " B", nullptr},
      {"a word beyond 511 characters is cut", "A " + std::string(600, 'x') + ";B", nullptr},
      {"NULs inside a word end its text", std::string("A B\0C;D\n", 8), nullptr},
  };
  testing_support::TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing_support::write_file(dir.file("W.SCH"), row.bytes);
    std::vector<Word> words = beautify::scan_words(row.bytes);
    EXPECT_TRUE(beautify::tokenizer_agrees(dir.file("W.SCH"), words)) << shown(words);
    if (row.words != nullptr) {
      EXPECT_EQ(shown(words), row.words);
    }
  }
  // The check parts from other words.
  std::vector<Word> other = beautify::scan_words("A B C\n");
  other[1].line = 2;
  EXPECT_FALSE(beautify::tokenizer_agrees(dir.file("W.SCH"), other));
}

TEST(ScanWords, AWordBeyond511CharactersKeepsItsFirst511) {
  std::vector<Word> words = beautify::scan_words("A " + std::string(600, 'x') + ";B");
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[1].raw, std::string(511, 'x'));
  EXPECT_TRUE(words[2].glued);
}

}  // namespace
