/*
 * Reads and writes values through an address and a length that the view does not own. The typed
 * members go through read and write, which check length and address before copying; strings and
 * bulk copies make their own checks. The equals members demand the exact width, while the typed
 * reads and writes accept a longer view and use its first bytes.
 */
#include "base/MemoryChunkPtr.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace varnel {

static_assert(std::endian::native == std::endian::little, "typed views read and write little-endian values");

template <typename T>
bool MemoryChunkPtr::read(T& result) const {
  // The cast keeps the comparison signed, so a negative length is refused; against an unsigned
  // size, -1 would count as huge.
  if (length_ < static_cast<int32_t>(sizeof(T)) || pointer_ == nullptr) return false;
  // memcpy works for an address that is not aligned for T, where a cast pointer might not.
  std::memcpy(&result, pointer_, sizeof(T));
  return true;
}

template <typename T>
bool MemoryChunkPtr::write(const T& value) const {
  if (length_ < static_cast<int32_t>(sizeof(T)) || pointer_ == nullptr) return false;
  std::memcpy(pointer_, &value, sizeof(T));
  return true;
}

void MemoryChunkPtr::setLength(int32_t value) {
  if (value >= 0) length_ = value;
}

void MemoryChunkPtr::init(void* pointer, int32_t length) {
  pointer_ = pointer;
  length_ = length;
}

bool MemoryChunkPtr::equalsBoolean(bool compareValue) const {
  bool value = false;
  // Any non-zero byte counts as true, so a single byte of 5 equals true.
  return length_ == 1 && asBoolean(value) && value == compareValue;
}

bool MemoryChunkPtr::equalsByte(uint8_t compareValue) const {
  uint8_t value = 0;
  return length_ == 1 && read(value) && value == compareValue;
}

bool MemoryChunkPtr::equalsInteger(int16_t compareValue) const {
  int16_t value = 0;
  return length_ == 2 && read(value) && value == compareValue;
}

bool MemoryChunkPtr::equalsLong(int32_t compareValue) const {
  int32_t value = 0;
  return length_ == 4 && read(value) && value == compareValue;
}

bool MemoryChunkPtr::equalsDouble(double compareValue) const {
  double value = 0;
  // The comparison is exact, without a tolerance: a NaN equals nothing, and 0.0 equals -0.0.
  return length_ == 8 && read(value) && value == compareValue;
}

bool MemoryChunkPtr::equalsString(std::string_view compareValue) const {
  if (length_ < 0 || static_cast<size_t>(length_) != compareValue.size()) return false;
  // A null address with length 3 passes the length test for "abc", but view() is then empty and
  // the answer is false.
  return view() == compareValue;
}

void MemoryChunkPtr::fromBoolean(int16_t& value) {
  pointer_ = &value;
  length_ = sizeof value;
}

void MemoryChunkPtr::fromLong(int32_t& value) {
  pointer_ = &value;
  length_ = sizeof value;
}

bool MemoryChunkPtr::asBoolean(bool& result) const {
  uint8_t first = 0;
  if (!read(first)) {
    result = false;
    return false;
  }
  result = first != 0;
  return true;
}

bool MemoryChunkPtr::asByte(uint8_t& result) const { return read(result); }
bool MemoryChunkPtr::asInteger(int16_t& result) const { return read(result); }
bool MemoryChunkPtr::asLong(int32_t& result) const { return read(result); }
bool MemoryChunkPtr::asDouble(double& result) const { return read(result); }

bool MemoryChunkPtr::asString(std::string& result) const {
  // The throw comes before result is touched. A null address or a length of 0 is no error: result
  // becomes empty and the answer is true.
  if (length_ < 0) throw std::invalid_argument("MemoryChunkPtr::asString: negative length");
  result.assign(view());
  return true;
}

bool MemoryChunkPtr::writeByte(uint8_t value) const { return write(value); }
bool MemoryChunkPtr::writeInteger(int16_t value) const { return write(value); }
bool MemoryChunkPtr::writeLong(int32_t value) const { return write(value); }
bool MemoryChunkPtr::writeDouble(double value) const { return write(value); }

bool MemoryChunkPtr::writeString(std::string_view value) const {
  if (length_ < 0 || static_cast<size_t>(length_) < value.size()) return false;
  // An empty value succeeds even on a null address, since there is nothing to copy.
  if (!value.empty()) {
    if (pointer_ == nullptr) return false;
    std::memcpy(pointer_, value.data(), value.size());
  }
  return true;
}

int32_t MemoryChunkPtr::copyDataFrom(const MemoryChunkPtr& ptr) const {
  // The shorter view decides: 10 bytes copied into a view of 4 give n = 4, and the rest is left
  // out without an error.
  const int32_t n = std::min(ptr.length_, length_);
  // A negative length copies nothing, like one too short; a null address
  // with a length is refused rather than dereferenced.
  if (n <= 0 || pointer_ == nullptr || ptr.pointer_ == nullptr) return 0;
  std::memmove(pointer_, ptr.pointer_, static_cast<size_t>(n));
  return n;
}

std::string_view MemoryChunkPtr::view() const {
  // The length must be tested before the cast, which would turn a negative one into a huge size.
  if (pointer_ == nullptr || length_ <= 0) return {};
  return {static_cast<const char*>(pointer_), static_cast<size_t>(length_)};
}

}  // namespace varnel
