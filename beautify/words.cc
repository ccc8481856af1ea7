// beautify/words.cc: the schema file's words with their physical lines, and
// their reading with the tokenizer's push-back (see words.h).
#include "beautify/words.h"

#include "olib/olex.h"

namespace beautify {

namespace {

constexpr char kCarriageReturn = 13;  // dropped, as DOS text mode does
constexpr char kDosEndOfFile = 26;    // Ctrl-Z ends the input
constexpr char kLineFeed = 10;
constexpr char kDelimiter = ';';
// A word given back needs its length plus 2 push-back entries: the first
// word, given back by the parser's open, is at most this long.
constexpr std::size_t kMaxGivenBack = OLex::kPushBackDepth - 2;

bool is_white(char c) { return (c >= 9 && c <= 13) || c == ' '; }

// Reads words from DOS text one at a time, counting line ends as the
// tokenizer does: the white-space character that ends a word goes with it.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool read(bool delimited, Word* w) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && is_white(text_[pos_])) consume();
    if (pos_ >= text_.size()) return false;
    w->glued = pos_ == start && pos_ > 0 && !ended_by_white_;
    ended_by_white_ = false;
    w->phys = line_;
    if (delimited && text_[pos_] == kDelimiter) {
      w->raw.assign(1, kDelimiter);
      ++pos_;
    } else {
      while (pos_ < text_.size() && !is_white(text_[pos_]) && !(delimited && text_[pos_] == kDelimiter)) {
        if (w->raw.size() < OLexWToken::kMaxTokenLen) w->raw.push_back(text_[pos_]);
        ++pos_;
      }
      if (pos_ < text_.size() && is_white(text_[pos_])) {
        consume();
        ended_by_white_ = true;
      }
    }
    w->line = line_;
    return true;
  }

 private:
  void consume() {
    if (text_[pos_++] == kLineFeed) ++line_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int32_t line_ = 1;
  bool ended_by_white_ = false;  // the last word took the white space after it
};

}  // namespace

std::vector<Word> scan_words(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    if (c == kDosEndOfFile) break;
    if (c != kCarriageReturn) text.push_back(c);
  }

  std::vector<Word> words;
  // Room for a word every two characters, which a schema's words and blanks
  // seldom exceed: a large text is then not copied by the vector's growth,
  // and pages never filled are never touched.
  words.reserve(text.size() / 2 + 2);
  Scanner scanner(text);
  // The first word is read before ";" is a delimiter, given back as text (up
  // to a NUL), and split again: its pieces all carry the line reached after
  // it. A ";" at its end leaves the give-back's end marker to be read as an
  // empty word.
  Word first;
  if (!scanner.read(false, &first)) return words;
  std::string_view given = first.text();
  if (given.size() > kMaxGivenBack) return words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= given.size(); ++i) {
    if (i < given.size() && given[i] != kDelimiter) continue;
    if (i > start) words.push_back({std::string(given.substr(start, i - start)), first.line, first.phys, false, start > 0});
    if (i < given.size()) words.push_back({std::string(1, kDelimiter), first.line, first.phys, false, i > 0});
    start = i + 1;
  }
  // An empty text (the word began with a NUL) comes back as the marker alone.
  if (given.empty() || given.back() == kDelimiter) words.push_back({"", first.line, first.phys, true});

  for (Word w; scanner.read(true, &w); w = Word{}) words.push_back(std::move(w));
  return words;
}

bool WordReader::next(Word* w) {
  if (given_back_) {
    *w = std::move(*given_back_);
    given_back_.reset();
    if (w->is_semicolon()) marker_ = Word{"", w->line, w->phys, true};
    return true;
  }
  if (marker_) {
    *w = std::move(*marker_);
    marker_.reset();
    return true;
  }
  if (next_ >= words_.size()) return false;
  *w = words_[next_++];
  return true;
}

bool tokenizer_agrees(const std::string& dos_path, const std::vector<Word>& words) {
  static char semicolon_set[] = ";";  // borrowed by the tokenizer
  std::string path = dos_path;
  OLexWToken lex;
  if (lex.open(path.data()) != OLex::kOk) return false;
  char* token = nullptr;
  if (lex.readt(&token) != OLex::kOk || lex.unreadt(token) != OLex::kOk) return words.empty();
  lex.use_delim(semicolon_set);
  std::size_t i = 0;
  for (; lex.readt(&token) == OLex::kOk; ++i) {
    if (i >= words.size() || words[i].text() != token || words[i].line != lex.line()) return false;
  }
  return i == words.size();
}

}  // namespace beautify
