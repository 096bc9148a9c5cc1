#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace varnel::platform {

// Milliseconds on a clock that never jumps (deadlines and time-outs), as
// opposed to Clock, which gives local time for stamps. Injectable, so tests
// move it by hand.
class SteadyClock {
 public:
  virtual ~SteadyClock() = default;
  virtual int64_t nowMilliseconds() const = 0;

  // The system's monotonic clock. Stateless, shared by every holder.
  static std::shared_ptr<const SteadyClock> system();
};

// A steady clock that only moves when told to.
class ManualSteadyClock final : public SteadyClock {
 public:
  int64_t nowMilliseconds() const override { return now_.load(); }
  void advanceMilliseconds(int64_t ms) { now_ += ms; }

 private:
  std::atomic<int64_t> now_{1'000'000};
};

}  // namespace varnel::platform
