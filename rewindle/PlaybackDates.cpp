/*
 * Converts packed decimal dates and times by splitting off their digit groups, and compares or
 * rounds such values.
 */
#include "rewindle/PlaybackDates.h"

#include <cmath>

#include "common/PackedDateTime.h"

namespace varnel {

// 134501250 splits into 13 h, 45 min, 1 s and 250 ms, giving 49501.25.
double HMSmsToSeconds(int32_t t) {
  return static_cast<double>(t / 10000000) * 3600 + static_cast<double>((t % 10000000) / 100000) * 60 +
         static_cast<double>((t % 100000) / 1000) + static_cast<double>(t % 1000) / 1000.0;
}

double YMDToDate(int32_t d) { return static_cast<double>(DaysFromCivil(d / 10000, (d % 10000) / 100, d % 100)); }

uint8_t CompareYMDAndHMS(int32_t date1, int32_t time1, int32_t date2, int32_t time2) {
  if (IsLater(date1, time1, date2, time2)) return 1;
  if (IsLater(date2, time2, date1, time1)) return 2;
  return 0;
}

// The tiny addend lifts quotients that floating-point error left just below a half. Step must not
// be zero.
double RoundToStep(double x, double step) {
  const double sign = x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
  return std::floor(std::fabs(x) / step + 0.5 + 1e-13) * sign * step;
}

}  // namespace varnel
