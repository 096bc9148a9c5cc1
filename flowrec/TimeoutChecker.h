#pragma once

#include <cstdint>
#include <memory>

#include "platform/Clock.h"

namespace varnel {

// Answers whether a period armed earlier has run out, by the wall clock and
// without a timer. A clock set back counts as a time-out. A new checker is
// stopped. Once reported, a time-out stays reported until re-armed or stopped.
class TimeoutChecker {
 public:
  explicit TimeoutChecker(std::shared_ptr<const platform::Clock> clock = platform::Clock::system());

  void StopTimeout();
  void InitTimeout(int32_t milliseconds);
  bool HasTimeout();

 private:
  struct Moment {
    double date = 0;
    double time = 0;
  };
  static int compare(const Moment& a, const Moment& b);  // 1 later, 0 equal, 2 earlier
  Moment now() const;

  std::shared_ptr<const platform::Clock> clock_;
  Moment deadline_{-1, 0};
  Moment lastCheck_{};
};

}  // namespace varnel
