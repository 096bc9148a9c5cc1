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
  const auto now = std::chrono::steady_clock::now();
  deadline_ = now + std::chrono::milliseconds(interval_);
  // Timers re-armed at every event (timeouts) would stop and start the system
  // timer each time: one due no later than the new deadline is left to run
  // and waits out the rest when it ticks.
  if (!impl_->timer.isActive() || systemDue_ > deadline_) startSystemTimer(now, interval_);
}

void Timer::startSystemTimer(std::chrono::steady_clock::time_point now, int milliseconds) {
  impl_->timer.start(milliseconds);
  systemDue_ = now + std::chrono::milliseconds(milliseconds);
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
    startSystemTimer(now, static_cast<int>(rest.count()));
    return;
  }
  // Keep the phase: the next tick is due an interval after this one was,
  // however late it was delivered.
  deadline_ += std::chrono::milliseconds(interval_);
  if (deadline_ <= now) deadline_ = now + std::chrono::milliseconds(interval_);
  if (impl_->timer.interval() != interval_) {
    startSystemTimer(now, interval_);
  } else {
    systemDue_ = deadline_;
  }
  if (!onTimer) return;
  // A copy runs, so a handler that replaces itself or destroys the timer
  // keeps its own captures until it returns.
  const std::function<void()> handler = onTimer;
  handler();
}

}  // namespace varnel::platform
