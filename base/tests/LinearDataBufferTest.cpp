/*
 * Checks a byte queue that keeps its live bytes in one contiguous piece: appends go behind them,
 * and pops and discards advance a start offset. When an append does not fit at the end, the buffer
 * either moves the live bytes to the front or takes new storage, within a fixed maximum. The
 * single tests pin down each of these choices through the returned code, the capacity and the data
 * address. Two longer tests then mix the operations and compare the live bytes with a plain string
 * after each step.
 */
#include "base/LinearDataBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>

namespace varnel {
namespace {

// Neighbouring bytes differ by 31 modulo 256, so the sequence repeats only after 256 bytes and a
// block moved by the wrong distance shows up. Different seeds tell chunks apart.
std::string pattern(size_t n, size_t seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xff);
  return s;
}

// A buffer of the given capacity holding `live` bytes that start `start`
// bytes into the storage.
LinearDataBuffer bufferWith(int32_t capacity, int32_t start, int32_t live, const std::string& bytes) {
  LinearDataBuffer buffer;
  buffer.init(capacity, LinearDataBuffer::kDefaultMaximum);
  // Filler bytes are appended in front and then discarded, which is how the start offset gets its
  // value. The capacity must hold start + live bytes, otherwise this append would grow the storage
  // and the expected code would not match.
  EXPECT_EQ(buffer.AppendStr(std::string(static_cast<size_t>(start), 'x') + bytes.substr(0, static_cast<size_t>(live))),
            LinearDataBuffer::kAppended);
  buffer.DiscardBytes(start);
  EXPECT_EQ(buffer.getDataLen(), live);
  return buffer;
}

TEST(LinearDataBuffer, NewBufferHasDefaultCapacityAndLimit) {
  LinearDataBuffer buffer;
  EXPECT_EQ(buffer.getBufferSize(), 1024);
  EXPECT_EQ(buffer.getMaxBufferSize(), 1048576);
  EXPECT_TRUE(buffer.isEmpty());
  const MemoryChunkPtr view = buffer.getMemoryChunkPtr();
  // An empty buffer hands out a null view even though its storage is allocated.
  EXPECT_TRUE(view.isNULL());
  EXPECT_EQ(view.getLength(), 0);
}

TEST(LinearDataBuffer, GrowsToTwiceWhatIsNeeded) {
  LinearDataBuffer buffer;
  const std::string data = pattern(1100);
  EXPECT_EQ(buffer.AppendStr(data.substr(0, 1000)), LinearDataBuffer::kAppended);
  EXPECT_EQ(buffer.getBufferSize(), 1024);
  // 1000 + 100 bytes exceed the 1024 available, so new storage of 2 * 1100 = 2200 bytes is taken
  // and the code reports it.
  EXPECT_EQ(buffer.AppendStr(data.substr(1000)), LinearDataBuffer::kAppendedAfterGrowth);
  EXPECT_EQ(buffer.getBufferSize(), 2200);
  EXPECT_EQ(buffer.ShowDataStr(-1, 0), data);
}

TEST(LinearDataBuffer, CompactsWhenLiveBytesFillAQuarterOrLess) {
  const std::string live = pattern(500, 7);
  LinearDataBuffer buffer = bufferWith(2200, 600, 500, live);
  // The live bytes start 600 bytes in, so stepping back gives the address of the storage itself,
  // needed below to tell a move from a replacement.
  const auto* storage = static_cast<const char*>(buffer.getDataStartPtr()) - 600;
  const std::string more = pattern(1500, 3);
  // The live bytes end at 600 + 500 = 1100, and 1500 more would pass 2200. A quarter of the
  // capacity is 550, so 500 live bytes are cheap enough to move, and 500 + 1500 = 2000 then fits.
  EXPECT_EQ(buffer.AppendStr(more), LinearDataBuffer::kAppended);
  EXPECT_EQ(buffer.getBufferSize(), 2200);
  EXPECT_EQ(buffer.getDataStartPtr(), storage);  // moved to the front, same storage
  EXPECT_EQ(buffer.ShowDataStr(-1, 0), live + more);
}

TEST(LinearDataBuffer, ReplacesStorageWhenLiveBytesFillMoreThanAQuarter) {
  const std::string live = pattern(400, 9);
  LinearDataBuffer buffer = bufferWith(1024, 500, 400, live);
  const std::string more = pattern(200, 1);
  // The end would be 500 + 400 + 200 = 1100, past 1024. Moving to the front would make room for
  // the 600 bytes, but 400 live bytes are more than a quarter, 256, so the storage is replaced
  // instead.
  EXPECT_EQ(buffer.AppendStr(more), LinearDataBuffer::kAppendedAfterGrowth);
  EXPECT_EQ(buffer.getBufferSize(), 1300);
  EXPECT_EQ(buffer.getMemoryChunkPtr().getLength(), 600);
  EXPECT_EQ(buffer.ShowDataStr(-1, 0), live + more);
}

TEST(LinearDataBuffer, AppendsFitBehindLiveBytesWithoutMoving) {
  const std::string live = pattern(10);
  LinearDataBuffer buffer = bufferWith(1024, 100, 10, live);
  const void* before = buffer.getDataStartPtr();
  // 100 + 10 + 3 = 113 bytes fit in 1024, so nothing moves and the address handed out earlier
  // stays valid.
  EXPECT_EQ(buffer.AppendStr("abc"), LinearDataBuffer::kAppended);
  EXPECT_EQ(buffer.getDataStartPtr(), before);
  EXPECT_EQ(buffer.ShowDataStr(-1, 0), live + "abc");
}

TEST(LinearDataBuffer, CompactsRatherThanPassTheMaximum) {
  // 600 live bytes at start 300 of a 1000-byte storage whose maximum is 1000:
  // more than a quarter full, but growing would pass the maximum.
  LinearDataBuffer buffer;
  buffer.init(1000, 1000);
  const std::string live = pattern(600);
  ASSERT_EQ(buffer.AppendStr(std::string(300, 'x') + live), LinearDataBuffer::kAppended);
  buffer.DiscardBytes(300);
  // 300 + 600 + 300 = 1200 does not fit at the end, yet the 900 bytes needed do fit in the storage
  // once the live ones are moved to the front.
  EXPECT_EQ(buffer.AppendStr(pattern(300, 5)), LinearDataBuffer::kAppended);
  EXPECT_EQ(buffer.getBufferSize(), 1000);
  EXPECT_EQ(buffer.ShowDataStr(-1, 0), live + pattern(300, 5));
}

TEST(LinearDataBuffer, RefusesAppendsPastTheMaximumAndEmptyAppends) {
  LinearDataBuffer buffer;
  ASSERT_NE(buffer.AppendStr(std::string(1048000, 'a')), LinearDataBuffer::kNotAppended);
  const int32_t capacity = buffer.getBufferSize();
  // 1049000 bytes would pass the maximum of 1048576. The append is refused as a whole: no part of
  // the data is taken and the capacity stays.
  EXPECT_EQ(buffer.AppendStr(std::string(1000, 'b')), LinearDataBuffer::kNotAppended);
  EXPECT_EQ(buffer.getDataLen(), 1048000);
  EXPECT_EQ(buffer.getBufferSize(), capacity);
  // 1048000 + 576 is exactly the maximum, which is still allowed.
  EXPECT_NE(buffer.AppendStr(std::string(576, 'c')), LinearDataBuffer::kNotAppended);
  EXPECT_EQ(buffer.getDataLen(), 1048576);
  EXPECT_LE(buffer.getBufferSize(), 1048576);
  // An empty append returns the same code as a refused one, so callers cannot tell the two apart
  // by the code.
  EXPECT_EQ(buffer.AppendStr(""), LinearDataBuffer::kNotAppended);
  EXPECT_EQ(buffer.AppendStr("d"), LinearDataBuffer::kNotAppended);
  EXPECT_EQ(buffer.Append(nullptr, 0), LinearDataBuffer::kNotAppended);
}

TEST(LinearDataBuffer, PeekingNeverChangesTheBuffer) {
  LinearDataBuffer buffer;
  buffer.AppendStr("abcdef");
  struct Case {
    int32_t count;
    int32_t offset;
    const char* expected;
  };
  // A count of -1 means everything from the offset on; other negative counts give nothing. Counts
  // beyond the end are cut, as with 10 at offset 4, and an offset below 0 or at or past the end
  // gives an empty text.
  const Case cases[] = {
      {-1, 2, "cdef"}, {10, 4, "ef"}, {3, -1, ""}, {2, 6, ""},  {-1, 0, "abcdef"},
      {2, 1, "bc"},    {0, 0, ""},    {-5, 0, ""}, {-1, 7, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buffer.ShowDataStr(c.count, c.offset), c.expected) << c.count << "," << c.offset;
  }
  EXPECT_EQ(buffer.getDataLen(), 6);
  EXPECT_EQ(buffer.view(), "abcdef");
}

TEST(LinearDataBuffer, PopAndDiscardTakeFromTheFront) {
  LinearDataBuffer buffer;
  buffer.AppendStr("abcdef");
  const auto* first = static_cast<const char*>(buffer.getDataStartPtr());
  EXPECT_EQ(buffer.PopDataStr(2), "ab");
  // For discarding, -1 means nothing, whereas the same count passed to PopDataStr takes
  // everything.
  buffer.DiscardBytes(-1);
  EXPECT_EQ(buffer.view(), "cdef");
  EXPECT_EQ(buffer.getDataStartPtr(), first + 2);  // only the start offset moved
  // The count is cut to the four live bytes. Emptying the buffer sets the start back to 0, so the
  // whole storage is free for the next append.
  buffer.DiscardBytes(10);
  EXPECT_TRUE(buffer.isEmpty());
  EXPECT_EQ(buffer.getDataStartPtr(), first);  // start is 0 again

  buffer.AppendStr("xyz");
  EXPECT_EQ(buffer.PopDataStr(0), "");
  EXPECT_EQ(buffer.PopDataStr(-2), "");
  EXPECT_EQ(buffer.PopDataStr(-1), "xyz");
  EXPECT_TRUE(buffer.isEmpty());
  EXPECT_EQ(buffer.getDataStartPtr(), first);
  EXPECT_EQ(buffer.PopDataStr(5), "");
}

TEST(LinearDataBuffer, ResizeKeepsAtLeastTheLiveBytes) {
  LinearDataBuffer buffer;
  const std::string data = pattern(100);
  buffer.AppendStr(data);
  // The request is raised to the 100 live bytes so that none are lost; the one for 5000000 is
  // lowered to the maximum.
  buffer.ResizeBuffer(10);
  EXPECT_EQ(buffer.getBufferSize(), 100);
  EXPECT_EQ(buffer.view(), data);
  buffer.ResizeBuffer(5000000);
  EXPECT_EQ(buffer.getBufferSize(), 1048576);

  // Resizing to the current capacity does not compact.
  buffer.DiscardBytes(40);
  const void* start = buffer.getDataStartPtr();
  buffer.ResizeBuffer(1048576);
  EXPECT_EQ(buffer.getDataStartPtr(), start);
  EXPECT_EQ(buffer.view(), data.substr(40));
}

TEST(LinearDataBuffer, ClearAndInit) {
  LinearDataBuffer buffer;
  buffer.AppendStr(pattern(3000));
  const int32_t capacity = buffer.getBufferSize();
  // Clearing drops the bytes but not the storage, so refilling needs no new allocation.
  buffer.clear();
  EXPECT_TRUE(buffer.isEmpty());
  EXPECT_EQ(buffer.getBufferSize(), capacity);
  // The capacity asked for is cut to the new maximum, and negative values count as 0.
  buffer.init(4096, 100);
  EXPECT_EQ(buffer.getBufferSize(), 100);
  EXPECT_EQ(buffer.getMaxBufferSize(), 100);
  buffer.init(-5, -5);
  EXPECT_EQ(buffer.getBufferSize(), 0);
  EXPECT_EQ(buffer.AppendStr("a"), LinearDataBuffer::kNotAppended);
  buffer.init(0, 10);
  // A capacity of 0 is no obstacle as long as the maximum allows growth; with both at 0, as just
  // before, even one byte is refused.
  EXPECT_EQ(buffer.AppendStr("abc"), LinearDataBuffer::kAppendedAfterGrowth);
  EXPECT_EQ(buffer.view(), "abc");
}

TEST(LinearDataBuffer, AppendingItsOwnContentIsSafeAcrossGrowth) {
  LinearDataBuffer buffer;
  buffer.AppendStr(pattern(1000));
  // The view points into the buffer's own storage, and 2000 bytes do not fit in 1024. The source
  // must be copied before the old storage is released, or the second half would be read from freed
  // memory.
  EXPECT_EQ(buffer.AppendMemoryChunk(buffer.getMemoryChunkPtr()), LinearDataBuffer::kAppendedAfterGrowth);
  EXPECT_EQ(buffer.view(), pattern(1000) + pattern(1000));
}

TEST(LinearDataBuffer, AppendMemoryChunkAndViews) {
  LinearDataBuffer buffer;
  char bytes[] = {'1', '2', '3'};
  EXPECT_EQ(buffer.AppendMemoryChunk(MemoryChunkPtr(bytes, 3)), LinearDataBuffer::kAppended);
  // A negative length and a null view both count as nothing to append.
  EXPECT_EQ(buffer.AppendMemoryChunk(MemoryChunkPtr(bytes, -3)), LinearDataBuffer::kNotAppended);
  EXPECT_EQ(buffer.AppendMemoryChunk(MemoryChunkPtr()), LinearDataBuffer::kNotAppended);
  const MemoryChunkPtr view = buffer.getMemoryChunkPtr();
  EXPECT_EQ(view.getLength(), 3);
  EXPECT_EQ(view.getPointer(), buffer.getDataStartPtr());
  EXPECT_TRUE(view.equalsString("123"));
}

TEST(LinearDataBuffer, AssignTakesOverTheStringWithinTheMaximum) {
  LinearDataBuffer buffer;
  // The text must be long: a short string may keep its characters inside the string object, and
  // then a move would change their address.
  std::string big = pattern(200000);
  const char* bytes = big.data();
  ASSERT_TRUE(buffer.assign(std::move(big)));
  EXPECT_EQ(buffer.getDataStartPtr(), bytes);  // no copy
  EXPECT_EQ(buffer.getDataLen(), 200000);
  // The storage taken over leaves no room for four more bytes, so this append has to grow.
  EXPECT_EQ(buffer.AppendStr("tail"), LinearDataBuffer::kAppendedAfterGrowth);
  EXPECT_EQ(buffer.view(), pattern(200000) + "tail");

  LinearDataBuffer small;
  small.init(16, 16);
  small.AppendStr("keep");
  // 17 bytes pass the maximum of 16. The refusal must leave the old content in place.
  EXPECT_FALSE(small.assign(std::string(17, 'x')));
  EXPECT_EQ(small.view(), "keep");
  EXPECT_TRUE(small.assign(std::string()));
  EXPECT_TRUE(small.isEmpty());
}

TEST(LinearDataBuffer, ReleasedStorageLeavesAnEmptyBufferThatStillWorks) {
  LinearDataBuffer buffer;
  std::string big = pattern(50000);
  const char* bytes = big.data();
  ASSERT_TRUE(buffer.assign(std::move(big)));
  buffer.DiscardBytes(10);
  // The whole storage is handed out, including the 10 bytes already discarded, so the caller has
  // to know the start offset if it wants just the live part.
  const std::string storage = buffer.releaseStorage();
  EXPECT_EQ(storage.data(), bytes);  // the same memory, not a copy
  EXPECT_EQ(storage, pattern(50000));
  EXPECT_TRUE(buffer.isEmpty());
  EXPECT_EQ(buffer.getBufferSize(), 0);
  EXPECT_TRUE(buffer.getMemoryChunkPtr().isEmpty());
  // The released buffer has capacity 0, so the first append allocates anew.
  EXPECT_EQ(buffer.AppendStr("again"), LinearDataBuffer::kAppendedAfterGrowth);
  EXPECT_EQ(buffer.view(), "again");
}

TEST(LinearDataBuffer, CountSumsBeyond32BitsAreOverflowErrors) {
  LinearDataBuffer buffer;
  buffer.AppendStr("abc");
  // Count plus offset is 2147483648, one more than int32_t holds. The error comes instead of a sum
  // wrapped to a negative number.
  EXPECT_THROW(buffer.ShowDataStr(2147483647, 1), std::overflow_error);
}

TEST(LinearDataBuffer, QueueStaysLinearOverManyRounds) {
  // Producer/consumer rounds never wrap: the live bytes are always one piece
  // and the storage never grows past what the traffic needs.
  LinearDataBuffer buffer;
  std::string expected;
  size_t seed = 0;
  size_t mostLive = 0;
  for (int round = 0; round < 2000; ++round) {
    // Chunks have 37 to 336 bytes and the amounts taken run from 30 to 319, so the live bytes
    // slowly pile up while the start offset keeps moving.
    const std::string chunk = pattern(static_cast<size_t>(37 + round % 300), seed++);
    ASSERT_NE(buffer.AppendStr(chunk), LinearDataBuffer::kNotAppended);
    expected += chunk;
    const int32_t take = 30 + round % 290;
    EXPECT_EQ(buffer.PopDataStr(take), expected.substr(0, static_cast<size_t>(take)));
    expected.erase(0, std::min(expected.size(), static_cast<size_t>(take)));
    ASSERT_EQ(buffer.view(), expected);
    mostLive = std::max(mostLive, expected.size() + chunk.size());
  }
  // About 363000 bytes go in and at most 345100 come out, so a remainder must be left at the end.
  EXPECT_GT(expected.size(), 0u);
  // The limit follows the live bytes, not the total traffic: storage that just kept growing as
  // data passed through would break it.
  EXPECT_LE(static_cast<size_t>(buffer.getBufferSize()), 4 * mostLive);
}

TEST(LinearDataBuffer, RandomOperationsMatchAPlainStringModel) {
  // Every member against a std::string holding the live bytes, with a small
  // maximum so refusals, compaction and growth all occur.
  std::mt19937 random(20261217);
  LinearDataBuffer buffer;
  buffer.init(16, 4096);
  std::string model;
  for (int step = 0; step < 20000; ++step) {
    // Values 0 and 1 append, 2 pops, 3 discards and 4 peeks. Counts run from -1 to 898, so the
    // special value -1 is covered too.
    const int op = static_cast<int>(random() % 5);
    const auto count = static_cast<int32_t>(random() % 900) - 1;
    if (op <= 1) {
      const std::string chunk = pattern(static_cast<size_t>(count + 1), static_cast<size_t>(step));
      const int32_t capacityBefore = buffer.getBufferSize();
      const int16_t code = buffer.AppendStr(chunk);
      // Exactly two cases are refused: an empty chunk and a total above the maximum. The model
      // changes only when the append succeeds, which keeps both sides in step.
      if (chunk.empty() || model.size() + chunk.size() > 4096) {
        ASSERT_EQ(code, LinearDataBuffer::kNotAppended);
      } else {
        ASSERT_NE(code, LinearDataBuffer::kNotAppended);
        if (buffer.getBufferSize() != capacityBefore) {
          ASSERT_EQ(code, LinearDataBuffer::kAppendedAfterGrowth);
        }
        model += chunk;
      }
    } else if (op == 2) {
      const std::string taken = buffer.PopDataStr(count);
      // The model follows the count rule of PopDataStr: -1 takes all, anything else is cut to what
      // is there.
      const size_t n = count == -1 ? model.size() : std::min(model.size(), static_cast<size_t>(std::max(count, 0)));
      ASSERT_EQ(taken, model.substr(0, n));
      model.erase(0, n);
    } else if (op == 3) {
      buffer.DiscardBytes(count);
      model.erase(0, std::min(model.size(), static_cast<size_t>(std::max(count, 0))));
    } else {
      const auto offset = static_cast<int32_t>(random() % 50);
      const std::string shown = buffer.ShowDataStr(count, offset);
      if (static_cast<size_t>(offset) >= model.size() || count == 0 || count < -1) {
        ASSERT_EQ(shown, "");
      } else {
        const size_t n = count == -1 ? std::string::npos : static_cast<size_t>(count);
        ASSERT_EQ(shown, model.substr(static_cast<size_t>(offset), n));
      }
    }
    // These hold after each operation: same live bytes, live length within the capacity, capacity
    // within the maximum, and a null view when empty.
    ASSERT_EQ(buffer.view(), model);
    ASSERT_LE(buffer.getDataLen(), buffer.getBufferSize());
    ASSERT_LE(buffer.getBufferSize(), buffer.getMaxBufferSize());
    if (model.empty()) {
      ASSERT_TRUE(buffer.getMemoryChunkPtr().isNULL());
    }
  }
}

}  // namespace
}  // namespace varnel
