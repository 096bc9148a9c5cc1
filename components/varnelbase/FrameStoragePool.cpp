#include "components/varnelbase/FrameStoragePool.h"

#include <algorithm>

namespace varnel {

std::string FrameStoragePool::take(size_t n) {
  // Small data (texts, events) would pin a frame-sized spare.
  if (n < kMinStore) return {};
  // The newest fitting spare: its pages are the likeliest to be warm.
  for (auto it = spares_.rbegin(); it != spares_.rend(); ++it) {
    if (it->capacity() >= n) {
      std::string store = std::move(*it);
      spares_.erase(std::next(it).base());
      bytes_ -= store.capacity();
      return store;
    }
  }
  // None fits (the stream's parts grew): the smallest spare goes, so spares
  // that can no longer serve do not hold the pool full for ever.
  if (!spares_.empty()) {
    const auto smallest =
        std::min_element(spares_.begin(), spares_.end(),
                         [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
    bytes_ -= smallest->capacity();
    spares_.erase(smallest);
  }
  std::string store;
  store.reserve(n);
  return store;
}

void FrameStoragePool::give(std::string&& store) {
  const size_t size = store.capacity();
  if (size < kMinStore || spares_.size() >= kMaxStores || bytes_ + size > kMaxBytes) return;
  bytes_ += size;
  spares_.push_back(std::move(store));
}

}  // namespace varnel
