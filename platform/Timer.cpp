#include "Timer.h"

#include <QObject>
#include <QTimer>

namespace varnel::platform {

class Timer::Impl {
 public:
  QTimer timer;
};

Timer::Timer() : impl_(std::make_unique<Impl>()) {
  impl_->timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&impl_->timer, &QTimer::timeout, [this] { fire(); });
}

Timer::~Timer() = default;

void Timer::setInterval(int milliseconds) {
  interval_ = milliseconds < 0 ? 0 : milliseconds;
  rearm();
}

void Timer::setEnabled(bool enabled) {
  enabled_ = enabled;
  rearm();
}

void Timer::rearm() {
  if (enabled_ && interval_ > 0) {
    impl_->timer.start(interval_);
  } else {
    impl_->timer.stop();
  }
}

void Timer::fire() {
  // A tick queued before the timer was switched off must not run the handler.
  if (!enabled_ || interval_ <= 0 || !onTimer) return;
  // A copy runs, so a handler that replaces itself or destroys the timer
  // keeps its own captures until it returns.
  const std::function<void()> handler = onTimer;
  handler();
}

}  // namespace varnel::platform
