/*
 * Keeps a list of wake-ups per thread and, however many descriptors are freed meanwhile, queues
 * one loop event that runs them all.
 */
#include "platform/ListenerWakeups.h"

#include "platform/EventLoop.h"

namespace varnel::platform::detail {

std::vector<std::function<void()>>& restingListeners() {
  thread_local std::vector<std::function<void()>> list;
  return list;
}

void descriptorFreed() {
  thread_local bool queued = false;
  if (queued || restingListeners().empty()) return;
  queued = true;
  postEvent([] {
    queued = false;
    std::vector<std::function<void()>> list;
    // A wake-up that rests again lands in the emptied list, not in the one being walked.
    list.swap(restingListeners());
    for (const auto& wake : list) wake();
  });
}

}  // namespace varnel::platform::detail
