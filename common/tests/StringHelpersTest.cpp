/*
 * Fixes the edge behaviour of the hex and number parsers, which answer bad input with a value: an
 * empty string, a zero byte, 0, -1 or the caller's fallback. StrToHex and HexToStr are checked as
 * inverses over fixed and random bytes. The numeric parsers are checked against lists of accepted
 * and rejected text.
 */
#include "common/StringHelpers.h"

#include <gtest/gtest.h>

#include <random>

namespace varnel {
namespace {

TEST(StringHelpersTest, StrToHex) {
  EXPECT_EQ(StrToHex(std::string("\x00\x0A\xFF", 3)), "000AFF");
  EXPECT_EQ(StrToHex("AB"), "4142");
  EXPECT_EQ(StrToHex(""), "");
}

TEST(StringHelpersTest, HexToStr) {
  EXPECT_EQ(HexToStr("4142"), "AB");
  EXPECT_EQ(HexToStr("414"), "");
  EXPECT_EQ(HexToStr(""), "");
  // A bad pair becomes one zero byte and decoding goes on, whereas an odd length empties the whole
  // result.
  EXPECT_EQ(HexToStr("4G41"), std::string("\x00\x41", 2));
  EXPECT_EQ(HexToStr("ff"), "\xFF");
}

TEST(StringHelpersTest, HexRoundTripsEveryByteString) {
  std::mt19937 rng(3);
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(HexToStr(StrToHex(all)), all);
  for (int i = 0; i < 200; ++i) {
    std::string s(rng() % 40, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    const std::string hex = StrToHex(s);
    EXPECT_EQ(hex.size(), 2 * s.size());
    EXPECT_EQ(HexToStr(hex), s);
  }
}

TEST(StringHelpersTest, HexToLongAndDigits) {
  EXPECT_EQ(HexToLong("1A"), 26);
  // Invalid text and a real zero both give 0, so the result alone cannot tell them apart.
  EXPECT_EQ(HexToLong("1Z"), 0);
  EXPECT_EQ(HexToLong(""), 0);
  EXPECT_EQ(HexToLong("7FFFFFFF"), INT32_MAX);
  // One above INT32_MAX gives 0 and does not wrap to a negative number.
  EXPECT_EQ(HexToLong("80000000"), 0);
  // The limit is on the value, not on the number of digits.
  EXPECT_EQ(HexToLong("000000000001"), 1);
  EXPECT_EQ(HexDigitValue("f"), 15);
  EXPECT_EQ(HexDigitValue("A"), 10);
  EXPECT_EQ(HexDigitValue("9"), 9);
  EXPECT_EQ(HexDigitValue("FF"), -1);
  EXPECT_EQ(HexDigitValue(""), -1);
  EXPECT_EQ(HexDigitValue("g"), -1);
}

TEST(StringHelpersTest, StrToLongInRange) {
  struct Case {
    const char* text;
    int32_t min, max, fallback, expected;
  };
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, while 2.51 gives 3. So
  // 2147483647.5 would round to 2147483648, which no longer fits, and the fallback is returned.
  const Case cases[] = {
      {"8765", 1, 65535, 8765, 8765},
      {"0", 1, 65535, 8765, 8765},
      {"65536", 1, 65535, 8765, 8765},
      {"abc", 1, 65535, 8765, 8765},
      {"", 1, 65535, 8765, 8765},
      {"   ", 1, 65535, 8765, 8765},
      {"  12  ", 1, 65535, 8765, 12},
      {"\t12", 1, 65535, 8765, 12},
      {"1 2", 1, 65535, 8765, 8765},
      {"12abc", 1, 65535, 8765, 8765},
      {"-5", -9999, 9999, 0, -5},
      {"+5", -9999, 9999, 0, 5},
      {"-", -9999, 9999, 7, 7},
      {"2.5", -9999, 9999, 0, 2},
      {"3.5", -9999, 9999, 0, 4},
      {"2.51", -9999, 9999, 0, 3},
      {"2.4999", -9999, 9999, 0, 2},
      {"-2.5", -9999, 9999, 0, -2},
      {"-3.5", -9999, 9999, 0, -4},
      {"0.5", -9999, 9999, 9, 0},
      {"5.", -9999, 9999, 9, 5},
      {".", -9999, 9999, 9, 9},
      {"2147483647", INT32_MIN, INT32_MAX, 1, INT32_MAX},
      {"-2147483648", INT32_MIN, INT32_MAX, 1, INT32_MIN},
      {"2147483648", INT32_MIN, INT32_MAX, 1, 1},
      {"2147483647.5", INT32_MIN, INT32_MAX, 1, 1},
      {"99999999999999999999999", INT32_MIN, INT32_MAX, 1, 1},
      {"1e3", 0, 10000, 1, 1},
      {"0x10", 0, 10000, 1, 1},
      {"7", 10, 20, -1, -1},  // the fallback need not lie in the range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    EXPECT_EQ(StrToLongInRange(c.text, c.min, c.max, c.fallback), c.expected);
  }
}

}  // namespace
}  // namespace varnel
