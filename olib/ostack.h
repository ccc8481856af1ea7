// olib/ostack.h: OStack, a bounded last-in, first-out stack of fixed-size
// elements kept in the OStorage block it inherits. Element i lies at bytes
// i * e_size .. (i + 1) * e_size - 1, element 0 at the bottom; elements are
// copied in and out byte for byte and never interpreted. Until a successful
// setup there is no storage and every operation reports kNoStorage. Writes
// nothing to the console: every outcome is its result.
#pragma once

#include <cstdint>

#include "olib/ostorage.h"

class OStack : public OStorage {
 public:
  enum : int {
    kOk = 0,
    kBadArgument = -1,  // null element pointer, or sizes out of range
    kSetupFailed = -2,  // no memory for the block; the old one stays
    kNoStorage = -3,    // never set up, or its setup failed
    kEmpty = -4,
    kFull = -5,
  };

  OStack();
  OStack(int esize, int ssize);  // setup(esize, ssize), its result dropped
  ~OStack();
  // Sizes the block for `ssize` elements of `esize` bytes and empties the
  // stack. Both must be positive and fit the 16-bit fields, and the block may
  // hold at most OStorage::kMaxBytes bytes; otherwise kBadArgument.
  int setup(int esize, int ssize);
  // REQUIRES: `eptr` holds e_size bytes.
  int push(void* eptr);
  int pop(void* eptr);
  int top(void* eptr);
  int total();
  int space();

 private:
  unsigned char* element(int index);

  // s_size counts elements; it hides the base's byte count of the same name.
  std::int16_t s_size;  // capacity in elements
  std::int16_t e_size;  // bytes per element
  std::int16_t s_top;   // index of the top element, -1 when empty
};
