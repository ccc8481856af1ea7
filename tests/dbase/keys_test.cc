// Protects the byte encodings of numeric and date keys and the order of all
// three key types: numeric keys must order by value across signs, exponents
// and digit counts, whatever form of a number another writer chose.
#include "dbase/index/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using dbase::compare_keys;
using dbase::KeyType;
using NumKey = std::array<uint8_t, dbase::kNumericKeyLen>;
using DateKey = std::array<uint8_t, dbase::kDateKeyLen>;

NumKey num(double v) {
  NumKey k{};
  dbase::encode_numeric_key(v, k);
  return k;
}

// Bytes not listed stay zero, so an expected key needs only its exponent, flag and digit bytes.
// There is no bounds check: the list must not be longer than kNumericKeyLen.
NumKey raw(std::initializer_list<int> bytes) {
  NumKey k{};
  size_t i = 0;
  for (int b : bytes) k[i++] = static_cast<uint8_t>(b);
  return k;
}

// Keys are compared as text so that a failure prints readable bytes; 0x35 0x05 comes out as "35
// 05".
std::string hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Reduces a comparison result to -1, 0 or 1, because only its sign is compared with the expected
// order, not its size.
int sign(int c) { return (c > 0) - (c < 0); }

// Byte 0 is 0x34 plus the decimal exponent, byte 1 holds the sign in bit 7 and the digit count in
// bits 2 to 6 above low bits 01, and the digits follow two to a byte. For -12.5 that is 0x34 + 2 =
// 0x36, then 0x80 + (3 << 2) + 1 = 0x8d, then 12 50.
TEST(NumericKey, WorkedExamplesEncodeToTheirBytes) {
  struct Case {
    double value;
    NumKey bytes;
  } cases[] = {
      {0, raw({0x34, 0x01})},
      {1, raw({0x35, 0x05, 0x10})},
      {100, raw({0x37, 0x0d, 0x10})},
      {-12.5, raw({0x36, 0x8d, 0x12, 0x50})},
      {-928.04, raw({0x37, 0x95, 0x92, 0x80, 0x40})},
      {-0.93, raw({0x34, 0x89, 0x93})},
      {0.05, raw({0x33, 0x05, 0x50})},
      {-4999.04, raw({0x38, 0x99, 0x49, 0x99, 0x04})},  // first key of a sample BAL tag
      {-0.0, raw({0x34, 0x01})},                          // no negative zero
      {120000, raw({0x3a, 0x19, 0x12})},                  // integer zeros are digits: 6 of them
      {0.000125, raw({0x31, 0x0d, 0x12, 0x50})},
  };
  for (const Case& c : cases) {
    NumKey k = num(c.value);
    // The whole key is compared, so bytes after the last digit must be zero as well.
    EXPECT_EQ(hex(k.data(), k.size()), hex(c.bytes.data(), c.bytes.size())) << c.value;
    EXPECT_EQ(dbase::decode_numeric_key(k), c.value == 0 ? 0.0 : c.value) << c.value;
  }
}

TEST(NumericKey, KeepsAtMostTwentyDigits) {
  // 1e25 needs 26 integer digits; the form holds 20, and the exponent says the rest.
  NumKey k = num(1e25);
  EXPECT_EQ(k[0], 0x34 + 26);
  // The shift drops the low two bits and the mask drops the sign, leaving the digit count.
  EXPECT_EQ((k[1] >> 2) & 0x1f, 20);
  EXPECT_EQ(dbase::decode_numeric_key(k), 1e25);
  // The 17 significant digits of a double, then zeros up to the 20th.
  NumKey big = num(12345678901234567890.0);
  EXPECT_EQ((big[1] >> 2) & 0x1f, 20);
  EXPECT_EQ(dbase::decode_numeric_key(big), 12345678901234567890.0);
}

// The fixed seed repeats the same sequence on each run with a given library. Decoding must return
// exactly the same double, with no tolerance.
TEST(NumericKey, ShortestTextRoundTripsEveryDouble) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-40, 40);
  for (int i = 0; i < 20000; ++i) {
    double v = mantissa(rng) * std::pow(10.0, exponent(rng));
    if (i % 3 == 0) v = std::round(v * 100) / 100;  // money-like values, as N(10,2) gives
    NumKey k = num(v);
    ASSERT_EQ(dbase::decode_numeric_key(k), v == 0 ? 0.0 : v) << hex(k.data(), k.size());
    // The low two bits are 01 in every encoded key, whatever its sign or digit count.
    ASSERT_EQ(k[1] & 0x03, 0x01);
  }
}

// Plain byte order would fail here: -1 is 35 85 10 and 0.5 is 34 05 50, so the exponent byte alone
// would put -1 last. Among negatives a larger exponent or digit must sort earlier.
TEST(NumericKey, OrdersByValueAcrossSignsAndExponents) {
  // Ascending. -521.27 < -521.2 differ only in a trailing digit of equal exponent.
  const double values[] = {-1e20,  -4999.04, -928.04, -521.27, -521.2, -100, -12.5, -1,
                           -0.93,  -0.05,    -0.0005, 0,       1e-30,  0.0005, 0.05, 0.5,
                           0.93,   1,        1.5,     9.99,    10,     12.5,   100,  100.01,
                           521.2,  521.27,   928.04,  1e6,     1e20};
  const size_t n = std::size(values);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      NumKey a = num(values[i]), b = num(values[j]);
      // The expected order comes from the positions, so the table must stay strictly ascending
      // without duplicates. For -521.27 at 3 and -521.2 at 4 it is 0 - 1 = -1; equal positions
      // give 0.
      int expected = (i > j) - (i < j);
      ASSERT_EQ(sign(compare_keys(KeyType::Numeric, a.data(), b.data(), 12)), expected)
          << values[i] << " vs " << values[j];
    }
  }
}

TEST(NumericKey, RandomValuesOrderAsTheirDoubles) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-6, 9);
  std::vector<double> v;
  for (int i = 0; i < 3000; ++i) {
    double x = mantissa(rng) * std::pow(10.0, exponent(rng));
    // Rounding turns many small values into 0 or -0.0, so neighbours can be equal and must then
    // compare as 0.
    if (i % 2) x = std::round(x * 100) / 100;
    v.push_back(x);
  }
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    NumKey a = num(v[i]), b = num(v[i + 1]);
    int expected = (v[i] > v[i + 1]) - (v[i] < v[i + 1]);
    ASSERT_EQ(sign(compare_keys(KeyType::Numeric, a.data(), b.data(), 12)), expected)
        << v[i] << " vs " << v[i + 1];
  }
}

// Comparison must go by value, not by bytes. In 35 29 10 the count is (0x29 >> 2) & 0x1f = 10, so
// 1 is followed by nine zero digits; in 35 05 17 99 the count is 1, so everything after the first
// digit is ignored.
TEST(NumericKey, OtherFormsOfTheSameValueCompareEqual) {
  struct Case {
    const char* what;
    NumKey other;
    double value;
  } cases[] = {
      {"1 with a fixed count of 10 digits", raw({0x35, 0x29, 0x10}), 1},
      {"-12.5 with 20 digits", raw({0x36, 0xd1, 0x12, 0x50}), -12.5},
      {"1 with a leading zero digit", raw({0x36, 0x09, 0x01}), 1},
      {"1 with stray nibbles past its digit count", raw({0x35, 0x05, 0x17, 0x99}), 1},
      {"-12.5 with stray nibbles", raw({0x36, 0x8d, 0x12, 0x5f, 0xff}), -12.5},
      {"zero with ten zero digits", raw({0x34, 0x29}), 0},
      {"zero with the sign bit", raw({0x34, 0x81}), 0},
      {"zero with another exponent", raw({0x00, 0x01}), 0},
  };
  for (const Case& c : cases) {
    NumKey canonical = num(c.value);
    EXPECT_EQ(compare_keys(KeyType::Numeric, c.other.data(), canonical.data(), 12), 0) << c.what;
    EXPECT_EQ(dbase::decode_numeric_key(c.other), c.value) << c.what;
  }
}

// The exponent byte reaches from -52 (0x00) to 203 (0xff). 1e200 has 201 integer digits and still
// fits as 0xfd, while 1e300 does not and ties with infinity. Values too small for the range
// compare as zero, and so does NaN.
TEST(NumericKey, ValuesBeyondTheExponentByteSaturate) {
  NumKey huge = num(1e300), max = num(INFINITY), tiny = num(1e-300);
  EXPECT_EQ(compare_keys(KeyType::Numeric, huge.data(), max.data(), 12), 0);
  EXPECT_GT(compare_keys(KeyType::Numeric, huge.data(), num(1e200).data(), 12), 0);
  EXPECT_EQ(compare_keys(KeyType::Numeric, tiny.data(), num(0).data(), 12), 0);
  EXPECT_LT(compare_keys(KeyType::Numeric, num(-INFINITY).data(), num(-1e200).data(), 12), 0);
  EXPECT_EQ(compare_keys(KeyType::Numeric, num(NAN).data(), num(0).data(), 12), 0);
}

// The bytes are the IEEE double with its lowest byte first: 2451545 is 0x4142b42c80000000, stored
// from the 00 end. Day 0 is eight zero bytes.
TEST(DateKey, JulianDayNumbersEncodeAsLittleEndianDoubles) {
  struct Case {
    long jdn;
    DateKey bytes;
  } cases[] = {
      {2451545, {0x00, 0x00, 0x00, 0x80, 0x2c, 0xb4, 0x42, 0x41}},  // 2000-01-01
      {2451944, {0x00, 0x00, 0x00, 0x00, 0xf4, 0xb4, 0x42, 0x41}},  // 2001-02-03
      {2425990, {0x00, 0x00, 0x00, 0x00, 0x43, 0x82, 0x42, 0x41}},  // 1930-01-13
      {0, {0, 0, 0, 0, 0, 0, 0, 0}},                                // blank date
  };
  for (const Case& c : cases) {
    DateKey k{};
    dbase::encode_date_key(c.jdn, k);
    EXPECT_EQ(hex(k.data(), 8), hex(c.bytes.data(), 8)) << c.jdn;
  }
}

// Date keys can't be ordered bytewise from the front: 2451545 has 0x80 in its fourth byte where
// 2451944 has 0x00, yet it is the earlier day. Each pair is tried both ways round, and each day
// against itself.
TEST(DateKey, OrdersByDayBlankFirst) {
  const long days[] = {0, 1721426, 2425990, 2451544, 2451545, 2451944, 5373484};
  for (long a : days) {
    for (long b : days) {
      DateKey ka{}, kb{};
      dbase::encode_date_key(a, ka);
      dbase::encode_date_key(b, kb);
      ASSERT_EQ(sign(compare_keys(KeyType::Date, ka.data(), kb.data(), 8)), (a > b) - (a < b));
    }
  }
}

// As signed chars 0xE9 would be negative and sort before 'z'. The length limits what is seen: the
// first two bytes match, and a length of 0 makes any keys equal.
TEST(CharacterKey, ComparesUnsignedBytesOverTheGivenLength) {
  const uint8_t a[] = {'A', 'B', 0xE9, 'x'};
  const uint8_t b[] = {'A', 'B', 'z', 'a'};
  EXPECT_GT(compare_keys(KeyType::Character, a, b, 4), 0);  // 0xE9 after 'z'
  EXPECT_EQ(compare_keys(KeyType::Character, a, b, 2), 0);
  EXPECT_LT(compare_keys(KeyType::Character, b, a, 3), 0);
  EXPECT_EQ(compare_keys(KeyType::Character, a, b, 0), 0);
  const uint8_t blank[] = {'A', 'B', ' ', ' '};
  const uint8_t nul[] = {'A', 'B', 0, 0};
  // Blank padding and zero padding are different keys, since 0x20 sorts after 0x00.
  EXPECT_GT(compare_keys(KeyType::Character, blank, nul, 4), 0);
}

}  // namespace
