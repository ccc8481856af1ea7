// dbase/format/code_page.h: the code page a table's text is written in, and
// that text to and from UTF-8. Byte 29 of the data file's header (the
// language driver) names the code page; the engine itself compares keys as
// bytes whatever it says, so only the programs that show or take text as a
// person reads it (zdbf, an export to another system) convert, and they all
// convert here, through the C library's iconv.
//
// A program on d4.h that shows a table's text (through dbase/internal.h)
// makes its codec with
//   TextCodec::for_code_page(code4page_of_language(d4language(table)), &error)
// and converts each text and memo with to_utf8; zdbf adds --encoding.
//
// Text that has no character in the code page (a byte the code page leaves
// undefined, a memo that holds binary) keeps its bytes both ways: to_utf8
// hands such a byte on as it is (so the result is then not all UTF-8), and
// from_utf8 takes back exactly those bytes, so that what one writes the
// other reads into the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dbase {

// What a language driver byte says of the text: the code page (437, 850,
// 1252, ...), 0 when the byte states none (0x00), -1 for a byte not known
// here.
int code_page_of_language(uint8_t language);
// The language driver byte a create writes for a code page; -1 for a code
// page no byte names. 437 keeps the engine's default, 0x1B (English, US).
int language_of_code_page(int code_page);

// The UTF-8 character that starts `text`: its length in bytes (1 to 4) and
// its code point; 0 when the bytes there are no UTF-8 (overlong forms and
// surrogates included) or `text` is empty.
size_t utf8_sequence(std::string_view text, char32_t* code_point);

// Why a text could not be written in the code page: the first character it
// has no place for, or the first bytes that are no UTF-8.
struct TextRefusal {
  bool not_utf8 = false;
  std::string character;  // the character as UTF-8, or the offending byte
  char32_t code_point = 0;
  size_t offset = 0;      // where in the text, in bytes
};

// One conversion between a table's text and UTF-8. Holds iconv descriptors:
// used by one thread at a time.
class TextCodec {
 public:
  // The code page `code_page` (437, 1252, ...); 0 for text taken as stored.
  // nullptr with *error set when the C library cannot convert it.
  static std::unique_ptr<TextCodec> for_code_page(int code_page, std::string* error);
  // A code page named by a person: a number ("850"), "cp850", "utf-8" (text
  // kept as stored: UTF-8 bytes already), or any name iconv knows
  // ("windows-1250", "latin1"). nullptr with *error when it is none of them.
  static std::unique_ptr<TextCodec> named(std::string_view name, std::string* error);
  ~TextCodec();
  TextCodec(const TextCodec&) = delete;
  TextCodec& operator=(const TextCodec&) = delete;

  // Whether text changes on the way at all: false for UTF-8 and for a
  // table whose text is taken as stored.
  bool converts() const { return to_utf8_ != nullptr; }
  // For messages: "code page 437", "UTF-8", "WINDOWS-1250".
  const std::string& description() const { return description_; }

  // Whether `text` reads the same in the table's code page and in UTF-8
  // (ASCII, in most code pages; anything, when nothing converts): then
  // neither conversion below changes it, and a caller may skip them.
  // Asked of every value a reader shows: here, so that it costs a few
  // loads and no call, and with every byte looked at without a branch per
  // byte, which the compiler can do many bytes at a time.
  bool same_both_ways(std::string_view text) const {
    if (!converts()) return true;
    if (!ascii_same_) return false;
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
  }

  // The table's bytes as UTF-8 (bytes with no character kept as they are).
  void to_utf8(std::string_view stored, std::string* out) const;
  // UTF-8 text in the table's code page; false, *out unspecified, with *why
  // filled, for a character the code page cannot hold or bytes that are no
  // UTF-8 (other than bytes to_utf8 hands on as they are).
  bool from_utf8(std::string_view text, std::string* out, TextRefusal* why) const;

 private:
  TextCodec() = default;
  static std::unique_ptr<TextCodec> make(const std::string& iconv_name, std::string description,
                                         std::string* error);
  bool undefined_byte(unsigned char b) const;

  void* to_utf8_ = nullptr;    // iconv_t, table bytes to UTF-8; null: no conversion
  void* from_utf8_ = nullptr;  // iconv_t, UTF-8 to table bytes
  bool ascii_same_ = false;    // bytes 0x01-0x7F are their ASCII characters
  std::string description_;
};

}  // namespace dbase
