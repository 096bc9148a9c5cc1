/*
 * Checks that a name and value start empty and read back unchanged after init and after the
 * setters.
 */
#include "base/StringValue.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(StringValue, NewAndInitReadBackExactly) {
  StringValue value;
  EXPECT_EQ(value.name(), "");
  EXPECT_EQ(value.value(), "");
  // Length 3 keeps the embedded NUL; a bare literal would end at "a".
  value.init("", std::string("a\0b", 3));
  EXPECT_EQ(value.name(), "");
  EXPECT_EQ(value.value(), std::string("a\0b", 3));
  value.setName("Threshold");
  value.setValue("12");
  std::string copy = value.name();
  copy += "x";  // reads are copies
  EXPECT_EQ(value.name(), "Threshold");
  EXPECT_EQ(value.value(), "12");
}

}  // namespace
}  // namespace varnel
