// olib/ostack.cc: the element stack (see ostack.h).
#include "olib/ostack.h"

#include <cstddef>
#include <cstring>

OStack::OStack() : s_size(0), e_size(0), s_top(-1) {}

OStack::OStack(int esize, int ssize) : OStack() { setup(esize, ssize); }

OStack::~OStack() = default;

int OStack::setup(int esize, int ssize) {
  if (esize <= 0 || ssize <= 0) return kBadArgument;
  if (esize > INT16_MAX || ssize > INT16_MAX) return kBadArgument;
  // Each size can pass alone and the product still be refused: 3 * 32767 is 98301, above the limit
  // of 65535.
  const std::int64_t total_bytes = std::int64_t{esize} * ssize;
  if (total_bytes > OStorage::kMaxBytes) return kBadArgument;
  // The fields change after the block does, so a failed resize leaves the old elements readable at
  // their old sizes.
  if (OStorage::setup(static_cast<unsigned>(total_bytes)) != OStorage::kOk) return kSetupFailed;
  e_size = static_cast<std::int16_t>(esize);
  s_size = static_cast<std::int16_t>(ssize);
  s_top = -1;
  return kOk;
}

// Makes no range check: callers pass 0 to s_top. With 2-byte elements, index 3 starts at byte 6.
unsigned char* OStack::element(int index) {
  return static_cast<unsigned char*>(s_ptr) +
         static_cast<std::size_t>(index) * static_cast<std::size_t>(e_size);
}

int OStack::push(void* eptr) {
  if (s_ptr == nullptr) return kNoStorage;
  if (eptr == nullptr) return kBadArgument;
  if (s_top + 1 == s_size) return kFull;
  ++s_top;
  std::memmove(element(s_top), eptr, static_cast<std::size_t>(e_size));
  return kOk;
}

int OStack::pop(void* eptr) {
  // top does the checks and the copy, so a failed pop leaves s_top alone.
  int result = top(eptr);
  if (result != kOk) return result;
  --s_top;
  return kOk;
}

int OStack::top(void* eptr) {
  if (s_ptr == nullptr) return kNoStorage;
  if (eptr == nullptr) return kBadArgument;
  if (s_top == -1) return kEmpty;
  std::memmove(eptr, element(s_top), static_cast<std::size_t>(e_size));
  return kOk;
}

int OStack::total() {
  if (s_ptr == nullptr) return kNoStorage;
  return s_top + 1;
}

int OStack::space() {
  if (s_ptr == nullptr) return kNoStorage;
  // Without the check above, total's kNoStorage (-3) would be subtracted and reported as extra
  // room.
  return s_size - total();
}
