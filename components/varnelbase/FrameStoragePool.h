#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace varnel {

// Spare byte stores for the frames of one stream. A stream's frames hand
// their stores back here when they are destroyed and the stream's next parts
// are copied into them, so steady streaming neither allocates nor faults in
// fresh pages for every frame. Bounded in count and in bytes.
class FrameStoragePool {
 public:
  static constexpr size_t kMaxStores = 8;
  static constexpr size_t kMaxBytes = size_t{16} << 20;
  // Stores smaller than this are not worth keeping.
  static constexpr size_t kMinStore = 4096;

  // A store with room for at least n bytes (its size and bytes are left as
  // they were, so sizing it within what it had costs nothing): a spare when
  // one is big enough, otherwise a new, empty one. Below kMinStore, a plain
  // empty string.
  std::string take(size_t n);
  // Keeps store for a later take, unless it is too small or the pool is full.
  void give(std::string&& store);

  size_t spareCount() const { return spares_.size(); }
  size_t spareBytes() const { return bytes_; }

 private:
  std::vector<std::string> spares_;
  size_t bytes_ = 0;
};

}  // namespace varnel
