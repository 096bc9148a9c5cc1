#pragma once

#include <cstdint>
#include <memory>

namespace varnel::platform {

// A local moment: whole days since 30 December 1899 and seconds since
// midnight (millisecond resolution, 0 <= seconds < 86400).
struct LocalDateTime {
  int32_t day = 0;
  double seconds = 0.0;
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Source of the current local date and time, read in one step so the date
// and the time always belong to the same moment. Components hold a Clock so
// tests can drive time by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime now() const = 0;

  // The machine's local clock. Stateless, shared by every holder.
  static std::shared_ptr<const Clock> system();
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
 public:
  ManualClock() = default;
  explicit ManualClock(LocalDateTime start) : now_(start) {}
  LocalDateTime now() const override { return now_; }
  void set(LocalDateTime moment) { now_ = moment; }
  // Moves forward (or back, for negative values), carrying whole days.
  void advanceMilliseconds(int64_t ms);

 private:
  LocalDateTime now_{};
};

}  // namespace varnel::platform
