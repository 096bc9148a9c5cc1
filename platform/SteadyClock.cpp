/*
 * Supplies the process-wide SteadyClock, which reads std::chrono::steady_clock.
 */
#include "platform/SteadyClock.h"

#include <chrono>

namespace varnel::platform {
namespace {

class SystemSteadyClock final : public SteadyClock {
 public:
  int64_t nowMilliseconds() const override {
    // The epoch is unspecified, so only differences between readings mean anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

std::shared_ptr<const SteadyClock> SteadyClock::system() {
  // Built once, on the first call, even when threads race.
  static const auto clock = std::make_shared<const SystemSteadyClock>();
  return clock;
}

}  // namespace varnel::platform
