#pragma once

#include <cstdint>

namespace varnel {

// Seconds since midnight of a packed time HHMMSSmmm.
double HMSmsToSeconds(int32_t time);
// Date value of a packed date YYYYMMDD; months and days out of range carry.
double YMDToDate(int32_t date);
// 1 when (date1, time1) is later, 2 when earlier, 0 when equal.
uint8_t CompareYMDAndHMS(int32_t date1, int32_t time1, int32_t date2, int32_t time2);
// x rounded to a multiple of step, halves away from zero.
double RoundToStep(double x, double step);

// (date1, time1) later than (date2, time2).
inline bool IsLater(int32_t date1, int32_t time1, int32_t date2, int32_t time2) {
  return date1 > date2 || (date1 == date2 && time1 > time2);
}

}  // namespace varnel
