/*
 * Checks the param_value converters both against bytes stored in a sample message and against
 * their own output. Integers are fixed-width strings with the low byte first, and each reader has
 * a matching writer. The sample test runs both directions on the same fields, so a mistake shared
 * by a writer and its reader still shows, which a round trip alone could not reveal.
 */
#include "components/parammessage/ParamMessage.h"
#include "components/parammessage/ParamValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

namespace varnel {
namespace {

using namespace std::string_literals;
namespace pv = param_value;

TEST(ParamValueTest, EncodingsMatchPythonStruct) {
  // The values of tests/data/sample.vpm, written there by Python's struct.
  const char* dir = std::getenv("VARNEL_TEST_DATA");
  // The fallback path is relative, so without VARNEL_TEST_DATA the result depends on the directory
  // the test is started from.
  std::ifstream in(std::string(dir ? dir : "components/parammessage/tests/data") + "/sample.vpm", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ParamMessage m;
  std::string rest;
  ASSERT_EQ(m.Parse(text, rest), ParamMessage::kParsed);
  EXPECT_EQ(m.GetField(2, ""), pv::fromByte(200));
  EXPECT_EQ(m.GetField(3, ""), pv::fromInt16(-2));
  EXPECT_EQ(m.GetField(4, ""), pv::fromInt32(-123456789));
  EXPECT_EQ(m.GetField(5, ""), pv::fromDouble(45000.25));
  EXPECT_EQ(m.GetField(6, ""), pv::fromDT({20261217, 235959999}));
  EXPECT_EQ(m.GetField(7, ""), pv::fromTD({20261217, 235959999}));
  EXPECT_EQ(pv::toByte(m.GetField(2, "")), 200);
  EXPECT_EQ(pv::toInt16(m.GetField(3, "")), -2);
  EXPECT_EQ(pv::toInt32(m.GetField(4, "")), -123456789);
  EXPECT_EQ(pv::toDouble(m.GetField(5, "")), 45000.25);
  // The outer parentheses keep the preprocessor from splitting the braced pair at its comma into
  // two macro arguments.
  EXPECT_EQ(pv::toDT(m.GetField(6, "")), (pv::PackedDateTime{20261217, 235959999}));
  EXPECT_EQ(pv::toTD(m.GetField(7, "")), (pv::PackedDateTime{20261217, 235959999}));
}

TEST(ParamValueTest, ExtremesRoundTrip) {
  for (int16_t v : {int16_t{0}, int16_t{1}, int16_t{-1}, std::numeric_limits<int16_t>::min(),
                    std::numeric_limits<int16_t>::max()}) {
    EXPECT_EQ(pv::toInt16(pv::fromInt16(v)), v);
  }
  for (int32_t v : {0, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    EXPECT_EQ(pv::toInt32(pv::fromInt32(v)), v);
  }
  // A round trip would also pass if both directions swapped the bytes, so the order is pinned
  // here: 0x0102 is stored as 02 01.
  EXPECT_EQ(pv::fromInt16(0x0102), "\x02\x01"s);
  EXPECT_EQ(pv::fromInt32(-2), "\xfe\xff\xff\xff"s);
  for (double v :
       {0.0, -0.0, 1.5, -45000.125, std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()}) {
    EXPECT_EQ(pv::toDouble(pv::fromDouble(v)), v);
  }
  // NaN compares unequal to itself, so EXPECT_EQ would fail even after a correct round trip.
  EXPECT_TRUE(std::isnan(pv::toDouble(pv::fromDouble(std::numeric_limits<double>::quiet_NaN()))));
  EXPECT_EQ(pv::toByte(pv::fromByte(0)), 0);
  EXPECT_EQ(pv::toByte(pv::fromByte(255)), 255);
}

TEST(ParamValueTest, WrongLengthsReadAsZero) {
  EXPECT_EQ(pv::toByte(""), 0);
  EXPECT_EQ(pv::toByte("ab"), 0);
  EXPECT_EQ(pv::toInt16("\x01"), 0);
  EXPECT_EQ(pv::toInt16("\x01\x02\x03"), 0);
  EXPECT_EQ(pv::toInt32("\x01\x02\x03"), 0);
  EXPECT_EQ(pv::toInt32("\x01\x02\x03\x04\x05"), 0);
  EXPECT_EQ(pv::toDouble("1234567"), 0.0);
  EXPECT_EQ(pv::toDT("1234567"), pv::PackedDateTime{});
  EXPECT_EQ(pv::toTD("123456789"), pv::PackedDateTime{});
  // DT and TD are the same two numbers in opposite order.
  const pv::PackedDateTime moment{20240229, 120000500};
  EXPECT_EQ(pv::fromDT(moment), pv::fromInt32(20240229) + pv::fromInt32(120000500));
  EXPECT_EQ(pv::fromTD(moment), pv::fromInt32(120000500) + pv::fromInt32(20240229));
  // Nothing in the eight bytes tells the two orders apart, so reading DT bytes as TD swaps the
  // numbers without an error.
  EXPECT_EQ(pv::toTD(pv::fromDT(moment)), (pv::PackedDateTime{120000500, 20240229}));
}

}  // namespace
}  // namespace varnel
