// olib/olex.cc: the character reader and the word tokenizer (see olex.h).
#include "olib/olex.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <new>

namespace {

constexpr int kCarriageReturn = 13;  // DOS text mode drops these
constexpr int kDosEndOfFile = 26;    // Ctrl-Z: DOS text mode ends the input here
constexpr int kLineFeed = 10;

// The next character of the stream as DOS text mode delivers it, or EOF.
// Reads straight from the stream's buffer; stdio is called only to refill it.
int next_text_char(std::FILE* fp) {
  int c;
  do {
    c = getc_unlocked(fp);
  } while (c == kCarriageReturn);
  if (c == kDosEndOfFile) {
    // Put the byte back so that every later read stops at it again: the end
    // stays the end without a flag of its own.
    std::ungetc(c, fp);
    return EOF;
  }
  return c;
}

// Membership in a NUL-terminated set. Set bytes compare as unsigned, like the
// characters readc delivers; the terminator itself is no member.
bool in_set(const char* set, int c) {
  for (; *set != '\0'; ++set)
    if (static_cast<unsigned char>(*set) == c) return true;
  return false;
}

}  // namespace

// ---- OLex -------------------------------------------------------------

OLex::OLex() : line_cnt(1), new_ln(kLineFeed) {}

OLex::OLex(char* path) : OLex() { open(path); }

// The stack member goes before the OFile base closes the file.
OLex::~OLex() = default;

int OLex::open(char* path) {
  if (path == nullptr) return kBadArgument;
  if (!stack) {
    stack.reset(new (std::nothrow) OStack());
    if (!stack) return kFailed;
  }
  // Re-sizing to the same 512 bytes keeps the block and empties the stack.
  if (stack->setup(2, kPushBackDepth) != OStack::kOk) return kFailed;
  char mode[] = "rt";  // the t is DOS text mode; the rules are applied in readc
  if (OFile::open(path, mode) != kOk) return kFailed;
  line_cnt = 1;
  new_ln = kLineFeed;
  return kOk;
}

int OLex::readc() {
  if (fp == nullptr) return kNotOpen;
  int c;
  std::int16_t pushed;
  if (stack->pop(&pushed) == OStack::kOk) {
    c = pushed;
  } else {
    c = next_text_char(fp);
    if (c == EOF) return kEndOfFile;  // end of input never moves the line count
  }
  if (c == new_ln) ++line_cnt;
  return c;
}

int OLex::unreadc(int c) {
  if (fp == nullptr) return kNotOpen;
  if (c < 0 || c > kMaxValue) return kBadArgument;
  std::int16_t value = static_cast<std::int16_t>(c);
  if (stack->push(&value) != OStack::kOk) return kStackFull;
  if (c == new_ln) --line_cnt;
  return kOk;
}

long OLex::line() {
  if (fp == nullptr) return kNotOpen;
  return line_cnt;
}

void OLex::set_new_line(int c) { new_ln = static_cast<std::int16_t>(c); }

// ---- OLexWToken ---------------------------------------------------------

OLexWToken::OLexWToken() : t_buf{}, t_del(nullptr), t_ws(nullptr) {}

OLexWToken::OLexWToken(char* path) : OLexWToken() { open(path); }

OLexWToken::~OLexWToken() = default;  // the sets belong to the caller

int OLexWToken::open(char* path) {
  int result = OLex::open(path);
  if (result == kOk) {
    t_del = nullptr;
    t_ws = nullptr;
  }
  return result;
}

int OLexWToken::readt(char** token_str) {
  bool started = false;
  std::size_t len = 0;
  int c;
  for (;;) {
    c = readc();
    if (c < 0 || c == kTokenEnd) break;  // the marker is consumed
    // Delimiters are tested before white space: a character in both sets
    // acts as a delimiter.
    if (delim_char(c)) {
      // Room is certain: readc has just taken this value off the stack, or
      // found the stack empty.
      if (started) unreadc(c);
      else t_buf[len++] = static_cast<char>(c);
      break;
    }
    if (is_ws(c)) {
      if (started) break;  // the white space that ends a word is consumed
      continue;
    }
    if (len < kMaxTokenLen) t_buf[len++] = static_cast<char>(c);
    started = true;
  }
  if (c < 0 && !started) return c;  // not open, or end of input: t_buf untouched
  t_buf[len] = '\0';
  if (token_str != nullptr) *token_str = t_buf.data();
  return kOk;
}

int OLexWToken::unreadt(char* token_str) {
  // Laid out as " token" reversed, the scratch copy is pushed from the token's
  // last character to the space, on top of the marker: the next readt skips
  // the space, gathers the token and stops at the marker, so whatever followed
  // the token in the file cannot join it. Working on a copy keeps the walk
  // independent of the caller's string, which is often t_buf itself.
  std::array<char, kTokenBufSize> scratch;
  std::size_t len = 0;
  scratch[len++] = ' ';
  // 510 characters and the space already need more than the 256 entries, so
  // a longer token fails exactly as it would whole.
  if (token_str != nullptr) {
    for (; len < kTokenBufSize - 1 && token_str[len - 1] != '\0'; ++len)
      scratch[len] = token_str[len - 1];
  }
  std::reverse(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(len));
  unreadc(kTokenEnd);  // no room or no file: the first character reports it
  for (std::size_t i = 0; i < len; ++i) {
    int result = unreadc(static_cast<unsigned char>(scratch[i]));
    if (result != kOk) return result;
  }
  return kOk;
}

void OLexWToken::use_delim(char* delimiters) { t_del = delimiters; }

void OLexWToken::use_ws(char* white_space) { t_ws = white_space; }

int OLexWToken::delim_char(int c) { return t_del != nullptr && in_set(t_del, c) ? 1 : 0; }

int OLexWToken::is_ws(int c) {
  static constexpr char kDefaultWhiteSpace[] = {9, 10, 11, 12, 13, 32, 0};
  return in_set(t_ws != nullptr ? t_ws : kDefaultWhiteSpace, c) ? 1 : 0;
}
