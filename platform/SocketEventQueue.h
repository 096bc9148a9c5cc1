#pragma once

#include <functional>
#include <utility>

namespace varnel::platform::detail {

// Socket events wait in queues per thread that a single posted call
// drains, in order: a burst of events (a frame sent to many connections)
// wakes the loop once instead of once per event. Events of client sockets
// have their own queue, which waits while the re-entry rule holds clients
// back (see Reentry.h); one socket's events all go to one queue, so they
// keep their order.
// Queues one step of a socket; client steps wait while the re-entry rule
// holds clients back.
void queueSocketEvent(std::function<void()> step, bool client);

// Calls a copy of the handler, so a handler that destroys the socket (and
// with it the handler object) stays valid while it runs.
template <typename F, typename... Args>
void fire(const F& handler, Args&&... args) {
  if (!handler) return;
  F call = handler;
  call(std::forward<Args>(args)...);
}

}  // namespace varnel::platform::detail
