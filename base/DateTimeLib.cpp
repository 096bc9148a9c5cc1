#include "base/DateTimeLib.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace varnel {
namespace {

constexpr double kSecondsPerDay = 86400.0;
// The range of dates the text forms know: 1 January 100 to 31 December 9999.
constexpr double kFirstDay = -657434.0;
constexpr double kLastDay = 2958465.0;

}  // namespace

// Days since 1 January 1970 into the calendar (H. Hinnant's algorithm);
// day 0 is 30 December 1899, 25569 days before 1 January 1970.
CalendarDate CalendarDateOfDay(int32_t day) {
  const int64_t z = int64_t{day} - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

double DateTimeToDaySeconds(double dateTimeValue) {
  return (dateTimeValue - std::floor(dateTimeValue)) * kSecondsPerDay;
}

void GetCurrentDateAndSeconds(double& date, double& seconds, const platform::Clock& clock) {
  const platform::LocalDateTime now = clock.now();
  date = now.day;
  seconds = now.seconds;
}

void GetCurrentDateAndSeconds(double& date, double& seconds) {
  GetCurrentDateAndSeconds(date, seconds, *platform::Clock::system());
}

uint8_t compareDateTimePair(double date1, double time1, double date2, double time2) {
  if (date1 > date2) return 1;
  if (date1 < date2) return 2;
  if (time1 > time2) return 1;
  if (time1 == time2) return 0;
  return 2;
}

void addDateTimePair(double& date, double& time, double addDate, double addTime) {
  double newDate = date + addDate;
  double newTime = time + addTime;
  if (std::isnan(newDate) || std::isnan(newTime)) throw std::domain_error("date-time arithmetic: not a number");
  if (std::isinf(newDate) || std::isinf(newTime)) throw std::overflow_error("date-time arithmetic: overflow");
  // Carry all whole days at once: a subtraction loop would never end for a
  // huge time. For times below 2^52 both give the same exact result.
  if (newTime >= kSecondsPerDay || newTime < 0) {
    const double days = std::floor(newTime / kSecondsPerDay);
    newDate += days;
    newTime -= days * kSecondsPerDay;
    // Rounding of the division may leave one day to carry.
    if (newTime >= kSecondsPerDay) {
      newDate += 1;
      newTime -= kSecondsPerDay;
    } else if (newTime < 0) {
      newDate -= 1;
      newTime += kSecondsPerDay;
    }
    if (newTime < 0 || newTime >= kSecondsPerDay) newTime = 0;  // beyond float resolution
  }
  if (std::isinf(newDate)) throw std::overflow_error("date-time arithmetic: overflow");
  date = newDate;
  time = newTime;
}

std::string DateValueToText(double date) {
  const double day = std::floor(date);
  if (!(day >= kFirstDay && day <= kLastDay)) throw std::out_of_range("DateValueToText: date outside the calendar");
  const CalendarDate civil = CalendarDateOfDay(static_cast<int32_t>(day));
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%lld", civil.day, civil.month, static_cast<long long>(civil.year));
  return text;
}

}  // namespace varnel
