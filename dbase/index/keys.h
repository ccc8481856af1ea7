// dbase/index/keys.h: the byte encodings of index keys and their order, and the
// blank date's rule for date keys. Character
// keys are the text blank-padded to the key length and compare as unsigned
// bytes; numeric keys are dBASE IV's 12-byte decimal (BCD) form and compare
// by value; date keys are the Julian day number as a little-endian double
// and compare by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dbase {

enum class KeyType : char { Character = 'C', Numeric = 'N', Date = 'D' };

constexpr int kNumericKeyLen = 12;  // exponent byte, sign/count byte, 10 digit bytes
constexpr int kDateKeyLen = 8;      // IEEE-754 double
constexpr int kMaxCharKeyLen = 100; // dBASE IV refuses longer character keys

// Writes the 12-byte key of `value`: at most 20 significant digits, chosen from
// the shortest decimal text that reads back as `value`.
void encode_numeric_key(double value, std::span<uint8_t, kNumericKeyLen> out);
// The value a numeric key stands for.
double decode_numeric_key(std::span<const uint8_t, kNumericKeyLen> key);
// Writes the 8-byte key of a Julian day number (0 for a blank date).
void encode_date_key(long jdn, std::span<uint8_t, kDateKeyLen> out);
// The value a date key holds, as it stands; date_key_day says which day.
double decode_date_key(std::span<const uint8_t, kDateKeyLen> key);

// The blank date's rule for keys. A date key that holds a whole day of the
// calendar (0001-01-01..9999-12-31) stands for that day: its Julian day
// number into *jdn, true. Any other key is the blank date: we key it as 0;
// another engine whose tables we keep keys it far beyond the calendar, and
// check, a change taking a record's entry out and a seek of the blank date
// all read both as blank. (The text of a date, blank or not, is read by
// dbase::read_date.)
bool date_key_day(std::span<const uint8_t> key, long* jdn);
// Whether `key`, of a tag whose keys are of `type`, is a blank date under
// whichever key.
bool is_blank_date(KeyType type, std::span<const uint8_t> key);

// <0, 0, >0 as a orders before, with or after b in ascending order. For
// character keys `len` bytes are compared; numeric and date keys have their
// fixed lengths.
int compare_keys(KeyType type, const uint8_t* a, const uint8_t* b, size_t len);

}  // namespace dbase
