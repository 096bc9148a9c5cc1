/*
 * Checks how ByteArray and LongArray manage their storage, element access and filling from memory
 * views. The array tests separate two quantities: the size an array reports and the storage behind
 * it, which is what bounds element access. Resizing, clearing and the optimisation maximum decide
 * whether old bytes survive, so the tests write values, change the size and read them back. The
 * LongArray tests add stack use and the conversion between byte lengths and four-byte elements.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "base/ByteArray.h"
#include "base/LongArray.h"

namespace varnel {
namespace {

// Index 0 is readable although the size is 0, because access is bounded by the one stored zero
// element. The pointer and the view still report null while the array is empty.
TEST(ByteArray, NewArrayHoldsOneStoredElement) {
  ByteArray array;
  EXPECT_TRUE(array.isEmpty());
  EXPECT_EQ(array.size(), 0);
  EXPECT_EQ(array.getPointer(), nullptr);
  EXPECT_EQ(array.at(0), 0);
  EXPECT_THROW(array.at(1), std::out_of_range);
  EXPECT_THROW(array.at(-1), std::out_of_range);
  const MemoryChunkPtr view = array.getMemoryChunkPtr();
  EXPECT_TRUE(view.isNULL());
  EXPECT_EQ(view.getLength(), 0);
}

// The second argument of resize says whether existing elements are kept. With no optimisation
// maximum set, shrinking from 5 to 3 really drops elements 3 and 4, so index 3 throws.
TEST(ByteArray, DefaultStorageIsExactlyTheSize) {
  ByteArray array;
  array.resize(5, true);
  for (int i = 0; i < 5; ++i) array.setByte(i, static_cast<uint8_t>(10 + i));
  array.resize(3, true);
  EXPECT_EQ(array.size(), 3);
  EXPECT_EQ(array.at(0), 10);
  EXPECT_EQ(array.at(2), 12);
  EXPECT_THROW(array.at(3), std::out_of_range);
  EXPECT_THROW(array.setByte(3, 1), std::out_of_range);
  array.resize(6, true);
  EXPECT_EQ(array.at(2), 12);
  EXPECT_EQ(array.at(3), 0);  // regrown storage starts at zero
  array.resize(4, false);
  EXPECT_EQ(array.at(0), 0);  // replaced without keeping the data
}

// Sizes 5 and 3 lie within the maximum of 9, so the same storage stays in use and its bytes
// survive even when resize is told not to keep them. Size 11 passes the maximum and gets fresh
// zeroed storage of exactly 11 elements.
TEST(ByteArray, OptimisationMaximumKeepsStorageAcrossSizeChanges) {
  ByteArray array;
  array.setBufferOptimizationMaxSize(9);
  array.resize(5, false);
  for (int i = 0; i < 5; ++i) array.setByte(i, static_cast<uint8_t>(i + 1));
  array.resize(3, false);
  EXPECT_EQ(array.size(), 3);
  EXPECT_EQ(array.at(4), 5);  // past the size, still in the storage
  array.resize(5, false);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(array.at(i), i + 1);
  array.resize(11, false);
  EXPECT_EQ(array.size(), 11);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(array.at(i), 0);
  EXPECT_THROW(array.at(11), std::out_of_range);
}

TEST(ByteArray, ClearKeepsStorageOnlyWithinTheOptimisationMaximum) {
  ByteArray kept;
  kept.setBufferOptimizationMaxSize(9);
  kept.resize(5, false);
  kept.setByte(4, 8);
  kept.clear();
  EXPECT_EQ(kept.size(), 0);
  EXPECT_EQ(kept.at(4), 8);

  // Without a maximum, clear goes back to the state of a new array: one stored zero, so index 1
  // throws.
  ByteArray dropped;
  dropped.resize(5, false);
  dropped.setByte(0, 8);
  dropped.clear();
  EXPECT_EQ(dropped.at(0), 0);
  EXPECT_THROW(dropped.at(1), std::out_of_range);
  dropped.resize(3, false);
  dropped.resize(0, true);
  EXPECT_TRUE(dropped.isEmpty());
  // A negative size is taken as an empty array, not as an error.
  dropped.resize(-4, true);
  EXPECT_TRUE(dropped.isEmpty());
}

TEST(ByteArray, InitFromMemoryChunkPtrCopiesTheView) {
  unsigned char source[] = {1, 2, 3, 4, 250};
  ByteArray array;
  array.initFromMemoryChunkPtr(MemoryChunkPtr(source, 5));
  EXPECT_EQ(array.size(), 5);
  EXPECT_EQ(array.at(4), 250);
  source[0] = 99;  // a copy, not a view
  EXPECT_EQ(array.at(0), 1);
  const MemoryChunkPtr view = array.getMemoryChunkPtr();
  EXPECT_EQ(view.getLength(), 5);
  EXPECT_EQ(view.getPointer(), array.getPointer());

  // A null view empties the array instead of leaving the old elements.
  array.initFromMemoryChunkPtr(MemoryChunkPtr());
  EXPECT_EQ(array.size(), 0);
}

TEST(ByteArray, InitFromAViewOfItsOwnElements) {
  // A view into the array's own storage (a script taking part of an array)
  // must give those bytes, not what the resize left there.
  ByteArray array;
  array.resize(10, false);
  for (int i = 0; i < 10; ++i) array.setByte(i, static_cast<uint8_t>(i + 1));
  // The view covers indexes 2 to 5, holding 3, 4, 5 and 6. Going from size 10 to 4 replaces the
  // storage, so the bytes must be saved before the old storage goes.
  array.initFromMemoryChunkPtr(MemoryChunkPtr(static_cast<uint8_t*>(array.getPointer()) + 2, 4));
  ASSERT_EQ(array.size(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(array.at(i), i + 3);

  LongArray longs;
  for (int32_t v : {10, 20, 30, 40}) longs.pushBack(v);
  // The length counts bytes: 9 / 4 gives two whole elements, 20 and 30, and the ninth byte is
  // dropped.
  longs.initFromMemoryChunkPtr(MemoryChunkPtr(static_cast<int32_t*>(longs.getPointer()) + 1, 9));
  ASSERT_EQ(longs.size(), 2);
  EXPECT_EQ(longs.at(0), 20);
  EXPECT_EQ(longs.at(1), 30);
}

TEST(LongArray, PushAndPopWorkAsAStack) {
  LongArray stack;
  stack.pushBack(7);
  stack.pushBack(8);
  EXPECT_EQ(stack.size(), 2);
  EXPECT_EQ(stack.popBack(), 8);
  EXPECT_EQ(stack.size(), 1);
  EXPECT_EQ(stack.popBack(), 7);
  EXPECT_TRUE(stack.isEmpty());
  // A pop from an empty stack must throw before it touches the size, which would otherwise become
  // -1.
  EXPECT_THROW(stack.popBack(), std::out_of_range);
  EXPECT_TRUE(stack.isEmpty());
}

TEST(LongArray, DeepStackKeepsEveryValue) {
  LongArray stack;
  constexpr int32_t kDepth = 200000;
  for (int32_t i = 0; i < kDepth; ++i) stack.pushBack(i * 3 - 5);
  EXPECT_EQ(stack.size(), kDepth);
  EXPECT_EQ(stack.at(0), -5);
  for (int32_t i = kDepth - 1; i >= 0; --i) ASSERT_EQ(stack.popBack(), i * 3 - 5);
  EXPECT_TRUE(stack.isEmpty());
}

TEST(LongArray, InitFromMemoryChunkPtrIgnoresPartialElements) {
  const int32_t values[] = {-1, 0x01020304};
  char bytes[10] = {};
  std::memcpy(bytes, values, 8);
  LongArray array;
  // Ten bytes hold two whole elements; the last two bytes are ignored, and the view taken back is
  // 2 * 4 = 8 bytes long.
  array.initFromMemoryChunkPtr(MemoryChunkPtr(bytes, 10));
  EXPECT_EQ(array.size(), 2);
  EXPECT_EQ(array.at(0), -1);
  EXPECT_EQ(array.at(1), 0x01020304);
  const MemoryChunkPtr view = array.getMemoryChunkPtr();
  EXPECT_EQ(view.getLength(), 8);
  int32_t second = 0;
  EXPECT_TRUE(MemoryChunkPtr(static_cast<char*>(view.getPointer()) + 4, 4).asLong(second));
  EXPECT_EQ(second, 0x01020304);
  array.setElement(1, 6);
  EXPECT_EQ(array.at(1), 6);
  EXPECT_THROW(array.setElement(2, 1), std::out_of_range);
}

}  // namespace
}  // namespace varnel
