/*
 * Checks date and time arithmetic on pairs of a day number and seconds within the day, where day 0
 * is 30.12.1899. The free functions are tested for carrying, ordering, calendar conversion and
 * text, and PreciseDateTime for the same work done on a stored pair. Tests that need the current
 * time pass a ManualClock to get exact results; calls without a clock read the real time and are
 * checked by range. Most cases sit at midnight, at range ends or at rounding limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/DateTimeLib.h"
#include "base/PreciseDateTime.h"
#include "platform/Clock.h"

namespace varnel {
namespace {

using platform::LocalDateTime;
using platform::ManualClock;

TEST(DateTimeLib, AddCarriesWholeDays) {
  struct Case {
    double date, time, addDate, addTime, wantDate, wantTime;
  };
  // Whole days move from the time to the date until the time lies in 0 to below 86400. For 5 -
  // 259210 = -259205 seconds, four days are borrowed: 345600 - 259205 = 86395, and the date drops
  // from 100 to 96.
  const Case cases[] = {
      {100, 86399.5, 0, 1, 101, 0.5},
      {100, 10, -0.0, -20, 99, 86390},
      {100, 0, 1, 86400 + 3600, 102, 3600},
      {100, 5, 0, 86400.0 * 10 + 1, 110, 6},
      {100, 5, 0, -86400.0 * 3 - 10, 96, 86395},
      {100, 0, 0.5, 0, 100.5, 0},  // a fractional date stays fractional
      {100, 0, 0, -0.001, 99, 86400 - 0.001},
  };
  for (const Case& c : cases) {
    double date = c.date;
    double time = c.time;
    addDateTimePair(date, time, c.addDate, c.addTime);
    EXPECT_EQ(date, c.wantDate) << c.date << " " << c.time << " + " << c.addDate << " " << c.addTime;
    EXPECT_DOUBLE_EQ(time, c.wantTime) << c.date << " " << c.time << " + " << c.addDate << " " << c.addTime;
  }
}

TEST(DateTimeLib, AddRefusesNonFiniteResultsAndEndsForHugeTimes) {
  double date = 1;
  double time = 0;
  EXPECT_THROW(addDateTimePair(date, time, 0, std::numeric_limits<double>::infinity()), std::overflow_error);
  EXPECT_THROW(addDateTimePair(date, time, 0, std::nan("")), std::domain_error);
  // A refused addition must leave both arguments as they were, so results are stored only after
  // the check.
  EXPECT_EQ(date, 1);
  EXPECT_EQ(time, 0);
  // Carrying one day at a time would not end here: taking 86400 from 1e300 does not change the
  // double. The days have to come from a division.
  addDateTimePair(date, time, 0, 1e300);  // no endless carrying loop
  EXPECT_GE(time, 0);
  EXPECT_LT(time, 86400);
  EXPECT_GT(date, 1e290);
}

TEST(DateTimeLib, CompareOrdersDatesFirst) {
  // The result is a code, not a sign: 0 for equal, 1 when the first pair is later, 2 when it is
  // earlier. In the last case 90000 seconds exceed a day but are not carried, so the smaller date
  // decides.
  EXPECT_EQ(compareDateTimePair(5, 100, 5, 100), 0);
  EXPECT_EQ(compareDateTimePair(5, 100, 4, 200), 1);
  EXPECT_EQ(compareDateTimePair(5, 100, 5, 100.001), 2);
  EXPECT_EQ(compareDateTimePair(4, 90000, 5, 0), 2);
}

// Day numbers from Python's datetime.date: (d - date(1899, 12, 30)).days.
TEST(DateTimeLib, DateTextMatchesTheCalendar) {
  struct Case {
    double day;
    const char* text;
  };
  // Day and month are padded to two digits, the year is not, as in "01.01.100". Fractions round
  // down, not towards zero: 46373.999 stays on day 46373, and -0.5 belongs to day -1.
  const Case cases[] = {
      {40973, "05.03.2012"},     {0, "30.12.1899"},       {2, "01.01.1900"},      {61, "01.03.1900"},
      {36585, "29.02.2000"},     {2958465, "31.12.9999"}, {-657434, "01.01.100"}, {-36338, "04.07.1800"},
      {46373.999, "17.12.2026"}, {-0.5, "29.12.1899"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateValueToText(c.day), c.text) << c.day;
  // These two values lie one day outside the last accepted day at either end. NaN and huge values
  // must be refused before any conversion to an integer, which would be undefined.
  EXPECT_THROW(DateValueToText(2958466), std::out_of_range);
  EXPECT_THROW(DateValueToText(-657435), std::out_of_range);
  EXPECT_THROW(DateValueToText(std::nan("")), std::out_of_range);
  EXPECT_THROW(DateValueToText(1e300), std::out_of_range);
}

// Dates from Python's datetime: date(1899, 12, 30) + timedelta(days=day).
TEST(DateTimeLib, CalendarDateOfDayMatchesPython) {
  struct Case {
    int32_t day;
    CalendarDate date;
  };
  // This conversion reaches further back than the text function: day -693593 is the first day of
  // year 1, while DateValueToText stops at -657434.
  const Case cases[] = {
      {0, {1899, 12, 30}},   {-1, {1899, 12, 29}}, {2, {1900, 1, 1}},
      {60, {1900, 2, 28}},   {61, {1900, 3, 1}},   {36585, {2000, 2, 29}},
      {40973, {2012, 3, 5}}, {-693593, {1, 1, 1}}, {2958465, {9999, 12, 31}},
  };
  for (const Case& c : cases) {
    const CalendarDate got = CalendarDateOfDay(c.day);
    EXPECT_EQ(got.year, c.date.year) << c.day;
    EXPECT_EQ(got.month, c.date.month) << c.day;
    EXPECT_EQ(got.day, c.date.day) << c.day;
  }
}

TEST(PreciseDateTime, TimeText) {
  struct Case {
    double time;
    bool showMs;
    const char* text;
  };
  // The hour is unpadded, minutes and seconds have two digits. Milliseconds are cut, not rounded:
  // the double nearest 86399.999 lies just below it, so .998 is shown. Times outside 0 to below
  // 86400, and NaN, give an empty text.
  const Case cases[] = {
      {50709.25, true, "14:05:09.250"},
      {50709.25, false, "14:05:09"},
      {0.05, true, "0:00:00.050"},
      {86399.999, true, "23:59:59.998"},
      {307, false, "0:05:07"},
      {46800, false, "13:00:00"},
      {-1, true, ""},
      {86400, false, ""},
      {std::nan(""), false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PreciseDateTime(0, c.time).TimeString(c.showMs), c.text) << c.time;
}

TEST(DateTimeLib, DaySecondsAndCurrentPairFromTheClock) {
  EXPECT_DOUBLE_EQ(DateTimeToDaySeconds(40973.5), 43200);
  // The day is the floor, so -0.25 is day -1 plus 0.75 of a day, which is 64800 seconds.
  EXPECT_DOUBLE_EQ(DateTimeToDaySeconds(-0.25), 64800);

  // The clock reads date and time in one step: just before and just after
  // midnight the pair always belongs together.
  ManualClock clock(LocalDateTime{46372, 86399.999});
  double date = 0;
  double seconds = 0;
  GetCurrentDateAndSeconds(date, seconds, clock);
  EXPECT_EQ(date, 46372);
  EXPECT_DOUBLE_EQ(seconds, 86399.999);
  // Two milliseconds more give 86400.001 seconds, so the date moves on and about 0.001 remains.
  // The subtraction leaves a rounding error, hence the tolerance.
  clock.advanceMilliseconds(2);
  GetCurrentDateAndSeconds(date, seconds, clock);
  EXPECT_EQ(date, 46373);
  EXPECT_NEAR(seconds, 0.001, 1e-9);

  // With no clock argument the real time is read, so just the ranges can be checked; day 40000
  // falls in July 2009.
  GetCurrentDateAndSeconds(date, seconds);
  EXPECT_GT(date, 40000);
  EXPECT_GE(seconds, 0);
  EXPECT_LT(seconds, 86400);
}

TEST(PreciseDateTime, ArithmeticCarriesDays) {
  PreciseDateTime value(100, 86399.5);
  value.AddDateTimeValues(0, 1);
  EXPECT_EQ(value, PreciseDateTime(101, 0.5));

  value.setDateTime(100, 10);
  // 10 - 20 gives -10 seconds, so one day is borrowed: day 99 and 86390 seconds.
  value.subtract(PreciseDateTime(0, 20));
  EXPECT_EQ(value, PreciseDateTime(99, 86390));

  value.setDateTime(100, 0);
  value.add(PreciseDateTime(1, 86400 + 3600));
  EXPECT_EQ(value, PreciseDateTime(102, 3600));
}

TEST(PreciseDateTime, NewCopyAndSetters) {
  PreciseDateTime value;
  EXPECT_EQ(value.getDate(), 0);
  EXPECT_EQ(value.getTime(), 0);
  value.setDate(5);
  value.setTime(90000);  // stored as given
  double d = 0;
  double t = 0;
  value.getDateTime(d, t);
  EXPECT_EQ(d, 5);
  EXPECT_EQ(t, 90000);
  PreciseDateTime other;
  other.copy(value);
  EXPECT_EQ(other, value);
  EXPECT_EQ(other.compare(value), 0);
  EXPECT_EQ(other.compare(PreciseDateTime(4, 200)), 1);
  EXPECT_EQ(PreciseDateTime(5, 100).compare(PreciseDateTime(5, 100.001)), 2);
}

TEST(PreciseDateTime, PassedTimeUsesTheClock) {
  ManualClock clock(LocalDateTime{46373, 43200});
  const PreciseDateTime past(46373, 43200 - 90);
  EXPECT_EQ(past.getPassedTime(clock), PreciseDateTime(0, 90));
  const PreciseDateTime future(46373, 43205);
  // A moment 5 seconds ahead gives a negative span. The seconds stay non-negative and the sign is
  // carried by the date: -1 day plus 86395 seconds.
  EXPECT_EQ(future.getPassedTime(clock), PreciseDateTime(-1, 86400 - 5));

  PreciseDateTime now;
  now.setCurrentDateTime(clock);
  EXPECT_EQ(now, PreciseDateTime(46373, 43200));

  const PreciseDateTime start = [] {
    PreciseDateTime p;
    p.setCurrentDateTime();
    return p;
  }();
  const PreciseDateTime passed = start.getPassedTime();
  // The date part stays 0 even if midnight passes between the two readings, because the difference
  // borrows the day back.
  EXPECT_EQ(passed.getDate(), 0);
  EXPECT_LT(passed.getTime(), 5);
}

TEST(PreciseDateTime, FromDateTimeValueAndTextForms) {
  PreciseDateTime value;
  // The fraction becomes seconds: 0.5 * 86400 = 43200.
  value.fromDateTimeValue(40973.5);
  EXPECT_EQ(value, PreciseDateTime(40973, 43200));
  EXPECT_EQ(value.DateString(), "05.03.2012");
  value.setTime(50709.25);
  EXPECT_EQ(value.toString(true), "05.03.2012 14:05:09.250");
  EXPECT_EQ(value.toString(false), "05.03.2012 14:05:09");
  value.setTime(86400);
  // A time of 86400 has no text, but the date and the separating space are still written.
  EXPECT_EQ(value.toString(true), "05.03.2012 ");
}

TEST(PreciseDateTime, HourRoundsToTheSecondHalvesToEven) {
  struct Case {
    double time;
    int16_t hour;
  };
  // The time is first rounded to a whole second, a half going to the even neighbour, and then
  // divided by 3600. So 3599.5 becomes 3600 and hour 1, 7200.5 becomes 7200 and hour 2, and
  // 86399.6 becomes 86400, which gives hour 24.
  const Case cases[] = {{3599.4, 0}, {3599.5, 1}, {86399.6, 24}, {7200.5, 2}, {0, 0}, {43199.5, 12}};
  for (const Case& c : cases) EXPECT_EQ(PreciseDateTime(0, c.time).hour(), c.hour) << c.time;
  // 3598.5 rounds to the even 3598, still hour 0; 7199.5 to 7200, hour 2.
  EXPECT_EQ(PreciseDateTime(0, 7199.5).hour(), 2);
  // 1e12 seconds are about 277 million hours, far beyond int16_t, and must raise an error rather
  // than wrap.
  EXPECT_THROW(PreciseDateTime(0, 1e12).hour(), std::overflow_error);
}

}  // namespace
}  // namespace varnel
