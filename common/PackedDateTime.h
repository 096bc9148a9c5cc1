#pragma once

// Packed dates (YYYYMMDD) and times (HHMMSSmmm) as recording files, index
// records and protocol messages carry them, and their conversion to and from
// date values: days since 30 December 1899 with the time of day as the
// fraction.

#include <cstdint>
#include <string>

namespace varnel {

// Packed date of the day that holds the value (its whole days, rounded down).
// 0 for values outside the years 1..9999 and for non-finite values.
int32_t DateToYMD(double date);

// Packed time of seconds since midnight; 0 for 86400 and above, for negative
// and for non-finite values.
int32_t SecondsToHMSms(double seconds);

// Both packed forms of a date value, taken at the nearest millisecond (a date
// value cannot hold the time of day more finely than a few microseconds).
void DateTimeToYMDAndHMS(double date, int32_t& ymd, int32_t& hms);

// The date value of a packed date and time. Fields out of their range carry
// into the next larger unit (month 13 is January of the next year, day 0 the
// last day of the month before).
double YMDAndHMSToDate(int32_t ymd, int32_t hms);

// "H:MM:SS" or "H:MM:SS.mmm"; "" outside 0 <= seconds < 86400.
std::string SecondsToTimeText(double seconds, bool showMs);

// Day number (days since 30 December 1899) of a proleptic Gregorian date;
// month and day may lie outside their range and carry.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);

}  // namespace varnel
