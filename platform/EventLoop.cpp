#include "EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace varnel::platform {
namespace {

// Calls queued by postEvent that have not run yet.
std::atomic<int64_t> g_queuedCalls{0};

}  // namespace

void DoEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void postEvent(std::function<void()> fn) {
  g_queuedCalls.fetch_add(1, std::memory_order_relaxed);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [fn = std::move(fn)] {
        g_queuedCalls.fetch_sub(1, std::memory_order_relaxed);
        fn();
      },
      Qt::QueuedConnection);
}

void runPostedEvents() {
  for (int turn = 0; turn < 10000 && g_queuedCalls.load(std::memory_order_relaxed) > 0; ++turn) DoEvents();
}

bool runEventLoopUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    const qint64 left = timeout.count() - clock.elapsed();
    if (left <= 0) return pred();
    // processEvents with a time limit never sleeps; waiting for more events
    // does, and this timer bounds the sleep so pred and the timeout are
    // looked at again at least every 10 ms.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(static_cast<int>(std::min<qint64>(left, 10)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void runEventLoopFor(std::chrono::milliseconds duration) {
  runEventLoopUntil([] { return false; }, duration);
}

}  // namespace varnel::platform
