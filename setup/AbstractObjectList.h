#pragma once

// An ordered list of shared objects with 1-based access. Taking the first
// element costs nothing: it only moves the head offset, and the storage is
// compacted on the next addition. The storage grows one slot at a time and
// shrinks only at Reset. Slot 0 never holds an element.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace varnel::corpsetup {

template <typename T>
class AbstractObjectList {
 public:
  using Object = std::shared_ptr<T>;

  AbstractObjectList() { Reset(); }

  void Reset() {
    count_ = 0;
    headOffset_ = 0;
    storage_.assign(1, nullptr);
    storage_.shrink_to_fit();
  }

  void AddObject(Object theObject) {
    CompactObjects();
    ++count_;
    const auto slot = static_cast<std::size_t>(headOffset_ + count_);
    if (slot >= storage_.size()) storage_.resize(slot + 1);
    storage_[slot] = std::move(theObject);
  }

  int32_t GetObjectCount() const { return count_; }

  // Null for an index outside 1..count.
  Object GetObject(int32_t index) const {
    if (index < 1 || index > count_) return nullptr;
    return storage_[static_cast<std::size_t>(headOffset_ + index)];
  }

  // The first position holding that same object; 0 when none does.
  int32_t FindObject(const Object& theObject) const {
    for (int32_t i = 1; i <= count_; ++i) {
      if (storage_[static_cast<std::size_t>(headOffset_ + i)] == theObject) return i;
    }
    return 0;
  }

  // Nothing happens for an index outside 1..count.
  void RemoveObject(int32_t index) {
    if (index > count_ || index < 1) return;
    --count_;
    if (index == 1) {
      ++headOffset_;
      return;
    }
    for (int32_t i = index; i <= count_; ++i) {
      storage_[static_cast<std::size_t>(headOffset_ + i)] = storage_[static_cast<std::size_t>(headOffset_ + i + 1)];
    }
  }

  // For tests: the storage's slot count (slot 0 included) and head offset.
  std::size_t storageSlots() const { return storage_.size(); }
  int32_t headOffset() const { return headOffset_; }

 private:
  void CompactObjects() {
    if (headOffset_ == 0) return;
    if (count_ >= 1) {
      for (int32_t i = 1; i <= count_; ++i) {
        storage_[static_cast<std::size_t>(i)] = storage_[static_cast<std::size_t>(i + headOffset_)];
      }
    }
    headOffset_ = 0;
  }

  std::vector<Object> storage_;
  int32_t count_ = 0;
  int32_t headOffset_ = 0;
};

}  // namespace varnel::corpsetup
