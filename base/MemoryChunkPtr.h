#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel {

// A view of raw memory: an address and a length in bytes. It owns nothing;
// whoever made it guarantees that the memory stays there and stays that long.
// Typed reads and writes use the first bytes of the view in the machine's
// (little-endian) byte order.
//
// Views are handed between components instead of copies of the bytes, so a
// view obtained from a const object is still writable: writing through one is
// the caller's decision, as with a raw pointer.
class MemoryChunkPtr {
 public:
  MemoryChunkPtr() = default;
  MemoryChunkPtr(void* pointer, int32_t length) : pointer_(pointer), length_(length) {}

  int32_t getLength() const { return length_; }
  // A negative length is ignored.
  void setLength(int32_t value);
  void* getPointer() const { return pointer_; }
  void setPointer(void* value) { pointer_ = value; }
  // Stores both as given, a negative length included.
  void init(void* pointer, int32_t length);
  bool isNULL() const { return pointer_ == nullptr; }
  bool isEmpty() const { return length_ == 0; }

  // Each answers false unless the length is exactly the width of the value.
  bool equalsBoolean(bool compareValue) const;
  bool equalsByte(uint8_t compareValue) const;
  bool equalsInteger(int16_t compareValue) const;
  bool equalsLong(int32_t compareValue) const;
  bool equalsDouble(double compareValue) const;
  bool equalsString(std::string_view compareValue) const;

  // The view names the caller's variable, which must outlive the view.
  void fromBoolean(int16_t& value);
  void fromLong(int32_t& value);

  // Each answers false and leaves result alone when the view is too short
  // (asBoolean sets result to false then).
  bool asBoolean(bool& result) const;
  bool asByte(uint8_t& result) const;
  bool asInteger(int16_t& result) const;
  bool asLong(int32_t& result) const;
  bool asDouble(double& result) const;
  // Throws std::invalid_argument for a negative length.
  bool asString(std::string& result) const;

  // Each answers false and writes nothing when the view is too short.
  bool writeByte(uint8_t value) const;
  bool writeInteger(int16_t value) const;
  bool writeLong(int32_t value) const;
  bool writeDouble(double value) const;
  // Writes the bytes without a terminator; bytes past them stay as they were.
  bool writeString(std::string_view value) const;

  // Copies min(own length, ptr's length) bytes from ptr; the two may overlap.
  // Answers the number of bytes copied.
  int32_t copyDataFrom(const MemoryChunkPtr& ptr) const;

  // The viewed bytes; empty for a null view or a length below 1.
  std::string_view view() const;

 private:
  template <typename T>
  bool read(T& result) const;
  template <typename T>
  bool write(const T& value) const;

  void* pointer_ = nullptr;
  int32_t length_ = 0;
};

}  // namespace varnel
