#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/LinearDataBuffer.h"
#include "base/MemoryChunkPtr.h"

namespace varnel {

// Typed values at the two ends of a LinearDataBuffer: writes append at the
// back, reads walk forward from the front with a read count, and the bytes
// read go only when discardReadBytes says so. Little-endian, no padding:
// Boolean 1 byte, Byte 1, Integer 2, Long 4, Double 8, String = 16-bit
// length + text, LongString and MemoryChunk = 32-bit length + bytes.
//
// A read answers true only for a whole value and otherwise consumes nothing,
// so a record that is still arriving is read again later in full.
class DataBufferIO {
 public:
  void fromStart() { m_readCount = 0; }
  int32_t getAvailableDataLen() const;
  int32_t getReadByteCount() const { return m_readCount; }
  void discardReadBytes();
  // The buffer stays shared with the caller.
  void setDataBuffer(std::shared_ptr<LinearDataBuffer> dataBuffer);

  bool readBoolean(bool& result);
  bool writeBoolean(bool value);
  bool readByte(uint8_t& result);
  bool writeByte(uint8_t value);
  bool readInteger(int16_t& result);
  bool writeInteger(int16_t value);
  bool readLong(int32_t& result);
  bool writeLong(int32_t value);
  bool readDouble(double& result);
  bool writeDouble(double value);
  // Texts of more than 32767 bytes, written or read, throw std::overflow_error.
  bool readString(std::string& result);
  bool writeString(const std::string& value);
  bool readLongString(std::string& result);
  bool writeLongString(const std::string& value);
  // The chunk views the bytes inside the buffer (no copy), valid until the
  // buffer next changes.
  bool readMemoryChunk(MemoryChunkPtr& result);
  bool writeMemoryChunk(const MemoryChunkPtr& value);

 private:
  const unsigned char* readPtr() const;
  template <typename T>
  bool readFixed(T& result);
  template <typename T>
  bool writeFixed(const T& value);
  // Length-prefixed record: answers the text's offset and length.
  bool readPrefixed(int headerWidth, int32_t& length);
  // A text after its length; an empty one leaves result as it was.
  bool readText(int headerWidth, std::string& result);
  bool append(const void* data, int32_t length);

  std::shared_ptr<LinearDataBuffer> m_buffer;
  int32_t m_readCount = 0;
};

}  // namespace varnel
