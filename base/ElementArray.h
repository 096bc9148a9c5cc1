#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/MemoryChunkPtr.h"

namespace varnel {

// The design shared by ByteArray and LongArray: a zero-based array whose
// logical size is kept apart from its storage. The storage is exactly as
// large as the size unless an optimisation maximum lets it keep more
// elements across a change of size. Elements are addressed against the
// storage, not the size.
template <typename T>
class ElementArray {
 public:
  using value_type = T;

  // The largest highest index the storage may keep when the size changes.
  void setBufferOptimizationMaxSize(int32_t value) { optimizationMax_ = value; }
  bool isEmpty() const { return size_ == 0; }
  int32_t size() const { return size_; }

  void clear() {
    size_ = 0;
    if (highestIndex() > optimizationMax_) storage_ = std::vector<T>(1);
  }

  // preserveData false: replaced storage is all zero. Kept storage keeps
  // every element, whatever preserveData says.
  void resize(int32_t newSize, bool preserveData) {
    if (newSize == size_) return;
    if (newSize <= 0) {
      clear();
      return;
    }
    const auto needed = static_cast<size_t>(newSize);
    if (storage_.size() < needed || highestIndex() > optimizationMax_) {
      if (preserveData) {
        // Growing through the vector keeps its spare room, so repeated
        // growth (a stack) copies the elements only now and then.
        storage_.resize(needed);
      } else {
        storage_.assign(needed, T{});
      }
    }
    size_ = newSize;
  }

  // Address of element 0, null while the size is below 1.
  void* getPointer() { return size_ < 1 ? nullptr : storage_.data(); }
  const T* data() const { return size_ < 1 ? nullptr : storage_.data(); }

  // A view of size elements' bytes; stale after the storage is replaced.
  MemoryChunkPtr getMemoryChunkPtr() {
    const int64_t bytes = static_cast<int64_t>(size_) * static_cast<int64_t>(sizeof(T));
    if (bytes > std::numeric_limits<int32_t>::max()) throw std::overflow_error("array view beyond 32 bits");
    return {getPointer(), static_cast<int32_t>(bytes)};
  }

  // Becomes a copy of the whole elements that ptr views (trailing bytes of
  // a partial element are ignored).
  void initFromMemoryChunkPtr(const MemoryChunkPtr& ptr) {
    const int32_t newSize = ptr.getLength() / static_cast<int32_t>(sizeof(T));
    if (newSize > 0 && ptr.getPointer() != nullptr && holds(ptr.getPointer())) {
      // A view of this array's own elements: the resize below would zero or
      // free them before they are copied.
      const auto* first = static_cast<const unsigned char*>(ptr.getPointer());
      const std::vector<unsigned char> own(first, first + static_cast<size_t>(newSize) * sizeof(T));
      resize(newSize, false);
      std::memcpy(storage_.data(), own.data(), own.size());
      return;
    }
    resize(newSize, false);
    if (size_ > 0 && ptr.getPointer() != nullptr) {
      std::memcpy(storage_.data(), ptr.getPointer(), static_cast<size_t>(size_) * sizeof(T));
    }
  }

  // Any index inside the storage is accepted, also past the size.
  T at(int32_t index) const { return storage_[checkedIndex(index)]; }

 protected:
  ElementArray() = default;

  void setAt(int32_t index, T value) { storage_[checkedIndex(index)] = value; }

  void pushBackElement(T value) {
    if (size_ == std::numeric_limits<int32_t>::max()) throw std::overflow_error("array size beyond 32 bits");
    resize(size_ + 1, true);
    storage_[static_cast<size_t>(size_ - 1)] = value;
  }

  T popBackElement() {
    const T value = at(size_ - 1);
    resize(size_ - 1, true);
    return value;
  }

 private:
  bool holds(const void* address) const {
    const std::less<const void*> before;
    return !before(address, storage_.data()) && before(address, storage_.data() + storage_.size());
  }

  int32_t highestIndex() const { return static_cast<int32_t>(storage_.size()) - 1; }

  size_t checkedIndex(int32_t index) const {
    if (index < 0 || index > highestIndex()) throw std::out_of_range("array index outside the storage");
    return static_cast<size_t>(index);
  }

  std::vector<T> storage_ = std::vector<T>(1);
  int32_t size_ = 0;
  int32_t optimizationMax_ = 0;
};

}  // namespace varnel
