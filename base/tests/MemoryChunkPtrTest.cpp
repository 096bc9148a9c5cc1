/*
 * Checks a view made of a pointer and a length that reads, writes, compares and copies memory it
 * does not own. Reads and writes of fixed-width values need at least that many bytes, while the
 * equals functions need the exact width. Failures are mostly reported by a false result, so the
 * tests also check that outputs and memory stay unchanged. Several tests point the view at a local
 * variable and look at the variable afterwards.
 */
#include "base/MemoryChunkPtr.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace varnel {
namespace {

// Two digits per byte in memory order, high half first, so byte order becomes visible.
std::string hex(const void* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<const unsigned char*>(p)[i];
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(MemoryChunkPtr, NewViewIsNullAndEmptyAndRefusesEveryFixedWidthAccess) {
  MemoryChunkPtr view;
  EXPECT_TRUE(view.isNULL());
  EXPECT_TRUE(view.isEmpty());
  EXPECT_EQ(view.getLength(), 0);
  uint8_t b = 9;
  int32_t l = 9;
  bool flag = true;
  EXPECT_FALSE(view.asByte(b));
  EXPECT_FALSE(view.asLong(l));
  // Unlike the other reads, a failed asBoolean does change its output: it sets false, while the
  // byte and the long keep their 9.
  EXPECT_FALSE(view.asBoolean(flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(b, 9);
  EXPECT_EQ(l, 9);
  EXPECT_FALSE(view.writeLong(1));
  std::string s = "x";
  // Strings have no minimum width, so even a null view reads as an empty text and accepts one.
  EXPECT_TRUE(view.asString(s));
  EXPECT_EQ(s, "");
  EXPECT_TRUE(view.writeString(""));
}

// Byte images of the written values, as Python's struct.pack('<...') gives them.
TEST(MemoryChunkPtr, WritesAndReadsLittleEndianValues) {
  std::array<unsigned char, 8> bytes{};
  MemoryChunkPtr view(bytes.data(), 8);

  // Each write starts at the first byte and touches just its own width, and the lowest byte comes
  // first: 0x1234 is stored as 34 12.
  ASSERT_TRUE(view.writeInteger(0x1234));
  EXPECT_EQ(hex(bytes.data(), 2), "3412");
  ASSERT_TRUE(view.writeLong(-2));
  EXPECT_EQ(hex(bytes.data(), 4), "feffffff");
  ASSERT_TRUE(view.writeDouble(1.5));
  EXPECT_EQ(hex(bytes.data(), 8), "000000000000f83f");
  double d = 0;
  ASSERT_TRUE(view.asDouble(d));
  EXPECT_EQ(d, 1.5);
  ASSERT_TRUE(view.writeByte(0xAB));
  uint8_t b = 0;
  ASSERT_TRUE(view.asByte(b));
  EXPECT_EQ(b, 0xAB);
}

TEST(MemoryChunkPtr, ThreeByteViewReadsOnlyWhatFits) {
  std::array<unsigned char, 3> bytes{0x01, 0x02, 0x03};
  MemoryChunkPtr view(bytes.data(), 3);
  int16_t i = 0;
  // Two of the three bytes are enough: 01 02 reads as 0x0201. Four or eight bytes are not there,
  // so those reads fail and leave their variables alone.
  EXPECT_TRUE(view.asInteger(i));
  EXPECT_EQ(i, 0x0201);
  int32_t l = 77;
  double d = 7.5;
  EXPECT_FALSE(view.asLong(l));
  EXPECT_FALSE(view.asDouble(d));
  EXPECT_EQ(l, 77);
  EXPECT_EQ(d, 7.5);
  EXPECT_FALSE(view.equalsInteger(0x0201));  // the length must be exactly 2
  EXPECT_FALSE(view.writeLong(5));
  EXPECT_EQ(bytes[2], 0x03);
}

TEST(MemoryChunkPtr, EqualsNeedsTheExactWidth) {
  int32_t value = 42;
  MemoryChunkPtr view;
  view.fromLong(value);
  EXPECT_TRUE(view.equalsLong(42));
  EXPECT_FALSE(view.equalsLong(43));
  // The lowest byte is stored first, so a view cut to one or two bytes still reads 42.
  view.setLength(1);
  EXPECT_TRUE(view.equalsByte(42));
  EXPECT_TRUE(view.equalsBoolean(true));
  EXPECT_FALSE(view.equalsBoolean(false));
  view.setLength(2);
  EXPECT_TRUE(view.equalsInteger(42));

  double dv = 0.1;
  MemoryChunkPtr dview(&dv, 8);
  EXPECT_TRUE(dview.equalsDouble(0.1));
  // The comparison is exact: even the next representable double does not match.
  EXPECT_FALSE(dview.equalsDouble(std::nextafter(0.1, 1.0)));
}

TEST(MemoryChunkPtr, FromBooleanViewsTheTwoByteTruthValue) {
  int16_t truth = -1;
  MemoryChunkPtr view;
  view.fromBoolean(truth);
  EXPECT_EQ(view.getLength(), 2);
  bool result = false;
  EXPECT_TRUE(view.asBoolean(result));
  EXPECT_TRUE(result);
  // Two bytes long, so no Boolean comparison ever matches.
  EXPECT_FALSE(view.equalsBoolean(true));
  EXPECT_FALSE(view.equalsBoolean(false));
  // The view refers to the caller's variable, so writing two bytes through it changes truth
  // itself.
  EXPECT_TRUE(view.writeInteger(0));
  EXPECT_EQ(truth, 0);
}

TEST(MemoryChunkPtr, FromLongWritesThroughToTheCallersVariable) {
  int32_t variable = 0;
  MemoryChunkPtr view;
  view.fromLong(variable);
  EXPECT_TRUE(view.writeLong(7));
  EXPECT_EQ(variable, 7);
}

TEST(MemoryChunkPtr, WriteStringLeavesTheRestAndRefusesShortViews) {
  char bytes[5] = {'1', '2', '3', '4', '5'};
  MemoryChunkPtr view(bytes, 5);
  EXPECT_TRUE(view.writeString("abc"));
  EXPECT_EQ(std::string(bytes, 5), "abc45");
  MemoryChunkPtr shortView(bytes, 2);
  // The text is never cut to fit: two bytes cannot take three characters, so nothing is written.
  EXPECT_FALSE(shortView.writeString("xyz"));
  EXPECT_EQ(std::string(bytes, 5), "abc45");
  MemoryChunkPtr emptyView(bytes, 0);
  EXPECT_TRUE(emptyView.writeString(""));
}

TEST(MemoryChunkPtr, EqualsStringComparesWholeViewCaseSensitively) {
  char bytes[4] = {'a', 'b', 'c', 'd'};
  MemoryChunkPtr view(bytes, 4);
  EXPECT_FALSE(view.equalsString("abc"));
  EXPECT_TRUE(view.equalsString("abcd"));
  EXPECT_FALSE(view.equalsString("ABCD"));
  std::string s;
  EXPECT_TRUE(view.asString(s));
  EXPECT_EQ(s, "abcd");
}

TEST(MemoryChunkPtr, StringsCarryEveryByteValue) {
  // The explicit length is needed because the text contains a zero byte, at which a plain literal
  // would end.
  std::string bytes("\0\xff\x80z", 4);
  MemoryChunkPtr view(bytes.data(), 4);
  std::string copy;
  ASSERT_TRUE(view.asString(copy));
  EXPECT_EQ(copy, bytes);
  EXPECT_TRUE(view.equalsString(bytes));
}

TEST(MemoryChunkPtr, CopyDataFromCopiesTheSmallerLengthAndAllowsOverlap) {
  char source[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  char target[4] = {};
  MemoryChunkPtr to(target, 4);
  EXPECT_EQ(to.copyDataFrom(MemoryChunkPtr(source, 10)), 4);
  EXPECT_EQ(std::string(target, 4), "0123");
  EXPECT_EQ(to.copyDataFrom(MemoryChunkPtr()), 0);
  EXPECT_EQ(std::string(target, 4), "0123");

  // Overlapping: shift right by two within the same bytes.
  MemoryChunkPtr dest(source + 2, 8);
  // Source bytes 0 to 7 go to positions 2 to 9. A simple forward copy would overwrite bytes before
  // reading them and repeat "01" throughout; the copy has to handle overlap as memmove does.
  EXPECT_EQ(dest.copyDataFrom(MemoryChunkPtr(source, 8)), 8);
  EXPECT_EQ(std::string(source, 10), "0101234567");
}

TEST(MemoryChunkPtr, NegativeLengths) {
  char bytes[4] = {};
  MemoryChunkPtr view(bytes, 4);
  // setLength ignores a negative value and keeps 4, whereas init stores -1 as given.
  view.setLength(-1);
  EXPECT_EQ(view.getLength(), 4);
  view.init(bytes, -1);
  EXPECT_EQ(view.getLength(), -1);
  std::string s;
  // Reading a string is the one access here that throws on a negative length; the others return
  // false, 0 or an empty view.
  EXPECT_THROW(view.asString(s), std::invalid_argument);
  uint8_t b = 0;
  EXPECT_FALSE(view.asByte(b));
  EXPECT_FALSE(view.writeString(""));
  EXPECT_FALSE(view.equalsString(""));
  EXPECT_EQ(view.copyDataFrom(MemoryChunkPtr(bytes, 4)), 0);
  EXPECT_TRUE(view.view().empty());
}

TEST(MemoryChunkPtr, PointerIsFullWidth) {
  static_assert(sizeof(MemoryChunkPtr().getPointer()) == sizeof(void*));
  char byte = 'q';
  MemoryChunkPtr view;
  view.init(&byte, 1);
  EXPECT_EQ(view.getPointer(), &byte);
  EXPECT_FALSE(view.isNULL());
  // Pointer and length are set independently: the view is null now but still reports length 1.
  view.setPointer(nullptr);
  EXPECT_TRUE(view.isNULL());
  EXPECT_EQ(view.getLength(), 1);
}

}  // namespace
}  // namespace varnel
