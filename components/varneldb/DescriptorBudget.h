#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>

namespace varnel {

// The share of the process's descriptors that clients may take: their
// connections and the files that playback keeps open between requests.
// Recording's reserve lies outside it. Playback files are a cache: when the
// share is full, the least recently used of them is closed first (by its
// holder), and only then is a connection asked to give way (onShort).
class DescriptorBudget {
 public:
  // One cache of open files (a playback reader).
  class Holder {
   public:
    virtual ~Holder() = default;
    // The use stamp of its least recently used file that may be closed;
    // 0 when none may.
    virtual uint64_t oldestUse() const = 0;
    // Closes that file (giving it back); false when none could go.
    virtual bool closeOldest() = 0;
  };

  explicit DescriptorBudget(int64_t share = INT64_MAX) : m_share(share) {}
  DescriptorBudget(const DescriptorBudget&) = delete;
  DescriptorBudget& operator=(const DescriptorBudget&) = delete;

  void setShare(int64_t share) { m_share = share; }
  int64_t share() const { return m_share; }
  // Descriptors of the share held outside the caches (client connections).
  std::function<int64_t()> othersHeld;
  // Asked for one descriptor back from the others (a connection that has
  // not logged in gives way); true when one came back.
  std::function<bool()> onShort;

  // Descriptors held by caches.
  int64_t cached() const { return m_cached; }
  bool full() const { return m_cached + (othersHeld ? othersHeld() : 0) >= m_share; }

  // One descriptor for a cache: room is made by closing the least recently
  // used cached file, else by onShort; false when no room can be made.
  bool takeForCache();
  void giveBack();
  // Closes the least recently used cached file of any holder; false when
  // no holder has one that may go.
  bool closeLeastRecentlyUsed();

  // A use stamp, rising across every holder.
  uint64_t nextUse() { return ++m_uses; }
  // Holders take part while they hold descriptors.
  void enlist(Holder& holder) { m_holders.insert(&holder); }
  void leave(Holder& holder) { m_holders.erase(&holder); }

 private:
  int64_t m_share;
  int64_t m_cached = 0;
  uint64_t m_uses = 0;
  std::unordered_set<Holder*> m_holders;
};

}  // namespace varnel
