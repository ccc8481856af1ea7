// beautify/words.h: the words of a schema file as the parser's tokenizer
// delivers them, each with the physical line it stands on, which the
// tokenizer's own line count cannot tell (a word that ends its line already
// counts as standing on the next). scan_words applies the tokenizer's rules
// to the file's bytes: carriage returns dropped, a Ctrl-Z ends the input,
// white space and the one delimiter ";", words cut to 511 characters, and
// the first word read whole and split again once ";" is a delimiter;
// WordReader hands them out with the tokenizer's push-back.
// tokenizer_agrees holds the result against the real tokenizer, so that the
// formatter never lays out words the parser would read otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace beautify {

struct Word {
  std::string raw;     // the word's bytes, a NUL among them included
  int32_t line = 0;    // the tokenizer's line number right after reading it
  int32_t phys = 0;    // the line it stands on
  bool marker = false; // the empty word read after a ";" given back: no text of the file
  bool glued = false;  // it follows the word before it with no white space between

  // What the parser sees: the word up to its first NUL.
  std::string_view text() const { return std::string_view(raw.c_str()); }
  bool is_semicolon() const { return text() == ";"; }
};

// Hands out `words` in order as the tokenizer hands them to a pass, with its
// push-back: a word given back comes again (as text, up to a NUL), and a ";"
// given back leaves the tokenizer's end marker behind, read next as an
// empty word. Borrows `words`.
class WordReader {
 public:
  explicit WordReader(const std::vector<Word>& words) : words_(words) {}

  std::size_t count() const { return words_.size(); }  // the words of the file
  bool next(Word* w);
  void give_back(const Word& w) { given_back_ = Word{std::string(w.text()), w.line, w.phys}; }

 private:
  const std::vector<Word>& words_;
  std::size_t next_ = 0;
  std::optional<Word> given_back_, marker_;
};

// The words of `bytes` in reading order. Empty when there is no first word,
// or it is too long to be given back (the parser's open fails on both).
std::vector<Word> scan_words(std::string_view bytes);

// True when the tokenizer, opened on the DOS path `dos_path` as a parser pass
// opens it, reads exactly `words` (their text and line numbers).
bool tokenizer_agrees(const std::string& dos_path, const std::vector<Word>& words);

}  // namespace beautify
