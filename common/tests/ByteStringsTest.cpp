/*
 * Checks the byte packing helpers against byte lists written by hand, by round trips, and at the
 * ends of the data. The pack functions return strings of a fixed width that the unpack functions
 * take back. The readers instead walk through a longer string by a position that counts from 1 and
 * moves past what was read. Packed strings add a 16-bit length before their bytes, which gives
 * them a limit of their own.
 */
#include "common/ByteStrings.h"

#include "common/tests/TestBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace varnel {
namespace {

using test::bytes;

TEST(ByteStringsTest, PackingIsLittleEndian) {
  EXPECT_EQ(LongToChars(1), bytes({1, 0, 0, 0}));
  EXPECT_EQ(LongToChars(-1), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(LongToChars(INT32_MIN), bytes({0, 0, 0, 0x80}));
  // 258 is 1 * 256 + 2, so the low byte 2 comes first.
  EXPECT_EQ(IntegerToChars(258), bytes({2, 1}));
  EXPECT_EQ(IntegerToChars(-2), bytes({0xFE, 0xFF}));
  EXPECT_EQ(DoubleToChars(1.0), bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
}

TEST(ByteStringsTest, UnpackingRoundTripsEveryForm) {
  // The fixed seed repeats the same values on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const auto l = static_cast<int32_t>(rng());
    const auto s = static_cast<int16_t>(rng());
    // A 32-bit integer scaled by a power of two from -100 to 99 fits a double exactly. The result
    // is finite and never NaN, which would compare unequal to itself.
    const double d = std::ldexp(static_cast<double>(rng()) - 2147483648.0, static_cast<int>(rng() % 200) - 100);
    EXPECT_EQ(CharsToLong(LongToChars(l)), l);
    EXPECT_EQ(CharsToInteger(IntegerToChars(s)), s);
    EXPECT_EQ(CharsToDouble(DoubleToChars(d)), d);
  }
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(CharsToDouble(DoubleToChars(-inf)), -inf);
  // -0.0 == 0.0 holds, so a plain comparison would not notice a lost sign bit.
  EXPECT_TRUE(std::signbit(CharsToDouble(DoubleToChars(-0.0))));
}

TEST(ByteStringsTest, WrongWidthUnpacksAsZero) {
  EXPECT_EQ(CharsToLong(bytes({1, 0, 0})), 0);
  EXPECT_EQ(CharsToLong(bytes({1, 0, 0, 0, 0})), 0);
  EXPECT_EQ(CharsToInteger(bytes({1})), 0);
  EXPECT_EQ(CharsToInteger(bytes({1, 0, 0})), 0);
  EXPECT_EQ(CharsToDouble(""), 0.0);
  EXPECT_EQ(CharsToDouble(DoubleToChars(2.0) + "x"), 0.0);
}

TEST(ByteStringsTest, ReadersRespectTheEndOfTheData) {
  const test::ExactBytes exact(bytes({1, 2, 3, 4, 5}));
  const std::string_view data = exact.view();
  struct Case {
    const char* reader;
    int32_t pos;
    bool ok;
  };
  // With five bytes of data a read of width w fits at positions 1 to 6 - w: a byte up to 5, an int
  // up to 4, a long up to 2. Near INT32_MAX, position plus width does not fit in 32 bits, and the
  // read must still be refused.
  const Case cases[] = {
      {"byte", 5, true},          {"byte", 6, false},
      {"byte", 0, false},         {"byte", -1, false},
      {"int", 4, true},           {"int", 5, false},
      {"int", 0, false},          {"int", -3, false},
      {"long", 2, true},          {"long", 3, false},
      {"long", 0, false},         {"long", INT32_MIN, false},
      {"byte", INT32_MAX, false}, {"long", INT32_MAX - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reader) + " at " + std::to_string(c.pos));
    int32_t pos = c.pos;
    bool ok = false;
    int width = 0;
    if (std::string_view(c.reader) == "byte") {
      // The data bytes 1 to 5 cannot give 77, so finding it after a failed read shows that the
      // output was left alone.
      uint8_t v = 77;
      ok = ReadByteAt(data, pos, v);
      width = 1;
      if (!ok) {
        EXPECT_EQ(v, 77);
      }
    } else if (std::string_view(c.reader) == "int") {
      int16_t v = 77;
      ok = ReadIntegerAt(data, pos, v);
      width = 2;
      if (!ok) {
        EXPECT_EQ(v, 77);
      }
    } else {
      int32_t v = 77;
      ok = ReadLongAt(data, pos, v);
      width = 4;
      if (!ok) {
        EXPECT_EQ(v, 77);
      }
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(pos, ok ? c.pos + width : c.pos);
  }
}

TEST(ByteStringsTest, ReadersGiveTheValues) {
  const std::string data = bytes({0xFF, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF});
  int32_t pos = 1;
  uint8_t b = 0;
  int16_t i = 0;
  int32_t l = 0;
  ASSERT_TRUE(ReadByteAt(data, pos, b));
  EXPECT_EQ(b, 255);
  ASSERT_TRUE(ReadIntegerAt(data, pos, i));
  EXPECT_EQ(i, 258);
  ASSERT_TRUE(ReadLongAt(data, pos, l));
  EXPECT_EQ(l, -2);
  // 1 + 1 + 2 + 4 = 8, one past the seven bytes of data.
  EXPECT_EQ(pos, 8);
}

TEST(ByteStringsTest, PackedStrings) {
  std::string text;
  // Empty text at the very end of the data.
  {
    const std::string data = bytes({9, 0, 0});
    int32_t pos = 2;
    text = "old";
    ASSERT_TRUE(ReadStringAt(data, pos, text));
    EXPECT_EQ(text, "");
    // The length at positions 2 and 3 is consumed, which leaves the position one past the end; an
    // empty text needs no byte there.
    EXPECT_EQ(pos, 4);
  }
  // Length 5 with only 4 bytes behind it: fails, position after the length.
  {
    const std::string data = bytes({5, 0}) + "abcd";
    int32_t pos = 1;
    text = "old";
    EXPECT_FALSE(ReadStringAt(data, pos, text));
    // Unlike the number readers, a failed string read can move the position: the length was read,
    // only the text was not.
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(text, "old");
  }
  // Negative length.
  {
    const std::string data = bytes({0xFF, 0xFF}) + "abcd";
    int32_t pos = 1;
    EXPECT_FALSE(ReadStringAt(data, pos, text));
  }
  // Bytes 0 and FF survive.
  {
    const std::string payload = bytes({0, 0xFF, 'a', 0});
    std::string data;
    ASSERT_TRUE(AppendPackedString(data, payload));
    ASSERT_TRUE(AppendPackedString(data, ""));
    int32_t pos = 1;
    ASSERT_TRUE(ReadStringAt(data, pos, text));
    EXPECT_EQ(text, payload);
    ASSERT_TRUE(ReadStringAt(data, pos, text));
    EXPECT_EQ(text, "");
    // Two lengths of 2 bytes and 4 payload bytes make 8, so the position ends at 9.
    EXPECT_EQ(pos, static_cast<int32_t>(data.size()) + 1);
  }
  // Position 0 and a length that cannot be read.
  {
    int32_t pos = 0;
    EXPECT_FALSE(ReadStringAt(bytes({0, 0}), pos, text));
    EXPECT_EQ(pos, 0);
    pos = 1;
    EXPECT_FALSE(ReadStringAt(bytes({0}), pos, text));
    // One byte cannot hold the length, so here the position does not move at all.
    EXPECT_EQ(pos, 1);
  }
}

TEST(ByteStringsTest, PackingRefusesTextsTooLongForTheForm) {
  std::string out = "x";
  const std::string longest(kMaxPackedStringLength, 'a');
  ASSERT_TRUE(AppendPackedString(out, longest));
  EXPECT_EQ(out.size(), 1 + 2 + longest.size());
  // Position 2 skips the "x" that was in the string before the append.
  int32_t pos = 2;
  std::string back;
  ASSERT_TRUE(ReadStringAt(out, pos, back));
  EXPECT_EQ(back, longest);

  std::string refused = "x";
  EXPECT_FALSE(AppendPackedString(refused, std::string(kMaxPackedStringLength + 1, 'a')));
  // A refused append must not leave a length or part of the text behind, or the bytes that follow
  // would be misread.
  EXPECT_EQ(refused, "x");
}

}  // namespace
}  // namespace varnel
