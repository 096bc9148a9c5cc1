/*
 * Checks that a message holds its own bytes: setLong lays out a number in a fixed byte order,
 * setData copies from the sender's memory, and copying a message separates the two. Results are
 * read back through the views that receivers use.
 */
#include "components/linkvane/IPCMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel {
namespace {

// Expected bytes from Python's struct.pack('<i', value).
TEST(IPCMessage, SetLongGivesFourLittleEndianBytes) {
  struct Case {
    int32_t value;
    std::string bytes;
  };
  // The explicit length 4 matters: a string built from the bare literal would end at the first
  // zero byte, leaving one byte for the value 1.
  const Case cases[] = {
      {1, std::string("\x01\x00\x00\x00", 4)},
      {0, std::string("\x00\x00\x00\x00", 4)},
      {-2, std::string("\xfe\xff\xff\xff", 4)},
      {0x01020304, std::string("\x04\x03\x02\x01", 4)},
      {-2147483647 - 1, std::string("\x00\x00\x00\x80", 4)},
  };
  for (const Case& c : cases) {
    IPCMessage message;
    message.setLong(c.value);
    EXPECT_EQ(message.bytes(), c.bytes) << c.value;
    // What a reader of a 4-byte long sees.
    int32_t read = 0;
    EXPECT_TRUE(message.getData().equalsLong(c.value));
    EXPECT_TRUE(message.getData().asLong(read));
    EXPECT_EQ(read, c.value);
  }
}

TEST(IPCMessage, SetDataTakesACopy) {
  std::string source = "event text";
  IPCMessage message;
  message.setData(MemoryChunkPtr(source.data(), static_cast<int32_t>(source.size())));
  source[0] = 'X';
  std::string read;
  EXPECT_TRUE(message.getData().asString(read));
  EXPECT_EQ(read, "event text");

  // A null view replaces the earlier text with nothing, instead of leaving it in place.
  message.setData(MemoryChunkPtr());
  EXPECT_EQ(message.getData().getLength(), 0);
  EXPECT_TRUE(message.getData().isNULL());
  // A negative length counts as no bytes, though the pointer is valid.
  message.setData(MemoryChunkPtr(source.data(), -4));
  EXPECT_EQ(message.getData().getLength(), 0);
}

TEST(IPCMessage, CopiesAreIndependent) {
  IPCMessage first;
  first.setBytes("abc");
  IPCMessage second = first;
  first.setLong(5);
  EXPECT_EQ(second.bytes(), "abc");
  EXPECT_NE(first.getData().getPointer(), second.getData().getPointer());
}

}  // namespace
}  // namespace varnel
