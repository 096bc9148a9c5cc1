#pragma once

#include <functional>

namespace varnel::platform {

// The re-entry rule of the event loop. A handler that lets events run
// (DoEvents) has other handlers run inside it; for client work that nesting
// is bounded here, once for every handler, so the stack stays below a
// constant whatever clients send:
// - at most kClientDepthLimit client handlers (events of sockets marked as
//   client work) are on the stack at once; a client event due deeper waits,
//   queued, until the loop unwinds below the limit;
// - while a ClientHold lives (the recording path: saving, camera
//   connects), no client handler starts inside it;
// - everything else (timers, camera sockets, queued calls) runs at any depth.
namespace reentry {

// One client handler may let another run inside it (a long job lets other
// clients be served), and that one no further.
inline constexpr int kClientDepthLimit = 2;

// A client handler may start now.
bool clientsMayRun();

// Client handlers running on this thread.
int clientDepth();

// Runs fn from the loop once clientsMayRun() holds again (never inside this
// call). One waiter per caller: the socket event queue.
void whenClientsMayRun(std::function<void()> fn);

// Counts one client handler while it runs.
class ClientHandlerScope {
 public:
  ClientHandlerScope();
  ~ClientHandlerScope();
  ClientHandlerScope(const ClientHandlerScope&) = delete;
  ClientHandlerScope& operator=(const ClientHandlerScope&) = delete;
};

// No client handler starts while one lives.
class ClientHold {
 public:
  ClientHold();
  ~ClientHold();
  ClientHold(const ClientHold&) = delete;
  ClientHold& operator=(const ClientHold&) = delete;
};

}  // namespace reentry
}  // namespace varnel::platform
