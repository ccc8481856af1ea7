// dbase/util/bytes.h: the little-endian integers of the dBASE file formats, read
// from and written into byte buffers (char or uint8_t), and the three-byte
// dates of their headers. Every multi-byte integer in .DBF, .DBT and .MDX
// files has its least significant byte first.
// REQUIRES: the buffer holds the 2, 3 or 4 bytes at p.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace dbase {

template <typename Byte>
inline uint16_t get_u16(const Byte* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

template <typename Byte>
inline uint32_t get_u32(const Byte* p) {
  return static_cast<uint32_t>(get_u16(p)) | static_cast<uint32_t>(get_u16(p + 2)) << 16;
}

template <typename Byte>
inline void put_u16(Byte* p, uint32_t v) {
  p[0] = static_cast<Byte>(v & 0xFF);
  p[1] = static_cast<Byte>((v >> 8) & 0xFF);
}

template <typename Byte>
inline void put_u32(Byte* p, uint32_t v) {
  put_u16(p, v & 0xFFFF);
  put_u16(p + 2, v >> 16);
}

// Today's date as the headers hold it: year - 1900, month, day.
template <typename Byte>
inline void put_today(Byte* p) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  p[0] = static_cast<Byte>(std::clamp(local.tm_year, 0, 255));
  p[1] = static_cast<Byte>(local.tm_mon + 1);
  p[2] = static_cast<Byte>(local.tm_mday);
}

}  // namespace dbase
