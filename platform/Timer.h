#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace varnel::platform {

// A periodic timer that fires on the event loop. A handler that disables the
// timer keeps it off; enabling it again re-arms it with a full interval.
// An interval of 0 keeps the timer from firing even while it is enabled.
class Timer {
 public:
  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void setInterval(int milliseconds);
  int interval() const { return interval_; }

  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }

  // Called on every tick. It may reassign itself or destroy the timer.
  std::function<void()> onTimer;

 private:
  class Impl;
  void rearm();
  void startSystemTimer(std::chrono::steady_clock::time_point now, int milliseconds);
  void fire();

  std::unique_ptr<Impl> impl_;
  std::chrono::steady_clock::time_point deadline_;   // the next tick is due then
  std::chrono::steady_clock::time_point systemDue_;  // the system timer's next tick, at the latest
  int interval_ = 0;
  bool enabled_ = false;
};

}  // namespace varnel::platform
