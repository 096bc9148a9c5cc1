/*
 * Reads and writes typed values on a shared LinearDataBuffer. Fixed-size reads go through
 * readFixed and length-prefixed ones through readPrefixed; both check that enough bytes are there
 * before m_readCount moves. Writes end in append and do not touch the read count. Until
 * setDataBuffer has supplied a buffer, reads and writes answer false.
 */
#include "flowrec/DataBufferIO.h"

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace varnel {

namespace {

constexpr int32_t kMaxShortString = 32767;
// Values are copied in their machine form, which is the stored form here.
static_assert(std::endian::native == std::endian::little);

// Adds in 64 bits, so a sum beyond the 32-bit range is caught and thrown instead of wrapping into
// a negative count.
int32_t checkedSum(int64_t a, int64_t b) {
  const int64_t s = a + b;
  if (s > std::numeric_limits<int32_t>::max() || s < std::numeric_limits<int32_t>::min())
    throw std::overflow_error("DataBufferIO: count out of range");
  return static_cast<int32_t>(s);
}

}  // namespace

int32_t DataBufferIO::getAvailableDataLen() const {
  if (!m_buffer) return 0;
  // The buffer is shared, so another holder may shorten it below the read count; the difference is
  // then negative and counts as nothing to read.
  const int64_t n = static_cast<int64_t>(m_buffer->getDataLen()) - m_readCount;
  return n < 0 ? 0 : static_cast<int32_t>(n);
}

void DataBufferIO::discardReadBytes() {
  if (!m_buffer) return;
  m_buffer->DiscardBytes(m_readCount);
  // The count is measured from the start of the buffer, so it must return to zero together with
  // the discard, or the next read would skip unread bytes.
  m_readCount = 0;
}

void DataBufferIO::setDataBuffer(std::shared_ptr<LinearDataBuffer> dataBuffer) {
  m_buffer = std::move(dataBuffer);
  m_readCount = 0;
}

// Needs a buffer. The read methods check getAvailableDataLen first, which is 0 without one. The
// pointer is worked out afresh on each call because the bytes may move when the buffer changes.
const unsigned char* DataBufferIO::readPtr() const {
  return static_cast<const unsigned char*>(m_buffer->getDataStartPtr()) + m_readCount;
}

template <typename T>
bool DataBufferIO::readFixed(T& result) {
  if (getAvailableDataLen() < static_cast<int32_t>(sizeof(T))) return false;
  // Values are packed without padding and may start at any address, so they are copied bytewise
  // rather than read through a typed pointer.
  std::memcpy(&result, readPtr(), sizeof(T));
  m_readCount = checkedSum(m_readCount, sizeof(T));
  return true;
}

bool DataBufferIO::append(const void* data, int32_t length) {
  if (!m_buffer) return false;
  const int16_t code = m_buffer->Append(data, length);
  return code == LinearDataBuffer::kAppended || code == LinearDataBuffer::kAppendedAfterGrowth;
}

template <typename T>
bool DataBufferIO::writeFixed(const T& value) {
  return append(&value, sizeof(T));
}

// Goes through a byte because a stored value other than 0 or 1 must not be copied straight into a
// bool; any nonzero byte reads as true. Unlike the other fixed-size reads, a failed one still sets
// the result, to false.
bool DataBufferIO::readBoolean(bool& result) {
  uint8_t b = 0;
  if (!readFixed(b)) {
    result = false;
    return false;
  }
  result = b != 0;
  return true;
}

bool DataBufferIO::writeBoolean(bool value) { return writeFixed<uint8_t>(value ? 1 : 0); }
bool DataBufferIO::readByte(uint8_t& result) { return readFixed(result); }
bool DataBufferIO::writeByte(uint8_t value) { return writeFixed(value); }
bool DataBufferIO::readInteger(int16_t& result) { return readFixed(result); }
bool DataBufferIO::writeInteger(int16_t value) { return writeFixed(value); }
bool DataBufferIO::readLong(int32_t& result) { return readFixed(result); }
bool DataBufferIO::writeLong(int32_t value) { return writeFixed(value); }
bool DataBufferIO::readDouble(double& result) { return readFixed(result); }
bool DataBufferIO::writeDouble(double value) { return writeFixed(value); }

// Looks at the length without consuming it and moves past the header only when the whole record is
// there. With a 4-byte header and a length of 10, 13 available bytes answer false and leave the
// count alone; 14 move it by 4, and the caller then advances over the 10.
bool DataBufferIO::readPrefixed(int headerWidth, int32_t& length) {
  const int32_t available = getAvailableDataLen();
  if (available < headerWidth) return false;
  int32_t n = 0;
  if (headerWidth == 2) {
    int16_t s = 0;
    std::memcpy(&s, readPtr(), 2);
    n = s;
  } else {
    std::memcpy(&n, readPtr(), 4);
  }
  if (n < 0) return false;
  // A 4-byte length close to the 32-bit maximum would overflow once the header is added;
  // checkedSum throws in that case.
  const int32_t total = checkedSum(headerWidth, n);
  if (headerWidth == 2 && total > kMaxShortString) throw std::overflow_error("DataBufferIO: string record too long");
  if (available < total) return false;
  m_readCount = checkedSum(m_readCount, headerWidth);
  length = n;
  return true;
}

bool DataBufferIO::readText(int headerWidth, std::string& result) {
  int32_t n = 0;
  if (!readPrefixed(headerWidth, n)) return false;
  if (n > 0) {
    result.assign(reinterpret_cast<const char*>(readPtr()), static_cast<size_t>(n));
    m_readCount = checkedSum(m_readCount, n);
  }
  return true;
}

bool DataBufferIO::readString(std::string& result) { return readText(2, result); }
bool DataBufferIO::readLongString(std::string& result) { return readText(4, result); }

bool DataBufferIO::readMemoryChunk(MemoryChunkPtr& result) {
  int32_t n = 0;
  if (!readPrefixed(4, n)) return false;
  result.setLength(n);
  // An empty chunk sets only the length and leaves the pointer as it was, so callers must look at
  // the length first.
  if (n > 0) {
    result.setPointer(const_cast<unsigned char*>(readPtr()));
    m_readCount = checkedSum(m_readCount, n);
  }
  return true;
}

bool DataBufferIO::writeString(const std::string& value) {
  // Must come before the narrowing cast: 32768 would turn into -32768, a length that readPrefixed
  // refuses.
  if (value.size() > static_cast<size_t>(kMaxShortString)) throw std::overflow_error("DataBufferIO: string too long");
  const auto n = static_cast<int16_t>(value.size());
  if (!writeFixed(n)) return false;
  if (n == 0) return true;
  return append(value.data(), n);
}

bool DataBufferIO::writeLongString(const std::string& value) {
  if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw std::overflow_error("DataBufferIO: string too long");
  const auto n = static_cast<int32_t>(value.size());
  if (!writeFixed(n)) return false;
  // An empty text is stored as its length alone, four zero bytes.
  if (n == 0) return true;
  return append(value.data(), n);
}

bool DataBufferIO::writeMemoryChunk(const MemoryChunkPtr& value) {
  const int32_t n = value.getLength() < 0 ? 0 : value.getLength();
  // A chunk read from this very buffer would be left behind when appending
  // its length moves the bytes: find it again by its place among them.
  const auto* p = static_cast<const unsigned char*>(value.getPointer());
  int64_t inside = -1;
  if (m_buffer && n > 0 && p != nullptr) {
    const auto* start = static_cast<const unsigned char*>(m_buffer->getDataStartPtr());
    // The chunk may point into unrelated memory, where the built-in < gives no dependable order;
    // std::less does.
    const std::less<const unsigned char*> before;
    // The whole chunk has to lie within the held bytes. In a buffer of 20, a chunk of 10 at offset
    // 4 ends at 14, so inside becomes 4; a chunk from elsewhere keeps -1 and its own pointer.
    if (!before(p, start) && !before(start + m_buffer->getDataLen(), p + n)) inside = p - start;
  }
  if (!writeFixed(n)) return false;
  if (n == 0) return true;
  // Has to follow the write of the length, since only then is the start of the bytes the current
  // one.
  if (inside >= 0) p = static_cast<const unsigned char*>(m_buffer->getDataStartPtr()) + inside;
  return append(p, n);
}

}  // namespace varnel
