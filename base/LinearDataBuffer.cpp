/*
 * Keeps a byte queue as a window, start_ and dataLen_, inside one string whose size is capacity_.
 * Taking bytes from the front slides the window. The appends meet in Append, which asks
 * ReserveSpace for room behind the window and then copies; making room may move the live bytes to
 * the front or replace the storage. An empty window has start_ at 0, and ReserveSpace relies on
 * that.
 */
#include "base/LinearDataBuffer.h"

#include "components/quorvel/Quorvel.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace varnel {
namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Adds in 64 bits, where two 32-bit counts cannot overflow, and tests the range afterwards.
int64_t checkedSum(int64_t a, int64_t b) {
  const int64_t sum = a + b;
  if (sum > kInt32Max || sum < std::numeric_limits<int32_t>::min()) {
    throw std::overflow_error("LinearDataBuffer: count beyond 32 bits");
  }
  return sum;
}

}  // namespace

LinearDataBuffer::LinearDataBuffer() { init(kDefaultCapacity, kDefaultMaximum); }

const void* LinearDataBuffer::getDataStartPtr() const { return storage_.data() + start_; }

void* LinearDataBuffer::getDataStartPtr() { return storage_.data() + start_; }

MemoryChunkPtr LinearDataBuffer::getMemoryChunkPtr() {
  if (dataLen_ == 0) return {};
  return {storage_.data() + start_, dataLen_};
}

void LinearDataBuffer::init(int32_t BufferSize, int32_t MaxBufferSize) {
  maximum_ = std::max(MaxBufferSize, 0);
  // clamp needs its lower bound not above its upper one, so maximum_ is raised to 0 first. Sizes
  // (4096, 1000) give a capacity of 1000.
  capacity_ = std::clamp(BufferSize, 0, maximum_);
  std::string fresh(static_cast<size_t>(capacity_), '\0');
  storage_.swap(fresh);
  dataLen_ = 0;
  start_ = 0;
}

void LinearDataBuffer::clear() {
  dataLen_ = 0;
  start_ = 0;
}

void LinearDataBuffer::ResizeBuffer(int32_t NewBufferSize) { replaceStorage(NewBufferSize); }

void LinearDataBuffer::replaceStorage(int64_t newSize) {
  // The maximum caps the request, then the data length overrides it, so live bytes are not cut
  // off: with 300 live bytes a request for 100 gives 300.
  newSize = std::max<int64_t>(std::min<int64_t>(newSize, maximum_), dataLen_);
  if (newSize == capacity_) return;
  // The new block is made before a member changes, so a failed allocation leaves the buffer as it
  // was.
  std::string fresh(static_cast<size_t>(newSize), '\0');
  if (dataLen_ > 0) std::memcpy(fresh.data(), storage_.data() + start_, static_cast<size_t>(dataLen_));
  storage_.swap(fresh);
  start_ = 0;
  capacity_ = static_cast<int32_t>(newSize);
}

int32_t LinearDataBuffer::SearchStr(std::string_view Search) const {
  // A text this long cannot occur in the buffer, and its length would not fit the cast below.
  if (Search.size() > static_cast<size_t>(kInt32Max)) return -1;
  return binLocate(reinterpret_cast<const uint8_t*>(storage_.data()) + start_, dataLen_,
                   reinterpret_cast<const uint8_t*>(Search.data()), static_cast<int32_t>(Search.size()));
}

std::string LinearDataBuffer::ShowDataStr(int32_t byteCount, int32_t OffSet) const {
  if (OffSet < 0) return {};
  int64_t n = byteCount;
  // A request past the end is cut to what remains: with 10 live bytes, 8 bytes from offset 4 give
  // n = 6. An offset at or past the end gives n below 1 and an empty result.
  if (byteCount == -1 || checkedSum(byteCount, OffSet) > dataLen_) n = int64_t{dataLen_} - OffSet;
  if (n < 1) return {};
  return storage_.substr(static_cast<size_t>(start_) + static_cast<size_t>(OffSet), static_cast<size_t>(n));
}

void LinearDataBuffer::DiscardBytes(int32_t byteCount) {
  const int32_t n = std::min(byteCount, dataLen_);
  if (n < 1) return;
  start_ += n;
  dataLen_ -= n;
  // ReserveSpace divides by the data length unless the bytes fit, and for an empty buffer only
  // start_ = 0 ensures that they fit.
  if (dataLen_ == 0) start_ = 0;
}

std::string LinearDataBuffer::PopDataStr(int32_t byteCount) {
  // Only -1 means all bytes; other counts below 1 take nothing.
  const int32_t n = (byteCount == -1 || byteCount > dataLen_) ? dataLen_ : byteCount;
  if (n < 1) return {};
  std::string result = storage_.substr(static_cast<size_t>(start_), static_cast<size_t>(n));
  start_ += n;
  dataLen_ -= n;
  if (dataLen_ == 0) start_ = 0;
  return result;
}

// Makes room for n bytes behind the live ones and answers the append code; dataLen_ stays as it
// is, since Append copies the bytes. A refusal comes before anything is moved.
int16_t LinearDataBuffer::ReserveSpace(int64_t n) {
  // A negative count (a view made with a negative length) appends nothing,
  // like an empty one.
  if (n <= 0) return kNotAppended;
  const int64_t len = dataLen_;
  const int64_t needed = checkedSum(len, n);
  if (needed > maximum_) return kNotAppended;
  int16_t code = kAppended;
  if (needed > capacity_) {
    // Twice what is needed; may pass 32 bits before the maximum lowers it.
    replaceStorage(2 * needed);
    code = kAppendedAfterGrowth;
  }
  // Growth above has set start_ to 0, so that case ends here, as does an empty buffer; below this
  // line len is at least 1.
  if (start_ + needed <= capacity_) return code;
  // Moving is chosen when the data fill at most a quarter of the capacity, or when growing behind
  // start_ would pass the maximum. With capacity 1024, start_ 900, 200 live bytes and n = 100, the
  // end would be 1200; 1024 / 200 is 5, so the 200 bytes move to the front.
  if (capacity_ / len >= 4 || start_ + needed > maximum_) {
    CompactBuffer();
    return code;
  }
  // With capacity 1024, start_ 400, 600 live bytes and n = 100, this asks for 1200 bytes; the copy
  // also brings start_ back to 0.
  replaceStorage(start_ + len + 2 * n);
  return kAppendedAfterGrowth;
}

void LinearDataBuffer::CompactBuffer() {
  if (start_ == 0) return;
  // The old and new places may overlap, which memcpy does not allow.
  std::memmove(storage_.data(), storage_.data() + start_, static_cast<size_t>(dataLen_));
  start_ = 0;
}

int16_t LinearDataBuffer::Append(const void* DataPtr, int32_t dataLen) {
  if (DataPtr == nullptr) return kNotAppended;
  // Bytes of this very buffer (appending its own content) could be moved or
  // freed by the room-making before they are copied: copy them aside first.
  const auto* source = static_cast<const char*>(DataPtr);
  // std::less orders unrelated addresses too, which the plain operator does not promise.
  const std::less<const char*> before;
  std::string ownBytes;
  if (dataLen > 0 && !before(source, storage_.data()) && before(source, storage_.data() + storage_.size())) {
    ownBytes.assign(source, static_cast<size_t>(dataLen));
    source = ownBytes.data();
  }
  const int16_t code = ReserveSpace(dataLen);
  if (code == kNotAppended) return code;
  // The target is worked out only now because ReserveSpace may have changed both storage_ and
  // start_. dataLen is at least 1 here, so the cast keeps its value.
  std::memcpy(storage_.data() + start_ + dataLen_, source, static_cast<size_t>(dataLen));
  dataLen_ += dataLen;
  return code;
}

int16_t LinearDataBuffer::AppendMemoryChunk(const MemoryChunkPtr& ptr) {
  return Append(ptr.getPointer(), ptr.getLength());
}

int16_t LinearDataBuffer::AppendStr(std::string_view data) {
  if (data.size() > static_cast<size_t>(kInt32Max)) {
    throw std::overflow_error("LinearDataBuffer::AppendStr: count beyond 32 bits");
  }
  return Append(data.data(), static_cast<int32_t>(data.size()));
}

bool LinearDataBuffer::assign(std::string&& bytes) {
  if (bytes.size() > static_cast<size_t>(maximum_)) return false;
  if (bytes.empty()) {
    clear();
    return true;
  }
  storage_ = std::move(bytes);
  // The capacity is exactly the content, so the next append has to grow: after taking 100 bytes,
  // appending 1 asks for 202.
  capacity_ = static_cast<int32_t>(storage_.size());
  dataLen_ = capacity_;
  start_ = 0;
  return true;
}

bool LinearDataBuffer::assign(std::string&& storage, int32_t start, int32_t length) {
  if (storage.size() > static_cast<size_t>(maximum_) || start < 0 || length < 0 ||
      static_cast<size_t>(start) + static_cast<size_t>(length) > storage.size()) {
    return false;
  }
  storage_ = std::move(storage);
  capacity_ = static_cast<int32_t>(storage_.size());
  dataLen_ = length;
  // An empty range drops its offset to keep start_ at 0 for an empty buffer.
  start_ = length == 0 ? 0 : start;
  return true;
}

std::string LinearDataBuffer::releaseStorage() {
  std::string storage = std::move(storage_);
  // A moved-from string has unspecified content; clearing it makes its size match capacity_ = 0.
  // The maximum stays, so a later append can allocate again.
  storage_.clear();
  capacity_ = 0;
  dataLen_ = 0;
  start_ = 0;
  return storage;
}

std::string_view LinearDataBuffer::view() const { return {storage_.data() + start_, static_cast<size_t>(dataLen_)}; }

}  // namespace varnel
