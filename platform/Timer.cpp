#include "Timer.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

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
  if (!enabled_ || interval_ <= 0) return;  // a running tick finds it off and stops
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_);
  // Timers re-armed at every event (timeouts) would stop and start the system
  // timer each time: a running one is left to run and waits out the rest of
  // the new deadline when it ticks.
  const int left = impl_->timer.isActive() ? impl_->timer.remainingTime() : -1;
  if (left < 0 || left > interval_) impl_->timer.start(interval_);
}

void Timer::fire() {
  // A tick queued before the timer was switched off must not run the handler.
  if (!enabled_ || interval_ <= 0) {
    impl_->timer.stop();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // A periodic tick keeps its own phase while the deadline follows the last
  // run, so a tick a little early is due.
  const auto slack = std::chrono::milliseconds(std::min(interval_ / 16, 5));
  if (now + slack < deadline_) {
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
    impl_->timer.start(static_cast<int>(rest.count()));
    return;
  }
  deadline_ = now + std::chrono::milliseconds(interval_);
  if (impl_->timer.interval() != interval_) impl_->timer.start(interval_);
  if (!onTimer) return;
  // A copy runs, so a handler that replaces itself or destroys the timer
  // keeps its own captures until it returns.
  const std::function<void()> handler = onTimer;
  handler();
}

}  // namespace varnel::platform
