#pragma once

#include <cstdint>
#include <memory>

#include "platform/Clock.h"

namespace varnel {

// Events per second over the current and the previous 100-tick window, by
// the seconds-since-midnight counter of the given clock.
class FrequencyCalculator {
 public:
  explicit FrequencyCalculator(std::shared_ptr<const platform::Clock> clock = platform::Clock::system());

  void Reset();
  void Tick();
  double getFrequency() const;

 private:
  void ShiftFrequencyWindow();
  double secondsNow() const { return clock_->now().seconds; }

  std::shared_ptr<const platform::Clock> clock_;
  int32_t m_tickCount = 0;
  int32_t m_windowTickCount = 0;
  double m_windowStart = 0.0;
  double m_nextWindowStart = 0.0;
};

}  // namespace varnel
