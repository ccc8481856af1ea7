// olib/ostorage.h: OStorage, one heap block of 1 to 65535 bytes whose size the
// owner chooses and may change later. Owns the block from a successful setup
// until destruction; bytes are copied in and out at its start and never
// interpreted. This is the one place in olib that allocates by hand: a resize
// must keep the contents and leave the old block whole when it fails, which is
// what realloc does. Writes nothing to the console: every outcome is its result.
#pragma once

#include <cstdint>

class OStorage {
 public:
  enum : int {
    kOk = 0,
    kNoMemory = -1,  // setup: no block of that size to be had; the old one stays
    kNoBlock = -2,   // store, retrieve: nothing set up yet
    kTooBig = -3,    // store, retrieve: more bytes than the block holds
  };
  // The size field is 16 bits wide, which bounds every block.
  static constexpr unsigned kMaxBytes = UINT16_MAX;

  OStorage();
  explicit OStorage(unsigned size);  // setup(size), its result dropped
  ~OStorage();
  // Resizes the block to `size` bytes, keeping its first min(old, size) bytes.
  // A size of 0 or above kMaxBytes is refused with kNoMemory and changes
  // nothing, so the object never refers to a block that realloc has released.
  int setup(unsigned size);
  // REQUIRES: `info` / `to_here` hold at least `size` bytes.
  int store(void* info, unsigned size);
  int retrieve(void* to_here, unsigned size);

  OStorage(const OStorage&) = delete;
  OStorage& operator=(const OStorage&) = delete;

 protected:
  void* s_ptr;            // the block, or null
  std::uint16_t s_size;   // its size in bytes; meaningful only while s_ptr is set
};
