#include "EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>

namespace varnel::platform {

void DoEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void postEvent(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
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
