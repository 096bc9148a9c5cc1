/*
 * Checks typed reads and writes over a shared byte buffer by comparing raw bytes, results and the
 * read count. The fixture gives one buffer to the reader-writer and keeps a pointer to it, so a
 * test can append hand-made bytes and parse them, or write values and inspect the bytes. Writes
 * append at the end, while reads advance a separate position that fromStart rewinds. Calling
 * discardReadBytes drops what was read and sets the count back to zero.
 */
#include "flowrec/DataBufferIO.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace varnel {
namespace {

class DataBufferIOTest : public ::testing::Test {
 protected:
  DataBufferIOTest() : buffer(std::make_shared<LinearDataBuffer>()) { io.setDataBuffer(buffer); }
  std::string bytes() const { return buffer->ShowDataStr(-1, 0); }
  std::shared_ptr<LinearDataBuffer> buffer;
  DataBufferIO io;
};

TEST_F(DataBufferIOTest, LongThenStringRoundTrip) {
  ASSERT_TRUE(io.writeLong(1));
  ASSERT_TRUE(io.writeString("hi"));
  EXPECT_EQ(bytes(), std::string("\x01\x00\x00\x00\x02\x00hi", 8));
  int32_t v = 0;
  ASSERT_TRUE(io.readLong(v));
  EXPECT_EQ(v, 1);
  EXPECT_EQ(io.getReadByteCount(), 4);
  std::string s;
  ASSERT_TRUE(io.readString(s));
  EXPECT_EQ(s, "hi");
  EXPECT_EQ(io.getReadByteCount(), 8);
  EXPECT_EQ(io.getAvailableDataLen(), 0);
  io.discardReadBytes();
  EXPECT_TRUE(buffer->isEmpty());
  EXPECT_EQ(io.getReadByteCount(), 0);
}

TEST_F(DataBufferIOTest, EveryWidthIsLittleEndian) {
  ASSERT_TRUE(io.writeBoolean(true));
  ASSERT_TRUE(io.writeByte(0xAB));
  ASSERT_TRUE(io.writeInteger(-2));
  ASSERT_TRUE(io.writeDouble(41321.5));
  ASSERT_TRUE(io.writeLongString("abc"));
  // The literal is split before "abc" because a, b and c are hex digits and would be taken into
  // the \x00 escape. The length 19 is 1 + 1 + 2 + 8 for the first four values, then 4 for the long
  // string's length and 3 for its text.
  EXPECT_EQ(bytes(), std::string("\x01\xAB\xFE\xFF\x00\x00\x00\x00\x30\x2D\xE4\x40\x03\x00\x00\x00"
                                 "abc",
                                 19));
  bool b = false;
  uint8_t by = 0;
  int16_t i = 0;
  double d = 0;
  std::string s;
  EXPECT_TRUE(io.readBoolean(b) && b);
  EXPECT_TRUE(io.readByte(by));
  EXPECT_EQ(by, 0xAB);
  EXPECT_TRUE(io.readInteger(i));
  EXPECT_EQ(i, -2);
  EXPECT_TRUE(io.readDouble(d));
  EXPECT_EQ(d, 41321.5);
  EXPECT_TRUE(io.readLongString(s));
  EXPECT_EQ(s, "abc");
}

TEST_F(DataBufferIOTest, ShortReadsConsumeNothing) {
  buffer->AppendStr(
      std::string("\x05\x00"
                  "abc",
                  5));
  int16_t i = 0;
  std::string s = "keep";
  EXPECT_TRUE(io.readInteger(i));
  // Rewinding makes the two bytes just read as the integer 5 serve again, now as a string length
  // with three of its five bytes present.
  io.fromStart();
  EXPECT_FALSE(io.readString(s));
  EXPECT_EQ(io.getReadByteCount(), 0);
  EXPECT_EQ(s, "keep");
  // Two more bytes complete the text, so the same read succeeds from the same position and
  // consumes 2 + 5 = 7.
  buffer->AppendStr("de");
  EXPECT_TRUE(io.readString(s));
  EXPECT_EQ(s, "abcde");
  EXPECT_EQ(io.getReadByteCount(), 7);

  io.discardReadBytes();
  buffer->AppendStr("\x01");
  EXPECT_FALSE(io.readInteger(i));
  EXPECT_EQ(io.getReadByteCount(), 0);
  io.discardReadBytes();
  buffer->clear();
  // Starts as true so that the false left by the failed read is visible.
  bool b = true;
  EXPECT_FALSE(io.readBoolean(b));
  EXPECT_FALSE(b);  // a failed Boolean read gives false
}

TEST_F(DataBufferIOTest, NegativeLengthsAreRefused) {
  // As a signed 16-bit length, FF FF is -1.
  buffer->AppendStr(
      std::string("\xFF\xFF"
                  "ab",
                  4));
  std::string s;
  EXPECT_FALSE(io.readString(s));
  EXPECT_EQ(io.getReadByteCount(), 0);
  buffer->clear();
  buffer->AppendStr(std::string("\xFF\xFF\xFF\xFF", 4));
  MemoryChunkPtr chunk;
  // The refused chunk read and the long string read after it both meet the same length of -1.
  EXPECT_FALSE(io.readMemoryChunk(chunk));
  EXPECT_FALSE(io.readLongString(s));
}

TEST_F(DataBufferIOTest, MemoryChunkViewsTheBuffer) {
  buffer->AppendStr(std::string("\x03\x00\x00\x00xyz", 7));
  MemoryChunkPtr chunk;
  ASSERT_TRUE(io.readMemoryChunk(chunk));
  EXPECT_EQ(chunk.getLength(), 3);
  // The chunk points into the buffer itself, just past the four length bytes.
  EXPECT_EQ(chunk.getPointer(), static_cast<char*>(buffer->getDataStartPtr()) + 4);
  EXPECT_EQ(chunk.view(), "xyz");
  EXPECT_EQ(io.getReadByteCount(), 7);
  ASSERT_TRUE(io.writeMemoryChunk(chunk));  // append copies the viewed bytes
  // Seven bytes were read and seven appended, so dropping the read ones leaves just the written
  // copy.
  io.discardReadBytes();
  EXPECT_EQ(bytes(), std::string("\x03\x00\x00\x00xyz", 7));
  io.fromStart();
  // A default chunk is written as a zero length with no data, which takes the total from 7 to 11
  // bytes.
  MemoryChunkPtr empty;
  ASSERT_TRUE(io.writeMemoryChunk(empty));
  EXPECT_EQ(bytes(), std::string("\x03\x00\x00\x00xyz\x00\x00\x00\x00", 11));
}

TEST_F(DataBufferIOTest, ChunkOfTheBufferItselfSurvivesGrowth) {
  // Writing back a chunk just read: appending its length makes the buffer
  // grow first, which must not leave the chunk's bytes behind.
  buffer->init(8, 1024);
  io.setDataBuffer(buffer);
  buffer->AppendStr(std::string("\x03\x00\x00\x00xyz", 7));
  // Seven of the eight initial bytes are in use, so the four length bytes alone need eleven.
  MemoryChunkPtr chunk;
  ASSERT_TRUE(io.readMemoryChunk(chunk));
  ASSERT_TRUE(io.writeMemoryChunk(chunk));
  EXPECT_EQ(bytes(), std::string("\x03\x00\x00\x00xyz\x03\x00\x00\x00xyz", 14));
}

TEST_F(DataBufferIOTest, BooleansAndLimits) {
  ASSERT_TRUE(io.writeBoolean(static_cast<bool>(-1)));
  EXPECT_EQ(bytes(), "\x01");
  buffer->clear();
  buffer->AppendStr("\x07");
  bool b = false;
  EXPECT_TRUE(io.readBoolean(b));
  EXPECT_TRUE(b);

  // 32768 is one more than a signed 16-bit length can hold.
  EXPECT_THROW(io.writeString(std::string(32768, 'a')), std::overflow_error);
  buffer->clear();
  io.fromStart();
  buffer->AppendStr(std::string("\xFF\x7F", 2));  // 32767 + 2 passes the 16-bit form
  std::string s;
  EXPECT_THROW(io.readString(s), std::overflow_error);
  buffer->clear();
  buffer->AppendStr(std::string("\xFF\xFF\xFF\x7F", 4));
  EXPECT_THROW(io.readLongString(s), std::overflow_error);
}

TEST_F(DataBufferIOTest, FullBufferRefusesAndMayKeepALength) {
  buffer->init(16, 16);
  ASSERT_TRUE(io.writeLong(7));
  // The total is now 4 + 2 = 6. The refused string below still leaves its two length bytes, giving
  // 8, and the double then fills the buffer to 16.
  ASSERT_TRUE(io.writeString(""));             // 2 bytes
  EXPECT_FALSE(io.writeString("0123456789"));  // the length fits, the text does not
  EXPECT_EQ(buffer->getDataLen(), 8);
  EXPECT_TRUE(io.writeDouble(1.0));  // exactly full
  EXPECT_FALSE(io.writeByte(1));
  DataBufferIO none;
  int32_t v = 0;
  EXPECT_FALSE(none.writeLong(1));
  EXPECT_FALSE(none.readLong(v));
  EXPECT_EQ(none.getAvailableDataLen(), 0);
}

}  // namespace
}  // namespace varnel
