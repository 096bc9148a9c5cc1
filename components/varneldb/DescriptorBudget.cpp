/*
 * Makes room within a shared limit on descriptors: takeForCache closes the least recently used
 * cached file, or else asks onShort, until the count is below the share.
 */
#include "components/varneldb/DescriptorBudget.h"

namespace varnel {

bool DescriptorBudget::closeLeastRecentlyUsed() {
  Holder* oldest = nullptr;
  uint64_t stamp = 0;
  for (Holder* h : m_holders) {
    const uint64_t use = h->oldestUse();
    // With stamps 0, 7 and 3 the holder at 3 is chosen; 0 means nothing to close.
    if (use != 0 && (oldest == nullptr || use < stamp)) {
      oldest = h;
      stamp = use;
    }
  }
  return oldest != nullptr && oldest->closeOldest();
}

bool DescriptorBudget::takeForCache() {
  // Each pass gives one back or ends: the holders' files, then the others.
  const auto held = [this] { return m_cached + (othersHeld ? othersHeld() : 0); };
  while (held() >= m_share) {
    const int64_t before = held();
    if (!closeLeastRecentlyUsed() && !(onShort && onShort())) return false;
    if (held() >= before) return false;
  }
  ++m_cached;
  return true;
}

void DescriptorBudget::giveBack() {
  if (m_cached > 0) --m_cached;
}

}  // namespace varnel
