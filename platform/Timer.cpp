#include "Timer.h"

#include "platform/Reentry.h"

#include <algorithm>
#include <chrono>

namespace varnel::platform {

Timer::Timer() : Timer(Clock::system()) {}

Timer::Timer(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)), alarm_(clock_->makeAlarm([this] { fire(); })) {}

Timer::~Timer() {
  if (waitingTick_) *waitingTick_ = nullptr;
}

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
  const auto now = clock_->steadyNow();
  deadline_ = now + std::chrono::milliseconds(interval_);
  // Timers re-armed at every event (timeouts) would stop and start the alarm
  // each time: one due no later than the new deadline is left to run and
  // waits out the rest when it rings.
  if (!alarm_->isActive() || alarmDue_ > deadline_) startAlarm(now, interval_);
}

void Timer::startAlarm(std::chrono::nanoseconds now, int milliseconds) {
  alarm_->start(milliseconds);
  alarmDue_ = now + std::chrono::milliseconds(milliseconds);
}

void Timer::fire() {
  // A ring queued before the timer was switched off must not run the handler.
  if (!enabled_ || interval_ <= 0) {
    alarm_->stop();
    return;
  }
  if (waitingTick_) return;  // the waiting tick runs it
  if (clientWork_ && !reentry::clientsMayRun()) {
    waitingTick_ = std::make_shared<Timer*>(this);
    reentry::whenClientsMayRun([tick = waitingTick_] {
      Timer* timer = *tick;
      if (timer == nullptr) return;
      timer->waitingTick_.reset();
      timer->fire();
    });
    return;
  }
  const auto now = clock_->steadyNow();
  // A periodic tick keeps its own phase while the deadline follows the last
  // run, so a tick a little early is due.
  const auto slack = std::chrono::milliseconds(std::min(interval_ / 16, 5));
  if (now + slack < deadline_) {
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
    startAlarm(now, static_cast<int>(rest.count()));
    return;
  }
  // Keep the phase: the next tick is due an interval after this one was,
  // however late it was delivered.
  deadline_ += std::chrono::milliseconds(interval_);
  if (deadline_ <= now) deadline_ = now + std::chrono::milliseconds(interval_);
  if (alarm_->interval() != interval_) {
    startAlarm(now, interval_);
  } else {
    alarmDue_ = deadline_;
  }
  if (!onTimer) return;
  // A copy runs, so a handler that replaces itself or destroys the timer
  // keeps its own captures until it returns.
  const std::function<void()> handler = onTimer;
  if (!clientWork_) {
    handler();
    return;
  }
  const reentry::ClientHandlerScope scope;
  handler();
}

}  // namespace varnel::platform
