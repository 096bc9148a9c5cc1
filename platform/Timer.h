#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/Alarm.h"
#include "platform/Clock.h"

namespace varnel::platform {

// A periodic timer that fires on the event loop. A handler that disables the
// timer keeps it off; enabling it again re-arms it with a full interval.
// An interval of 0 keeps the timer from firing even while it is enabled.
// It follows the steady time of its clock: the machine's, or one that a test
// moves by hand.
class Timer {
 public:
  Timer();
  explicit Timer(std::shared_ptr<const Clock> clock);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void setInterval(int milliseconds);
  int interval() const { return interval_; }

  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }

  // Marks the handler as client work (a job a client asked for that lets
  // events run): its ticks obey the re-entry rule's client bound
  // (Reentry.h), a tick due while the rule holds clients back coming once
  // it lets them run.
  void setClientWork(bool on) { clientWork_ = on; }

  // Called on every tick. It may reassign itself or destroy the timer.
  std::function<void()> onTimer;

 private:
  void rearm();
  void startAlarm(std::chrono::nanoseconds now, int milliseconds);
  void fire();

  std::shared_ptr<const Clock> clock_;
  std::unique_ptr<Alarm> alarm_;
  std::chrono::nanoseconds deadline_{0};  // the next tick is due then
  std::chrono::nanoseconds alarmDue_{0};  // the alarm's next ring, at the latest
  int interval_ = 0;
  bool enabled_ = false;
  bool clientWork_ = false;
  // Set while a tick waits for the re-entry rule; the waiting call holds a
  // copy and finds the timer gone when it is reset.
  std::shared_ptr<Timer*> waitingTick_;
};

}  // namespace varnel::platform
