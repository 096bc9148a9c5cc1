#include "platform/SocketEventQueue.h"

#include <QCoreApplication>

#include <deque>

#include "platform/EventLoop.h"
#include "platform/Reentry.h"

namespace varnel::platform::detail {
namespace {

struct SocketEventQueue {
  std::deque<std::function<void()>> items;
  std::deque<std::function<void()>> clientItems;
  bool scheduled = false;
  const void* scheduledFor = nullptr;  // the application whose loop runs the drain
  // The application whose loop runs a drain once clients may run again.
  const void* waitingFor = nullptr;
};

SocketEventQueue& socketEvents() {
  thread_local SocketEventQueue queue;
  return queue;
}

void drainSocketEvents();

void scheduleDrain() {
  SocketEventQueue& q = socketEvents();
  if (q.scheduled && q.scheduledFor == QCoreApplication::instance()) return;
  q.scheduled = true;
  q.scheduledFor = QCoreApplication::instance();
  postEvent(drainSocketEvents);
}

// Client events wait for the gate without a drain spinning meanwhile.
void drainWhenClientsMayRun() {
  SocketEventQueue& q = socketEvents();
  if (q.waitingFor == QCoreApplication::instance()) return;
  q.waitingFor = QCoreApplication::instance();
  reentry::whenClientsMayRun([] {
    socketEvents().waitingFor = nullptr;
    if (!socketEvents().clientItems.empty()) scheduleDrain();
  });
}

void drainSocketEvents() {
  SocketEventQueue& q = socketEvents();
  q.scheduled = false;
  // Only what waits now: steps queued by these handlers come with the next
  // drain, so the loop's other work is not starved.
  for (size_t n = q.items.size(); n > 0 && !q.items.empty(); --n) {
    std::function<void()> step = std::move(q.items.front());
    q.items.pop_front();
    step();
  }
  for (size_t n = q.clientItems.size(); n > 0 && !q.clientItems.empty() && reentry::clientsMayRun(); --n) {
    std::function<void()> step = std::move(q.clientItems.front());
    q.clientItems.pop_front();
    const reentry::ClientHandlerScope scope;
    step();
  }
  if (!q.items.empty() || (!q.clientItems.empty() && reentry::clientsMayRun())) {
    scheduleDrain();
  } else if (!q.clientItems.empty()) {
    drainWhenClientsMayRun();
  }
}

}  // namespace

void queueSocketEvent(std::function<void()> step, bool client) {
  SocketEventQueue& q = socketEvents();
  (client ? q.clientItems : q.items).push_back(std::move(step));
  if (client && !reentry::clientsMayRun()) {
    drainWhenClientsMayRun();
    return;
  }
  scheduleDrain();
}

}  // namespace varnel::platform::detail
