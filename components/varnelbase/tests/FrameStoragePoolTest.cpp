/*
 * Checks which byte stores the pool keeps, hands out again and drops, first alone and then through
 * VarnelFrame's destructor. Reuse is proved by comparing data pointers: moving a string this large
 * passes its heap memory on, so an equal address means the same store came back.
 */
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/FrameStoragePool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "components/varnelbase/VarnelFrame.h"

namespace varnel {
namespace {

// Half filled, so size and capacity differ: the pool has to count and compare capacities.
std::string storeOf(size_t capacity) {
  std::string s;
  s.reserve(capacity);
  s.assign(capacity / 2, 'x');
  return s;
}

TEST(FrameStoragePool, TakeReusesAFittingSpareAndElseMakesOne) {
  FrameStoragePool pool;
  std::string kept = storeOf(60000);
  const char* memory = kept.data();
  pool.give(std::move(kept));
  EXPECT_EQ(pool.spareCount(), 1u);

  std::string reused = pool.take(50000);
  EXPECT_EQ(reused.data(), memory);
  EXPECT_GE(reused.capacity(), 50000u);
  EXPECT_EQ(pool.spareCount(), 0u);
  EXPECT_EQ(pool.spareBytes(), 0u);

  const std::string fresh = pool.take(70000);
  EXPECT_TRUE(fresh.empty());
  EXPECT_GE(fresh.capacity(), 70000u);

  // Small data do not pin a frame-sized spare.
  pool.give(storeOf(60000));
  EXPECT_LT(pool.take(100).capacity(), 4096u);
  EXPECT_EQ(pool.spareCount(), 1u);
}

TEST(FrameStoragePool, StaysWithinItsBounds) {
  FrameStoragePool pool;
  pool.give(std::string(100, 'x'));  // too small to keep
  EXPECT_EQ(pool.spareCount(), 0u);
  for (size_t i = 0; i < FrameStoragePool::kMaxStores + 3; ++i) pool.give(storeOf(10000));
  EXPECT_EQ(pool.spareCount(), FrameStoragePool::kMaxStores);

  FrameStoragePool bytes;
  // A third of 16777216 is 5592405, so three such stores come to 16777215 bytes and a fourth no
  // longer fits.
  for (int i = 0; i < 4; ++i) bytes.give(storeOf(FrameStoragePool::kMaxBytes / 3));
  EXPECT_EQ(bytes.spareCount(), 3u);
  EXPECT_LE(bytes.spareBytes(), FrameStoragePool::kMaxBytes);
}

TEST(FrameStoragePool, SparesTooSmallForGrownPartsMakeWay) {
  FrameStoragePool pool;
  for (size_t i = 0; i < FrameStoragePool::kMaxStores; ++i) pool.give(storeOf(8000));
  // Every take that no spare can serve drops one, so bigger stores get in.
  for (size_t i = 0; i < FrameStoragePool::kMaxStores; ++i) pool.give(pool.take(50000));
  // Nothing is given back here: the first take gets the big spare, and each later one drops a
  // small spare and makes a new store.
  for (size_t i = 0; i < FrameStoragePool::kMaxStores; ++i) EXPECT_GE(pool.take(50000).capacity(), 50000u);
}

TEST(FrameStoragePool, AFrameHandsItsStorageBackWhenDestroyed) {
  auto pool = std::make_shared<FrameStoragePool>();
  std::string jpeg(50000, '\xff');
  const char* memory = jpeg.data();
  {
    auto frame = std::make_shared<VarnelFrame>();
    frame->setData(FrameDataType::kJpegImage, std::move(jpeg));
    frame->returnStorageTo(pool);
    auto copy = std::make_shared<VarnelFrame>();
    // copyFrom does not copy the way back to the pool, so of the two frames destroyed here only
    // one gives a store.
    copy->copyFrom(*frame);  // a copy's own storage is not the pool's to take
  }
  ASSERT_EQ(pool->spareCount(), 1u);
  EXPECT_EQ(pool->take(50000).data(), memory);

  // A frame that outlives its pool frees its storage itself.
  auto orphan = std::make_shared<VarnelFrame>();
  orphan->setData(FrameDataType::kJpegImage, std::string(50000, 'a'));
  orphan->returnStorageTo(pool);
  // The pool goes first, so the frame's weak pointer finds nothing to lock.
  pool.reset();
  orphan.reset();
}

}  // namespace
}  // namespace varnel
