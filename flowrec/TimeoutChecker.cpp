/*
 * A moment is a day number plus seconds of that day, so arming carries seconds past midnight into
 * the day, and checks compare the day first.
 */
#include "flowrec/TimeoutChecker.h"

namespace varnel {

TimeoutChecker::TimeoutChecker(std::shared_ptr<const platform::Clock> clock) : clock_(std::move(clock)) {}

TimeoutChecker::Moment TimeoutChecker::now() const {
  const platform::LocalDateTime t = clock_->now();
  return Moment{static_cast<double>(t.day), t.seconds};
}

int TimeoutChecker::compare(const Moment& a, const Moment& b) {
  if (a.date > b.date) return 1;
  if (a.date < b.date) return 2;
  if (a.time > b.time) return 1;
  if (a.time < b.time) return 2;
  return 0;
}

void TimeoutChecker::StopTimeout() { InitTimeout(-1); }

void TimeoutChecker::InitTimeout(int32_t milliseconds) {
  if (milliseconds < 0) {
    deadline_.date = -1;
    return;
  }
  deadline_ = now();
  lastCheck_ = deadline_;
  deadline_.time += milliseconds / 1000.0;
  // Armed for 5000 ms at second 86398, the sum 86403 becomes second 3 of the next day.
  while (deadline_.time >= 86400) {
    deadline_.time -= 86400;
    deadline_.date += 1;
  }
}

bool TimeoutChecker::HasTimeout() {
  if (deadline_.date < 0) return false;
  const Moment current = now();
  // lastCheck_ stays unchanged here, so later calls also report while the clock reads earlier than
  // it.
  if (compare(current, lastCheck_) == 2) return true;
  lastCheck_ = current;
  return compare(current, deadline_) != 2;
}

}  // namespace varnel
