// tests/olib/ostack_test.cc: the element stack gives elements back byte for
// byte in reverse order, stops at its capacity (the parser's 128 states, the
// reader's 256 push-back values, the 65535-byte block limit), and reports a
// missing block before a bad argument. Failed operations change nothing.
#include "olib/ostack.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "tests/olib/out_of_memory.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Element i of a stack with `esize`-byte elements: bytes that differ from
// every neighbour's, so that an element written at the wrong offset shows.
Bytes element(int i, int esize) {
  Bytes out(static_cast<std::size_t>(esize));
  for (int j = 0; j < esize; ++j) out[static_cast<std::size_t>(j)] = static_cast<unsigned char>(i * 7 + j * 31 + 1);
  return out;
}

TEST(OStack, FillsToCapacityAndEmptiesInReverseOrder) {
  const struct {
    int esize, ssize;
  } cases[] = {{2, 128}, {2, 256}, {3, 5}, {1, 1}, {2, 32767}};
  for (auto [esize, ssize] : cases) {
    SCOPED_TRACE(testing::Message() << esize << " x " << ssize);
    OStack s(esize, ssize);
    ASSERT_EQ(s.total(), 0);
    ASSERT_EQ(s.space(), ssize);
    for (int i = 0; i < ssize; ++i) {
      Bytes e = element(i, esize);
      ASSERT_EQ(s.push(e.data()), 0) << "element " << i;
    }
    EXPECT_EQ(s.total(), ssize);
    EXPECT_EQ(s.space(), 0);

    Bytes extra = element(ssize, esize);
    const Bytes extra_before = extra;
    EXPECT_EQ(s.push(extra.data()), -5);
    EXPECT_EQ(extra, extra_before);
    EXPECT_EQ(s.total(), ssize);
    Bytes topmost(static_cast<std::size_t>(esize));
    ASSERT_EQ(s.top(topmost.data()), 0);
    EXPECT_EQ(topmost, element(ssize - 1, esize));

    // One pop makes room for exactly one push.
    ASSERT_EQ(s.pop(topmost.data()), 0);
    EXPECT_EQ(s.push(extra.data()), 0);
    EXPECT_EQ(s.push(extra.data()), -5);
    ASSERT_EQ(s.pop(topmost.data()), 0);
    EXPECT_EQ(topmost, extra);

    for (int i = ssize - 2; i >= 0; --i) {
      Bytes got(static_cast<std::size_t>(esize), 0xEE);
      ASSERT_EQ(s.pop(got.data()), 0);
      ASSERT_EQ(got, element(i, esize)) << "element " << i;
    }
    EXPECT_EQ(s.total(), 0);
    EXPECT_EQ(s.space(), ssize);
  }
}

TEST(OStack, TopLeavesTheElementAndPopRemovesIt) {
  OStack s(2, 4);
  unsigned char a[2] = {1, 2}, b[2] = {3, 4}, got[2] = {0xEE, 0xEE};
  EXPECT_EQ(s.top(got), -4);
  EXPECT_EQ(s.pop(got), -4);
  EXPECT_EQ(got[0], 0xEE);  // a failed read writes nothing

  ASSERT_EQ(s.push(a), 0);
  ASSERT_EQ(s.push(b), 0);
  for (int twice = 0; twice < 2; ++twice) {
    ASSERT_EQ(s.top(got), 0);
    EXPECT_EQ(got[0], 3);
  }
  EXPECT_EQ(s.total(), 2);
  ASSERT_EQ(s.pop(got), 0);
  ASSERT_EQ(s.top(got), 0);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 2);
  ASSERT_EQ(s.pop(got), 0);
  EXPECT_EQ(s.pop(got), -4);
  EXPECT_EQ(s.total(), 0);
}

// The block is the inherited storage: its size and element layout can be
// read through OStorage itself.
TEST(OStack, ElementsLieSideBySideInTheBlock) {
  for (int ssize : {128, 256}) {
    OStack s(2, ssize);
    const unsigned bytes = 2u * static_cast<unsigned>(ssize);
    Bytes block(bytes + 1);
    EXPECT_EQ(s.retrieve(block.data(), bytes), 0);
    EXPECT_EQ(s.retrieve(block.data(), bytes + 1), -3);
  }
  OStack s(3, 4);
  for (int i = 0; i < 3; ++i) {
    Bytes e = element(i, 3);
    ASSERT_EQ(s.push(e.data()), 0);
  }
  Bytes block(12);
  ASSERT_EQ(s.retrieve(block.data(), 12), 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Bytes(block.begin() + 3 * i, block.begin() + 3 * i + 3), element(i, 3)) << i;
}

TEST(OStack, SetupChecksItsSizes) {
  const struct {
    int esize, ssize, result;
  } cases[] = {
      {0, 1, -1},      {1, 0, -1},      {-1, 5, -1},     {5, -1, -1},
      {256, 256, -1},                     // 65536 bytes, one past the limit
      {2, 32767, 0},                      // 65534 bytes: the largest 16-bit count
      {3, 21845, 0},                      // exactly 65535 bytes
      {65535, 2, -1},  {INT_MAX, INT_MAX, -1},  // products that overflow 32 bits
      {1, 40000, -1},  {40000, 1, -1},    // counts the 16-bit fields cannot hold
  };
  for (auto [esize, ssize, result] : cases) {
    SCOPED_TRACE(testing::Message() << esize << " x " << ssize);
    OStack fresh;
    EXPECT_EQ(fresh.setup(esize, ssize), result);
    EXPECT_EQ(fresh.total(), result == 0 ? 0 : -3);
    EXPECT_EQ(fresh.space(), result == 0 ? ssize : -3);
  }
}

TEST(OStack, FailedSetupKeepsElementsAndSecondSetupEmpties) {
  OStack s(2, 3);
  unsigned char a[2] = {7, 8}, got[2] = {};
  ASSERT_EQ(s.push(a), 0);
  ASSERT_EQ(s.push(a), 0);
  EXPECT_EQ(s.setup(0, 10), -1);
  EXPECT_EQ(s.setup(256, 256), -1);
  EXPECT_EQ(s.total(), 2);
  EXPECT_EQ(s.space(), 1);
  ASSERT_EQ(s.top(got), 0);
  EXPECT_EQ(got[0], 7);

  ASSERT_EQ(s.setup(4, 10), 0);
  EXPECT_EQ(s.total(), 0);
  EXPECT_EQ(s.space(), 10);
  EXPECT_EQ(s.pop(got), -4);
  unsigned char wide[4] = {1, 2, 3, 4}, back[4] = {};
  ASSERT_EQ(s.push(wide), 0);
  ASSERT_EQ(s.pop(back), 0);
  EXPECT_EQ(back[3], 4);  // the new element size applies
}

// Without storage every operation says so, whatever its argument; with
// storage a null element pointer is a bad argument.
TEST(OStack, MissingStorageComesBeforeABadPointer) {
  unsigned char e[2] = {1, 2};
  OStack none;
  OStack failed(0, 0);
  for (OStack* s : {&none, &failed}) {
    EXPECT_EQ(s->push(e), -3);
    EXPECT_EQ(s->push(nullptr), -3);
    EXPECT_EQ(s->pop(e), -3);
    EXPECT_EQ(s->pop(nullptr), -3);
    EXPECT_EQ(s->top(e), -3);
    EXPECT_EQ(s->top(nullptr), -3);
    EXPECT_EQ(s->total(), -3);
    EXPECT_EQ(s->space(), -3);
  }
  OStack ready(2, 2);
  ASSERT_EQ(ready.push(e), 0);
  EXPECT_EQ(ready.push(nullptr), -1);
  EXPECT_EQ(ready.pop(nullptr), -1);
  EXPECT_EQ(ready.top(nullptr), -1);
  EXPECT_EQ(ready.total(), 1);  // none of them touched the stack
}

// Runs in a child process: the heap there is drained for good.
void check_stack_without_memory() {
  OStack kept(2, 4);
  unsigned char a[2] = {5, 6}, got[2] = {};
  CHILD_CHECK(kept.push(a) == 0);
  CHILD_CHECK(testing_support::exhaust_heap());

  CHILD_CHECK(kept.setup(2, 30000) == -2);
  CHILD_CHECK(kept.total() == 1);
  CHILD_CHECK(kept.space() == 3);
  CHILD_CHECK(kept.pop(got) == 0);
  CHILD_CHECK(got[0] == 5 && got[1] == 6);

  OStack fresh(2, 30000);
  CHILD_CHECK(fresh.push(a) == -3);
  CHILD_CHECK(fresh.total() == -3);
  std::_Exit(0);
}

TEST(OStackDeathTest, ExhaustedMemoryLeavesTheStackAsItWas) {
  SKIP_UNDER_ASAN();
  EXPECT_EXIT(check_stack_without_memory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
