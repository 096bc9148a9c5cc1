#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/MemoryChunkPtr.h"

namespace varnel {

// A growable byte queue kept in one contiguous block: bytes go in at the back
// and are taken from the front, and the live bytes always lie in one piece so
// their address and length can be handed out as a view. Taking bytes from the
// front only moves an offset; bytes move only when an append needs room.
class LinearDataBuffer {
 public:
  // Result codes of the appends.
  static constexpr int16_t kNotAppended = 0;
  static constexpr int16_t kAppended = 1;
  static constexpr int16_t kAppendedAfterGrowth = 2;  // earlier views are stale

  static constexpr int32_t kDefaultCapacity = 1024;
  static constexpr int32_t kDefaultMaximum = 1048576;

  LinearDataBuffer();  // init(kDefaultCapacity, kDefaultMaximum)

  // Address of the first live byte (of the storage when empty).
  const void* getDataStartPtr() const;
  void* getDataStartPtr();
  // A view of the live bytes, (0, 0) when empty. Valid until the next append,
  // init or ResizeBuffer; names the right bytes until the content changes.
  MemoryChunkPtr getMemoryChunkPtr();
  // New zero-filled storage of min(BufferSize, MaxBufferSize) bytes; empty.
  // Sizes below 0 count as 0.
  void init(int32_t BufferSize, int32_t MaxBufferSize);
  // Empties the buffer and keeps the storage.
  void clear();
  bool isEmpty() const { return dataLen_ == 0; }
  int32_t getDataLen() const { return dataLen_; }
  int32_t getBufferSize() const { return capacity_; }
  int32_t getMaxBufferSize() const { return maximum_; }
  // Replaces the storage by one of NewBufferSize bytes, kept between the data
  // length and the maximum; nothing happens when that is the current size.
  void ResizeBuffer(int32_t NewBufferSize);
  // Zero-based offset of the first occurrence of Search in the live bytes,
  // -1 when absent (0 for an empty Search).
  int32_t SearchStr(std::string_view Search) const;
  // Peeks at byteCount bytes (-1: all) from OffSet bytes after the first.
  std::string ShowDataStr(int32_t byteCount, int32_t OffSet) const;
  // Drops up to byteCount bytes from the front; below 1 drops nothing.
  void DiscardBytes(int32_t byteCount);
  // Takes up to byteCount bytes (-1: all) from the front.
  std::string PopDataStr(int32_t byteCount);

  int16_t Append(const void* DataPtr, int32_t dataLen);
  int16_t AppendMemoryChunk(const MemoryChunkPtr& ptr);
  int16_t AppendStr(std::string_view data);

  // Replaces the content by bytes, taking over their storage without a copy.
  // Refused (false, unchanged) when they exceed the maximum.
  bool assign(std::string&& bytes);
  // The same for the bytes storage[start, start + length), keeping the
  // storage whole. Refused (false, unchanged) when the storage exceeds the
  // maximum or the range lies outside it.
  bool assign(std::string&& storage, int32_t start, int32_t length);
  // The live bytes, valid until the content changes.
  std::string_view view() const;
  // Hands the storage over (its size is the capacity) and leaves the buffer
  // empty, with no storage.
  std::string releaseStorage();

 private:
  int16_t ReserveSpace(int64_t n);
  void CompactBuffer();
  void replaceStorage(int64_t newSize);

  int32_t capacity_ = 0;
  int32_t maximum_ = 0;
  int32_t dataLen_ = 0;
  int32_t start_ = 0;
  std::string storage_;  // capacity_ bytes
};

}  // namespace varnel
