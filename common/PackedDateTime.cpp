/*
 * Converts between date values, packed decimal integers and time text. DateTimeToYMDAndHMS rounds
 * a value to milliseconds, splits it into day and seconds, and passes these to DateToYMD and
 * SecondsToHMSms. YMDAndHMSToDate goes the other way, taking the decimal fields apart and leaving
 * the calendar work to DaysFromCivil. The functions share no state.
 */
#include "common/PackedDateTime.h"

#include "base/DateTimeLib.h"

#include <cmath>

namespace varnel {
namespace {

// Day numbers of 1 January 1 and 31 December 9999.
constexpr int64_t kFirstDay = -693593;
constexpr int64_t kLastDay = 2958465;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t unixDaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // belongs to era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The year is counted from March, which puts the leap day at its end: 1 March gives 0 and 1
  // January gives 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr int64_t kUnixEpochDay = 25569;  // 1970-01-01 as a day number

int32_t packDay(int64_t day) {
  if (day < kFirstDay || day > kLastDay) return 0;
  const CalendarDate c = CalendarDateOfDay(static_cast<int32_t>(day));
  return static_cast<int32_t>(c.year * 10000 + c.month * 100 + c.day);
}

struct Hms {
  int64_t hours;
  int64_t minutes;
  int64_t seconds;
};

// For 3725 seconds this gives 1 hour, (3725 - 3600) / 60 = 2 minutes and 5 seconds.
Hms splitSeconds(int64_t whole) {
  const int64_t hours = whole / 3600;
  return {hours, (whole - hours * 3600) / 60, whole % 60};
}

}  // namespace

int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Carry months into years first; days then carry by plain addition.
  const int64_t m0 = month - 1;
  // Rounds down for months below 1: month 0 gives m0 = -1 and a carry of -1, which is December of
  // the year before.
  const int64_t yearCarry = (m0 >= 0 ? m0 : m0 - 11) / 12;
  const int64_t y = year + yearCarry;
  const int64_t m = m0 - yearCarry * 12 + 1;
  return unixDaysFromCivil(y, m, 1) + (day - 1) + kUnixEpochDay;
}

int32_t DateToYMD(double date) {
  if (!std::isfinite(date)) return 0;
  const double day = std::floor(date);
  // The range is tested on the double, since casting a value that int64_t cannot hold is
  // undefined.
  if (day < static_cast<double>(kFirstDay) || day > static_cast<double>(kLastDay)) return 0;
  return packDay(static_cast<int64_t>(day));
}

int32_t SecondsToHMSms(double seconds) {
  // Written as a negation so that NaN, for which both comparisons are false, is rejected too.
  if (!(seconds >= 0.0 && seconds < 86400.0)) return 0;
  const double whole = std::floor(seconds);
  // The small addend makes up for binary fractions: a product of 289.99999999 counts as 290
  // instead of being cut to 289.
  int64_t ms = static_cast<int64_t>(std::floor((seconds - whole) * 1000.0 + 0.0001));
  // A fraction within 0.0001 ms of the next second must not spill into a
  // seconds field of 60.
  if (ms > 999) ms = 999;
  const Hms t = splitSeconds(static_cast<int64_t>(whole));
  return static_cast<int32_t>(t.hours * 10000000 + t.minutes * 100000 + t.seconds * 1000 + ms);
}

void DateTimeToYMDAndHMS(double date, int32_t& ymd, int32_t& hms) {
  if (!std::isfinite(date)) {
    ymd = 0;
    hms = 0;
    return;
  }
  double day = std::floor(date);
  double ms = std::round((date - day) * 86400000.0);
  // A time less than half a millisecond before midnight rounds up to a full day. Without this
  // carry the date would stay on the old day while the time became 0.
  if (ms >= 86400000.0) {
    day += 1.0;
    ms = 0.0;
  }
  ymd = DateToYMD(day);
  hms = SecondsToHMSms(ms / 1000.0);
}

double YMDAndHMSToDate(int32_t ymd, int32_t hms) {
  const int64_t year = ymd / 10000;
  const int64_t month = (ymd % 10000) / 100;
  const int64_t day = ymd % 100;
  const int64_t h = hms;
  // For 10205500 this takes 1 hour, 2 minutes and 5 seconds, 3725 in all; the last three digits
  // add 0.5.
  const int64_t wholeSeconds = (h / 10000000) * 3600 + ((h % 10000000) / 100000) * 60 + (h % 100000) / 1000;
  const double seconds = static_cast<double>(wholeSeconds) + static_cast<double>(h % 1000) / 1000.0;
  return static_cast<double>(DaysFromCivil(year, month, day)) + seconds / 86400.0;
}

std::string SecondsToTimeText(double seconds, bool showMs) {
  if (!(seconds >= 0.0 && seconds < 86400.0)) return {};
  const double whole = std::floor(seconds);
  const Hms t = splitSeconds(static_cast<int64_t>(whole));
  // Fills from the right and keeps leading zeros, so 5 at width 2 becomes "05". The width must not
  // exceed the three-character buffer.
  auto appendDigits = [](std::string& out, int64_t v, int width) {
    char digits[3];
    for (int i = width - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    out.append(digits, static_cast<std::size_t>(width));
  };
  std::string text = std::to_string(t.hours);
  text += ':';
  appendDigits(text, t.minutes, 2);
  text += ':';
  appendDigits(text, t.seconds, 2);
  if (showMs) {
    text += '.';
    appendDigits(text, static_cast<int64_t>(std::floor((seconds - whole) * 1000.0)), 3);
  }
  return text;
}

}  // namespace varnel
