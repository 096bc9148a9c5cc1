#include "Clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace varnel::platform {
namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr int32_t kUnixEpochDay = 25569;

class SystemClock final : public Clock {
 public:
  LocalDateTime now() const override {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    const int64_t ms = duration_cast<milliseconds>(since_epoch).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    // The local calendar date as a day number, through a UTC conversion of
    // the broken-down date so time zones and summer time play no part.
    std::tm date{};
    date.tm_year = local.tm_year;
    date.tm_mon = local.tm_mon;
    date.tm_mday = local.tm_mday;
    const int64_t day_seconds = static_cast<int64_t>(timegm(&date));
    LocalDateTime result;
    result.day = static_cast<int32_t>(day_seconds / 86400 + kUnixEpochDay);
    const int64_t second_of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    result.seconds = static_cast<double>(second_of_day * 1000 + ms % 1000) / 1000.0;
    return result;
  }
};

}  // namespace

std::shared_ptr<const Clock> Clock::system() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

void ManualClock::advanceMilliseconds(int64_t ms) {
  int64_t total = static_cast<int64_t>(now_.day) * 86'400'000 +
                  static_cast<int64_t>(std::llround(now_.seconds * 1000.0)) + ms;
  int64_t day = total / 86'400'000;
  int64_t rest = total % 86'400'000;
  if (rest < 0) {
    rest += 86'400'000;
    --day;
  }
  now_.day = static_cast<int32_t>(day);
  now_.seconds = static_cast<double>(rest) / 1000.0;
}

}  // namespace varnel::platform
