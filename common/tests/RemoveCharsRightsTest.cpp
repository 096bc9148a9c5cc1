/*
 * Pins down two small helpers: removal of a set of bytes from a string, and a bit test that is
 * true when two masks share a set bit.
 */
#include "common/RemoveChars.h"
#include "common/Rights.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(RemoveCharsTest, RemovesEveryOccurrenceByExactByte) {
  EXPECT_EQ(RemoveChars("a.b/c", "./"), "abc");
  EXPECT_EQ(RemoveChars("a.b/c", ""), "a.b/c");
  EXPECT_EQ(RemoveChars("Cam.1\\x:y?*z", "./\\:?*"), "Cam1xyz");
  EXPECT_EQ(RemoveChars("aAaA", "a"), "AA");
  // The explicit lengths keep the embedded zero byte, where a plain literal would end.
  EXPECT_EQ(RemoveChars(std::string("a\0b\xFF", 4), std::string("\0\xFF", 2)), "ab");
}

TEST(HasFlagTest, AnyCommonBit) {
  EXPECT_TRUE(HasFlag(32, 4095));
  EXPECT_FALSE(HasFlag(4, 3));
  EXPECT_FALSE(HasFlag(0, 0));
  EXPECT_TRUE(HasFlag(INT32_MIN, INT32_MIN));
  EXPECT_TRUE(HasFlag(-1, kRightSettings));
  EXPECT_FALSE(HasFlag(kRightArchive | kRightCleanup, kRightPlayback));
}

}  // namespace
}  // namespace varnel
