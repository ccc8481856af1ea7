// dbase/format/code_page.cc: language driver bytes and their code pages, and
// the conversions of a table's text through iconv (see code_page.h).
#include "dbase/format/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace dbase {

namespace {

struct Driver {
  uint8_t language;
  int code_page;
};

// The language driver bytes of the DOS and Windows programs of the xBase
// lineage, by the code page each one's text is in (the byte also names a
// language's collation, which the engine does not use). The first entry of a
// code page is the byte a create writes for it.
constexpr Driver kDrivers[] = {
    {0x1B, 437},   {0x01, 437},   {0x09, 437},   {0x0B, 437},  {0x0D, 437},  {0x0F, 437},
    {0x11, 437},   {0x15, 437},   {0x18, 437},   {0x19, 437},  {0x02, 850},  {0x0A, 850},
    {0x0E, 850},   {0x10, 850},   {0x12, 850},   {0x14, 850},  {0x16, 850},  {0x1A, 850},
    {0x1D, 850},   {0x25, 850},   {0x37, 850},   {0x64, 852},  {0x1F, 852},  {0x22, 852},
    {0x23, 852},   {0x40, 852},   {0x87, 852},   {0x66, 865},  {0x08, 865},  {0x17, 865},
    {0x65, 866},   {0x26, 866},   {0x24, 860},   {0x67, 861},  {0x1C, 863},  {0x6C, 863},
    {0x6A, 737},   {0x86, 737},   {0x6B, 857},   {0x88, 857},  {0x68, 895},  {0x69, 620},
    {0x03, 1252},  {0x57, 1252},  {0x58, 1252},  {0x59, 1252}, {0xC8, 1250}, {0xC9, 1251},
    {0xCB, 1253},  {0xCA, 1254},  {0x7D, 1255},  {0x7E, 1256}, {0xCC, 1257}, {0x7C, 874},
    {0x50, 874},   {0x7B, 932},   {0x13, 932},   {0x7A, 936},  {0x4D, 936},  {0x79, 949},
    {0x4E, 949},   {0x78, 950},   {0x4F, 950},   {0x04, 10000}, {0x98, 10006}, {0x96, 10007},
    {0x97, 10029},
};

// iconv's name for a code page.
std::string iconv_name(int code_page) {
  switch (code_page) {
    case 10000: return "MACINTOSH";
    case 10007: return "MAC-CYRILLIC";
    case 10029: return "MAC-CENTRALEUROPE";
    default: return "CP" + std::to_string(code_page);
  }
}

iconv_t as_iconv(void* cd) { return static_cast<iconv_t>(cd); }

bool is_iconv_error(iconv_t cd) { return cd == reinterpret_cast<iconv_t>(-1); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// One conversion of `in` through `cd`, appended to *out. Stops at the first
// byte iconv cannot take: returns how many bytes of `in` it took, and sets
// *stopped (EILSEQ or EINVAL) when it did not take them all.
size_t convert(iconv_t cd, std::string_view in, std::string* out, int* stopped) {
  *stopped = 0;
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  while (left > 0) {
    const size_t had = out->size();
    const size_t room = left * 4 + 16;
    out->resize(had + room);
    char* dst = out->data() + had;
    size_t free = room;
    const size_t r = iconv(cd, &src, &left, &dst, &free);
    out->resize(had + (room - free));
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    *stopped = errno;
    break;
  }
  // Back to the initial state for the next text (a stateful encoding).
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return in.size() - left;
}

}  // namespace

size_t utf8_sequence(std::string_view text, char32_t* code_point) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(0);
  size_t len = 0;
  char32_t cp = 0;
  if (b < 0x80) return *code_point = b, 1;
  if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F;
  else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F;
  else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07;
  else return 0;
  if (text.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are no UTF-8.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  *code_point = cp;
  return len;
}

int code_page_of_language(uint8_t language) {
  if (language == 0) return 0;
  for (const Driver& d : kDrivers)
    if (d.language == language) return d.code_page;
  return -1;
}

int language_of_code_page(int code_page) {
  for (const Driver& d : kDrivers)
    if (d.code_page == code_page) return d.language;
  return -1;
}

std::unique_ptr<TextCodec> TextCodec::make(const std::string& name, std::string description,
                                           std::string* error) {
  std::unique_ptr<TextCodec> codec(new TextCodec());
  codec->description_ = std::move(description);
  if (name.empty()) return codec;  // as stored
  iconv_t to = iconv_open("UTF-8", name.c_str());
  iconv_t from = is_iconv_error(to) ? to : iconv_open(name.c_str(), "UTF-8");
  if (is_iconv_error(from)) {
    if (!is_iconv_error(to)) iconv_close(to);
    *error = "the C library cannot convert " + codec->description_;
    return nullptr;
  }
  codec->to_utf8_ = to;
  codec->from_utf8_ = from;
  // Most code pages hold ASCII as it is: such text needs no call of iconv.
  codec->ascii_same_ = true;
  for (int b = 1; b < 0x80 && codec->ascii_same_; ++b) {
    const char c = static_cast<char>(b);
    std::string out;
    int stopped = 0;
    convert(to, std::string_view(&c, 1), &out, &stopped);
    codec->ascii_same_ = stopped == 0 && out.size() == 1 && out[0] == c;
  }
  return codec;
}

TextCodec::~TextCodec() {
  if (to_utf8_ != nullptr) iconv_close(as_iconv(to_utf8_));
  if (from_utf8_ != nullptr) iconv_close(as_iconv(from_utf8_));
}

std::unique_ptr<TextCodec> TextCodec::for_code_page(int code_page, std::string* error) {
  if (code_page <= 0) return make("", "text as stored", error);
  return make(iconv_name(code_page), "code page " + std::to_string(code_page), error);
}

std::unique_ptr<TextCodec> TextCodec::named(std::string_view name, std::string* error) {
  if (iequal(name, "utf-8") || iequal(name, "utf8")) return make("", "UTF-8", error);
  std::string_view number = name;
  if (number.size() > 2 && iequal(number.substr(0, 2), "cp")) number.remove_prefix(2);
  if (all_digits(number)) return for_code_page(std::stoi(std::string(number)), error);
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::unique_ptr<TextCodec> codec = make(upper, upper, error);
  if (!codec) *error = "unknown encoding '" + std::string(name) + "'";
  return codec;
}

bool TextCodec::undefined_byte(unsigned char b) const {
  const char c = static_cast<char>(b);
  std::string out;
  int stopped = 0;
  convert(as_iconv(to_utf8_), std::string_view(&c, 1), &out, &stopped);
  return stopped != 0;
}

void TextCodec::to_utf8(std::string_view stored, std::string* out) const {
  out->clear();
  if (same_both_ways(stored)) {
    out->assign(stored);
    return;
  }
  while (!stored.empty()) {
    int stopped = 0;
    stored.remove_prefix(convert(as_iconv(to_utf8_), stored, out, &stopped));
    if (stopped == 0) break;
    // A byte with no character in the code page stays as it is.
    out->push_back(stored.front());
    stored.remove_prefix(1);
  }
}

bool TextCodec::from_utf8(std::string_view text, std::string* out, TextRefusal* why) const {
  out->clear();
  if (same_both_ways(text)) {
    out->assign(text);
    return true;
  }
  const size_t whole = text.size();
  while (!text.empty()) {
    int stopped = 0;
    text.remove_prefix(convert(as_iconv(from_utf8_), text, out, &stopped));
    if (stopped == 0) break;
    char32_t cp = 0;
    const size_t len = utf8_sequence(text, &cp);
    const unsigned char b = static_cast<unsigned char>(text.front());
    if (len == 0 && undefined_byte(b)) {
      // No UTF-8, but a byte to_utf8 hands on as it is: it comes back.
      out->push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    why->not_utf8 = len == 0;
    why->character.assign(text.substr(0, len == 0 ? 1 : len));
    why->code_point = len == 0 ? b : cp;
    why->offset = whole - text.size();
    return false;
  }
  return true;
}

}  // namespace dbase
