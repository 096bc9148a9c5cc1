#pragma once

#include <cstdint>
#include <string>

#include "platform/Clock.h"

namespace varnel {

// Date-time procedures on (date, seconds) pairs: date = whole days since
// 30 December 1899, seconds = seconds since midnight with a fraction.

// Seconds of the day of a date value (days with fraction).
double DateTimeToDaySeconds(double dateTimeValue);

// The current day number and seconds since midnight, from one reading of
// the clock so a time just after midnight never pairs with the day before.
void GetCurrentDateAndSeconds(double& date, double& seconds, const platform::Clock& clock);
void GetCurrentDateAndSeconds(double& date, double& seconds);  // the system clock

// 1 when pair 1 is later, 0 when equal, 2 when earlier (dates first).
uint8_t compareDateTimePair(double date1, double time1, double date2, double time2);

// Adds (addDate, addTime) to (date, time) and brings time into
// 0 <= time < 86400 by carrying whole days. Throws std::overflow_error for an
// infinite and std::domain_error for a not-a-number result.
void addDateTimePair(double& date, double& time, double addDate, double addTime);

struct CalendarDate {
  int64_t year;
  int month;  // 1 ... 12
  int day;    // 1 ... 31
};

// The date (proleptic Gregorian calendar) of a whole day number.
CalendarDate CalendarDateOfDay(int32_t day);

// "DD.MM.YYYY" of the day that holds the date. Throws std::out_of_range for
// dates before 1 January 100 or after 31 December 9999.
std::string DateValueToText(double date);

}  // namespace varnel
