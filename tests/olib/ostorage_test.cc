// tests/olib/ostorage_test.cc: the storage block hands back exactly the bytes
// it was given, refuses any transfer larger than itself without touching
// either side, keeps its leading bytes across resizes, and keeps its old block
// whole when a resize cannot be had.
#include "olib/ostorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tests/olib/out_of_memory.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes pattern(std::size_t n, unsigned seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(seed + i * 7);
  return out;
}

Bytes contents(OStorage& s, unsigned size) {
  Bytes out(size);
  EXPECT_EQ(s.retrieve(out.data(), size), 0);
  return out;
}

// Sizes around a 16-byte block: up to its size a transfer moves exactly `size`
// bytes, past it nothing moves on either side.
TEST(OStorage, TransfersAreBoundedByTheBlockSize) {
  const struct {
    unsigned size;
    int result;
  } cases[] = {{0, 0}, {1, 0}, {15, 0}, {16, 0}, {17, -3}, {65535, -3}};
  for (auto [size, result] : cases) {
    SCOPED_TRACE(size);
    OStorage s(16);
    const Bytes old = pattern(16, 1);
    const Bytes in = pattern(65535, 100);
    ASSERT_EQ(s.store(const_cast<unsigned char*>(old.data()), 16), 0);

    EXPECT_EQ(s.store(const_cast<unsigned char*>(in.data()), size), result);
    Bytes want = old;
    if (result == 0) std::copy_n(in.begin(), size, want.begin());
    EXPECT_EQ(contents(s, 16), want);

    Bytes out(65535, 0xEE);
    EXPECT_EQ(s.retrieve(out.data(), size), result);
    Bytes want_out(65535, 0xEE);
    if (result == 0) std::copy_n(want.begin(), size, want_out.begin());
    EXPECT_EQ(out, want_out);
  }
}

TEST(OStorage, EmptyObjectRefusesEveryTransfer) {
  OStorage s;
  unsigned char byte = 0x5A;
  EXPECT_EQ(s.store(&byte, 0), -2);
  EXPECT_EQ(s.retrieve(&byte, 0), -2);
  EXPECT_EQ(s.store(&byte, 1), -2);
  EXPECT_EQ(s.retrieve(&byte, 1), -2);
  EXPECT_EQ(byte, 0x5A);

  EXPECT_EQ(s.setup(0), -1);  // a zero-byte block is never handed out
  EXPECT_EQ(s.store(&byte, 0), -2);
}

TEST(OStorage, ResizeKeepsTheLeadingBytes) {
  OStorage s;
  ASSERT_EQ(s.setup(8), 0);
  Bytes first = pattern(8, 3);
  ASSERT_EQ(s.store(first.data(), 8), 0);

  ASSERT_EQ(s.setup(65535), 0);  // large enough that the block must move
  Bytes grown = contents(s, 65535);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), grown.begin()));
  Bytes whole = pattern(65535, 9);
  EXPECT_EQ(s.store(whole.data(), 65535), 0);

  ASSERT_EQ(s.setup(3), 0);
  EXPECT_EQ(contents(s, 3), Bytes(whole.begin(), whole.begin() + 3));
  unsigned char four[4];
  EXPECT_EQ(s.retrieve(four, 4), -3);
  EXPECT_EQ(s.store(four, 4), -3);
}

// The size is a 16-bit field, and a zero-byte realloc may release the block:
// both are refused and the block stays as it was.
TEST(OStorage, SizesTheBlockCannotHaveChangeNothing) {
  OStorage s(32);
  Bytes data = pattern(32, 11);
  ASSERT_EQ(s.store(data.data(), 32), 0);
  for (unsigned size : {0u, 65536u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(s.setup(size), -1);
    EXPECT_EQ(contents(s, 32), data);
    unsigned char extra[33];
    EXPECT_EQ(s.retrieve(extra, 33), -3);
  }
}

// Runs in a child process: the heap there is drained for good.
void check_storage_without_memory() {
  OStorage kept(16);
  Bytes data = pattern(16, 21);
  CHILD_CHECK(kept.store(data.data(), 16) == 0);
  CHILD_CHECK(testing_support::exhaust_heap());

  OStorage fresh(65535);
  unsigned char byte = 0;
  CHILD_CHECK(fresh.store(&byte, 0) == -2);
  CHILD_CHECK(fresh.setup(40000) == -1);
  CHILD_CHECK(fresh.retrieve(&byte, 0) == -2);

  CHILD_CHECK(kept.setup(65535) == -1);
  unsigned char back[17] = {};
  CHILD_CHECK(kept.retrieve(back, 16) == 0);
  CHILD_CHECK(std::equal(data.begin(), data.end(), back));
  CHILD_CHECK(kept.retrieve(back, 17) == -3);  // still 16 bytes
  std::_Exit(0);
}

TEST(OStorageDeathTest, ExhaustedMemoryLeavesOldBlocksIntact) {
  SKIP_UNDER_ASAN();
  EXPECT_EXIT(check_storage_without_memory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
