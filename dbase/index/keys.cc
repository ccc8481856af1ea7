// dbase/index/keys.cc: numeric (BCD), date and character key encodings and their
// order, and which date keys are the blank date. Numeric keys are compared by
// the value they stand for without decoding them to doubles, so that keys
// written by other engines in another but equivalent form (a fixed digit
// count, leading zero digits) order right.
#include "dbase/index/keys.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "dbase/expr/expr.h"  // calendar_date

namespace dbase {
namespace {

// Byte 0 of a numeric key is this bias plus the decimal exponent E, where the
// value is 0.d1d2d3... x 10^E.
constexpr int kExponentBias = 0x34;
constexpr int kMinExponent = -kExponentBias;       // byte 0 = 0x00
constexpr int kMaxExponent = 0xFF - kExponentBias;  // byte 0 = 0xFF
// Byte 1: bit 7 the sign, bits 6-2 the digit count, bits 1-0 always 01.
constexpr uint8_t kSignBit = 0x80;
constexpr uint8_t kLowBits = 0x01;
constexpr int kMaxDigits = 20;  // 10 bytes of two nibbles

void put_nibble(std::span<uint8_t, kNumericKeyLen> out, int i, int digit) {
  uint8_t& b = out[2 + i / 2];
  if (i % 2 == 0) b = static_cast<uint8_t>(b | (digit << 4));
  else b = static_cast<uint8_t>(b | digit);
}

int get_nibble(const uint8_t* key, int i) {
  uint8_t b = key[2 + i / 2];
  return i % 2 == 0 ? b >> 4 : b & 0x0F;
}

int stored_digits(const uint8_t* key) {
  return std::min((key[1] >> 2) & 0x1F, kMaxDigits);
}

void write_zero(std::span<uint8_t, kNumericKeyLen> out) {
  std::fill(out.begin(), out.end(), 0);
  out[0] = kExponentBias;
  out[1] = kLowBits;
}

// A numeric key brought to a canonical form for comparison: sign, exponent
// of the first non-zero digit, and the digits from there on.
struct Decimal {
  int sign = 0;  // -1, 0 (the value is zero) or +1
  int exponent = 0;
  int ndigits = 0;
  uint8_t digits[kMaxDigits] = {};
};

Decimal canonical(const uint8_t* key) {
  Decimal d;
  int count = stored_digits(key);
  int first = 0;
  while (first < count && get_nibble(key, first) == 0) ++first;
  int last = count;
  while (last > first && get_nibble(key, last - 1) == 0) --last;
  if (first == last) return d;  // every digit zero: the value is zero, whatever the sign bit
  d.sign = (key[1] & kSignBit) ? -1 : 1;
  d.exponent = (key[0] - kExponentBias) - first;
  for (int i = first; i < last; ++i) d.digits[d.ndigits++] = static_cast<uint8_t>(get_nibble(key, i));
  return d;
}

int compare_magnitude(const Decimal& a, const Decimal& b) {
  if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
  int n = std::max(a.ndigits, b.ndigits);
  for (int i = 0; i < n; ++i) {
    int da = i < a.ndigits ? a.digits[i] : 0;
    int db = i < b.ndigits ? b.digits[i] : 0;
    if (da != db) return da < db ? -1 : 1;
  }
  return 0;
}

// Byte j of a key's digits with the nibbles past its digit count as zero.
uint8_t digit_byte(const uint8_t* key, int j, int count) {
  if (2 * j + 1 < count) return key[2 + j];
  if (2 * j < count) return key[2 + j] & 0xF0;
  return 0;
}

int compare_numeric(const uint8_t* a, const uint8_t* b) {
  int ca = stored_digits(a), cb = stored_digits(b);
  // The usual keys start with a non-zero digit, as this engine writes them:
  // the exponent byte then orders the magnitudes, and the digit bytes, high
  // nibble first, order equal exponents.
  if (ca > 0 && cb > 0 && (a[2] >> 4) != 0 && (b[2] >> 4) != 0) {
    bool neg_a = (a[1] & kSignBit) != 0, neg_b = (b[1] & kSignBit) != 0;
    if (neg_a != neg_b) return neg_a ? -1 : 1;
    int m = 0;
    if (a[0] != b[0]) {
      m = a[0] < b[0] ? -1 : 1;
    } else {
      int bytes = (std::max(ca, cb) + 1) / 2;
      for (int j = 0; j < bytes && m == 0; ++j) {
        uint8_t x = digit_byte(a, j, ca), y = digit_byte(b, j, cb);
        if (x != y) m = x < y ? -1 : 1;
      }
    }
    return neg_a ? -m : m;
  }
  Decimal da = canonical(a);
  Decimal db = canonical(b);
  if (da.sign != db.sign) return da.sign < db.sign ? -1 : 1;
  if (da.sign == 0) return 0;
  int m = compare_magnitude(da, db);
  return da.sign < 0 ? -m : m;
}

double read_le_double(const uint8_t* p) {
  uint64_t bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, p, sizeof bits);
  } else {
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  }
  return std::bit_cast<double>(bits);
}

// Dates compare as doubles; a NaN (only in a damaged file) is put after every
// number so that the order stays total.
int compare_date(const uint8_t* a, const uint8_t* b) {
  double x = read_le_double(a);
  double y = read_le_double(b);
  bool nx = std::isnan(x), ny = std::isnan(y);
  if (nx || ny) return nx == ny ? 0 : (nx ? 1 : -1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

void encode_numeric_key(double value, std::span<uint8_t, kNumericKeyLen> out) {
  if (value == 0 || std::isnan(value)) {
    write_zero(out);
    return;
  }
  bool negative = value < 0;
  std::fill(out.begin(), out.end(), 0);
  if (std::isinf(value)) {  // the largest magnitude the form holds
    out[0] = static_cast<uint8_t>(kExponentBias + kMaxExponent);
    out[1] = static_cast<uint8_t>((negative ? kSignBit : 0) | (kMaxDigits << 2) | kLowBits);
    for (int i = 0; i < kMaxDigits; ++i) put_nibble(out, i, 9);
    return;
  }

  char digits[kMaxDigits];
  int ndigits = 0;
  int exponent = 0;
  const double magnitude = std::fabs(value);
  if (magnitude < 0x1p53 && magnitude == std::floor(magnitude)) {
    // A whole number below 2^53 (the common key: an ID, a count): its own
    // digits are the shortest text that reads back as it, as no number of
    // fewer digits lies within half a unit of it. Spares the conversion.
    uint64_t whole = static_cast<uint64_t>(magnitude);
    char reversed[20];
    int n = 0;
    for (; whole != 0; whole /= 10) reversed[n++] = static_cast<char>('0' + whole % 10);
    exponent = n;
    for (int i = n - 1; i >= 0; --i) digits[ndigits++] = reversed[i];
    while (ndigits > 1 && digits[ndigits - 1] == '0') --ndigits;
    const int count = std::min(std::max(ndigits, exponent), kMaxDigits);
    out[0] = static_cast<uint8_t>(kExponentBias + exponent);
    out[1] = static_cast<uint8_t>((negative ? kSignBit : 0) | (count << 2) | kLowBits);
    for (int i = 0; i < ndigits && i < count; ++i) put_nibble(out, i, digits[i] - '0');
    return;
  }
  // Shortest text that reads back as the value: "d.ddde+XX" (at most 17
  // significant digits, no trailing zeros).
  char text[64];
  auto res = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  const char* p = text;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9' && ndigits < kMaxDigits) digits[ndigits++] = *p;
  }
  int exp10 = 0;
  if (p < res.ptr) {
    const char* q = p + 1;
    if (q < res.ptr && *q == '+') ++q;
    std::from_chars(q, res.ptr, exp10);
  }
  while (ndigits > 1 && digits[ndigits - 1] == '0') --ndigits;
  exponent = exp10 + 1;  // d.ddd x 10^x = 0.dddd x 10^(x+1)

  if (exponent < kMinExponent) {  // too small for the exponent byte
    write_zero(out);
    return;
  }
  if (exponent > kMaxExponent) {
    encode_numeric_key(negative ? -INFINITY : INFINITY, out);
    return;
  }
  // The integer part keeps its trailing zeros (100 has three digits); only
  // zeros after the decimal point are dropped.
  int count = std::min(std::max(ndigits, exponent), kMaxDigits);
  out[0] = static_cast<uint8_t>(kExponentBias + exponent);
  out[1] = static_cast<uint8_t>((negative ? kSignBit : 0) | (count << 2) | kLowBits);
  for (int i = 0; i < ndigits && i < count; ++i) put_nibble(out, i, digits[i] - '0');
}

double decode_numeric_key(std::span<const uint8_t, kNumericKeyLen> key) {
  Decimal d = canonical(key.data());
  if (d.sign == 0) return 0.0;
  // At most 15 digits, scaled by at most 10^22: the digits as a whole
  // number and the power of ten are both exact doubles, so one product or
  // quotient is the nearest double to the value, as from_chars gives it.
  static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const int scale = d.exponent - d.ndigits;  // value = digits x 10^scale
  if (d.ndigits <= 15 && scale >= -22 && scale <= 22 &&
      std::all_of(d.digits, d.digits + d.ndigits, [](uint8_t x) { return x <= 9; })) {
    uint64_t whole = 0;
    for (int i = 0; i < d.ndigits; ++i) whole = whole * 10 + d.digits[i];
    const double m = static_cast<double>(whole);
    const double value = scale >= 0 ? m * kTens[scale] : m / kTens[-scale];
    return d.sign < 0 ? -value : value;
  }
  // "0.ddd...e<E>" read back by from_chars gives the nearest double.
  char text[64];
  char* p = text;
  *p++ = '0';
  *p++ = '.';
  for (int i = 0; i < d.ndigits; ++i) *p++ = static_cast<char>('0' + std::min<int>(d.digits[i], 9));
  *p++ = 'e';
  p = std::to_chars(p, text + sizeof text, d.exponent).ptr;
  double value = 0;
  if (std::from_chars(text, p, value).ec == std::errc::result_out_of_range) {
    value = d.exponent > 0 ? HUGE_VAL : 0.0;
  }
  return d.sign < 0 ? -value : value;
}

void encode_date_key(long jdn, std::span<uint8_t, kDateKeyLen> out) {
  uint64_t bits = std::bit_cast<uint64_t>(static_cast<double>(jdn));
  for (int i = 0; i < kDateKeyLen; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

double decode_date_key(std::span<const uint8_t, kDateKeyLen> key) { return read_le_double(key.data()); }

bool date_key_day(std::span<const uint8_t> key, long* jdn) {
  if (key.size() != kDateKeyLen) return false;
  double day = decode_date_key(std::span<const uint8_t, kDateKeyLen>(key.data(), kDateKeyLen));
  // Bounded before the cast, which is undefined for values a long cannot hold.
  if (!(std::fabs(day) < 1e9) || day != std::floor(day)) return false;
  int y = 0, m = 0, d = 0;
  *jdn = static_cast<long>(day);
  return calendar_date(*jdn, &y, &m, &d);
}

bool is_blank_date(KeyType type, std::span<const uint8_t> key) {
  long jdn = 0;
  return type == KeyType::Date && !date_key_day(key, &jdn);
}

int compare_keys(KeyType type, const uint8_t* a, const uint8_t* b, size_t len) {
  switch (type) {
    case KeyType::Numeric:
      return compare_numeric(a, b);
    case KeyType::Date:
      return compare_date(a, b);
    case KeyType::Character:
      break;
  }
  int c = len == 0 ? 0 : std::memcmp(a, b, len);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace dbase
