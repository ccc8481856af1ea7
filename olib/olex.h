// olib/olex.h: the text readers. OLex reads a file one character at a time,
// with a push-back stack of 256 values and the program's only line counter.
// OLexWToken splits that character stream into words and single-character
// delimiters, and can give a token back whole. The reader owns its file and
// its push-back stack; the tokenizer owns its token buffer but only borrows
// its delimiter and white-space strings. Neither writes to the console:
// every outcome is its result.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "olib/ofile.h"
#include "olib/ostack.h"

// Reads a text file as a stream of values: file characters as 0 to 255, and
// pushed-back values (0 to 32767) unchanged, ahead of the file. The file is
// read as DOS text: carriage returns never arrive, and a byte 26 ends the
// input. line() is 1 plus the line ends delivered minus those given back, so
// right after the line end that closes line 1 it is already 2.
class OLex : public OFile {
 public:
  enum : int {
    kStackFull = -3,   // unreadc: 256 values are waiting already
    kEndOfFile = -4,   // readc: reported again on every call until a push-back
  };
  // Pushed-back values travel as 16-bit integers; wider ones are refused.
  static constexpr int kMaxValue = INT16_MAX;
  static constexpr int kPushBackDepth = 256;

  OLex();
  explicit OLex(char* path);  // open(path), its result dropped
  ~OLex();
  // Opens `path` read-only, empties the push-back stack and restarts at line
  // 1 with line feed as the line end. Fails with kBadArgument for a null path
  // (the old file stays open), or kFailed; a failure at the file itself
  // leaves the reader closed.
  int open(char* path);
  int readc();
  int unreadc(int c);
  long line();
  void set_new_line(int c);  // reset by every open

 protected:
  std::int32_t line_cnt;         // line of the next value to be read
  std::int16_t new_ln;           // the value that counts as a line end
  std::unique_ptr<OStack> stack; // push-back values, 2 bytes each; made by the first open
};

// Splits the reader's stream into tokens: a delimiter character is a token of
// its own; anything else runs up to white space, a delimiter or the token-end
// marker. Words longer than 511 characters come back cut to 511; the rest of
// such a word is read and dropped. The pointer readt hands out points into
// t_buf and stays valid until the next readt, open or destruction.
class OLexWToken : public OLex {
 public:
  // No file character can be 256, so it marks where a token given back ends.
  static constexpr int kTokenEnd = 256;
  static constexpr std::size_t kTokenBufSize = 512;
  static constexpr std::size_t kMaxTokenLen = kTokenBufSize - 1;  // leaves the NUL

  OLexWToken();
  explicit OLexWToken(char* path);  // open(path), its result dropped
  ~OLexWToken();
  // OLex::open; on success both sets are reset to null, on failure untouched.
  int open(char* path);
  int readt(char** token_str);
  // Gives a token back so that the next readt returns exactly it: needs its
  // length plus 2 free push-back entries. `token_str` may be t_buf itself;
  // a null one is taken as the empty token.
  int unreadt(char* token_str);
  // Both sets are used in place, not copied: the caller keeps them alive.
  void use_delim(char* delimiters);  // null: no delimiters
  void use_ws(char* white_space);    // null: tab, LF, VT, FF, CR, space; "": none
  int delim_char(int c);
  int is_ws(int c);

 private:
  std::array<char, kTokenBufSize> t_buf;  // the current token, NUL-terminated
  char* t_del;                            // delimiter set, not owned
  char* t_ws;                             // white-space set, not owned
};
