// olib/ostorage.cc: the storage block (see ostorage.h).
#include "olib/ostorage.h"

#include <cstdlib>
#include <cstring>

OStorage::OStorage() : s_ptr(nullptr), s_size(0) {}

OStorage::OStorage(unsigned size) : OStorage() { setup(size); }

OStorage::~OStorage() {
  std::free(s_ptr);
  s_ptr = nullptr;
}

int OStorage::setup(unsigned size) {
  // realloc(p, 0) may free p and still return non-null; a zero-byte block is
  // never handed out, so that case cannot arise.
  if (size == 0 || size > kMaxBytes) return kNoMemory;
  void* block = std::realloc(s_ptr, size);
  if (block == nullptr) return kNoMemory;  // the old block is still ours, intact
  s_ptr = block;
  s_size = static_cast<std::uint16_t>(size);
  return kOk;
}

int OStorage::store(void* info, unsigned size) {
  if (s_ptr == nullptr) return kNoBlock;
  if (size > s_size) return kTooBig;
  if (size > 0) std::memmove(s_ptr, info, size);  // info may be null when size is 0
  return kOk;
}

int OStorage::retrieve(void* to_here, unsigned size) {
  if (s_ptr == nullptr) return kNoBlock;
  if (size > s_size) return kTooBig;
  if (size > 0) std::memmove(to_here, s_ptr, size);
  return kOk;
}
