#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Alarm.h"

namespace varnel::platform {

// A local moment: whole days since 30 December 1899 and seconds since
// midnight (millisecond resolution, 0 <= seconds < 86400).
struct LocalDateTime {
  int32_t day = 0;
  double seconds = 0.0;
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Source of the current local date and time, read in one step so the date
// and the time always belong to the same moment, and of the steady time that
// timers follow. Components hold a Clock so tests can drive time by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime now() const = 0;

  // Time for timers and time-outs, from an arbitrary start: it only moves
  // forward and never jumps when the wall clock is set.
  virtual std::chrono::nanoseconds steadyNow() const = 0;
  // An alarm that calls ring on the event loop as this clock's steady time
  // passes (see Alarm). The clock outlives it.
  virtual std::unique_ptr<Alarm> makeAlarm(std::function<void()> ring) const = 0;

  // The machine's local clock. Stateless, shared by every holder.
  static std::shared_ptr<const Clock> system();
};

// A clock that only moves when told to. Its alarms ring on the event loop
// once their time has come; tests let them run with DoEvents() or runFor().
class ManualClock final : public Clock {
 public:
  ManualClock() = default;
  explicit ManualClock(LocalDateTime start) : now_(start) {}
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  LocalDateTime now() const override { return now_; }
  std::chrono::nanoseconds steadyNow() const override { return steady_; }
  std::unique_ptr<Alarm> makeAlarm(std::function<void()> ring) const override;

  // Sets the wall clock; the steady time stays.
  void set(LocalDateTime moment) { now_ = moment; }
  // Time passes: the wall clock moves forward (or back, for negative values),
  // carrying whole days; the steady time moves forward by the same amount
  // (not back). Alarms due by then ring at the next turn of the event loop.
  void advanceMilliseconds(int64_t ms);
  // Lets ms pass from one due alarm to the next, letting the event loop run
  // at each, so every timer ticks at its moment and as often as it is due.
  void runFor(int64_t ms);

 private:
  class ManualAlarm;
  void moveTo(std::chrono::nanoseconds steady);
  void ringDue();

  LocalDateTime now_{};
  std::chrono::nanoseconds steady_{0};
  // The alarms made by this clock; each removes itself when destroyed.
  mutable std::vector<ManualAlarm*> alarms_;
};

}  // namespace varnel::platform
