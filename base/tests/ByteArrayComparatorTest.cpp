/*
 * Checks the counting of positions at which two byte arrays differ by more than an ignored amount.
 * Plain comparison walks the common length, while the map variant visits just the listed offsets;
 * both can end early at a break count. The two helpers turn literal lists into the arrays the
 * comparator takes. A last test covers byte search in LinearDataBuffer.
 */
#include "base/ByteArrayComparator.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "base/LinearDataBuffer.h"

namespace varnel {
namespace {

ByteArray bytes(std::initializer_list<uint8_t> values) {
  ByteArray array;
  // The size must be set first, since setByte throws for an index beyond the storage.
  array.resize(static_cast<int32_t>(values.size()), false);
  int32_t i = 0;
  for (uint8_t v : values) array.setByte(i++, v);
  return array;
}

LongArray offsets(std::initializer_list<int32_t> values) {
  LongArray array;
  for (int32_t v : values) array.pushBack(v);
  return array;
}

TEST(ByteArrayComparator, CountsDifferencesAboveTheIgnoredAmount) {
  const ByteArrayComparator comparator;
  const ByteArray a = bytes({10, 20, 30});
  const ByteArray b = bytes({10, 26, 30});
  // The middle bytes differ by 6: more than 5, so counted, but not more than 6, so ignored on the
  // next line.
  EXPECT_EQ(comparator.compare(a, b, 5, -1), 1);
  EXPECT_EQ(comparator.compare(a, b, 6, -1), 0);
  // Bytes read as 0 ... 255: 0 and 255 differ by 255.
  EXPECT_EQ(comparator.compare(bytes({0}), bytes({255}), 254, -1), 1);
}

TEST(ByteArrayComparator, ComparesTheShorterLengthOnly) {
  const ByteArrayComparator comparator;
  EXPECT_EQ(comparator.compare(bytes({1, 2, 3}), bytes({1, 2, 3, 90, 90}), 0, -1), 0);
  EXPECT_EQ(comparator.compare(bytes({1, 2, 3, 90, 90}), bytes({9, 2, 3}), 0, -1), 1);
  // An empty array leaves no common positions, so the count is 0.
  EXPECT_EQ(comparator.compare(ByteArray(), bytes({1, 2}), 0, -1), 0);
}

TEST(ByteArrayComparator, StopsAtTheBreakCount) {
  const ByteArrayComparator comparator;
  const ByteArray a = bytes({0, 0, 0, 0, 0});
  const ByteArray b = bytes({9, 9, 9, 9, 9});
  EXPECT_EQ(comparator.compare(a, b, 0, -1), 5);
  // A break count of 2 ends the walk at the second difference; -1 sets no limit and finds all
  // five.
  EXPECT_EQ(comparator.compare(a, b, 0, 2), 2);
  EXPECT_EQ(comparator.compareWithMap(a, b, offsets({0, 2}), 0, 1), 1);
  EXPECT_EQ(comparator.compareWithMap(a, b, offsets({0, 2, 4}), 0, -1), 3);
  EXPECT_EQ(comparator.compareWithMap(a, b, LongArray(), 0, -1), 0);
}

TEST(ByteArrayComparator, MapSelectsThePositions) {
  const ByteArrayComparator comparator;
  const ByteArray a = bytes({1, 50, 1, 50});
  const ByteArray b = bytes({1, 1, 1, 1});
  EXPECT_EQ(comparator.compareWithMap(a, b, offsets({0, 2}), 0, -1), 0);
  EXPECT_EQ(comparator.compareWithMap(a, b, offsets({1, 3}), 0, -1), 2);
  // 50 and 1 differ by 49, which equals the ignored amount and so does not count.
  EXPECT_EQ(comparator.compareWithMap(a, b, offsets({1, 3}), 49, -1), 0);
}

TEST(LinearDataBufferSearch, FindsBytesAmongTheLiveOnes) {
  LinearDataBuffer buffer;
  buffer.AppendStr("xxabcabc");
  buffer.DiscardBytes(2);
  // Positions count from the first live byte: after the discard "abcabc" remains and "cab" starts
  // at 2. The discarded "xx" must not be found, and an empty text matches at 0.
  EXPECT_EQ(buffer.SearchStr("cab"), 2);
  EXPECT_EQ(buffer.SearchStr("xx"), -1);
  EXPECT_EQ(buffer.SearchStr(""), 0);
}

}  // namespace
}  // namespace varnel
