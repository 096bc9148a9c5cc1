/*
 * Checks the conversions between day numbers, which are doubles counted from 30 December 1899 with
 * the time as a fraction, integers with decimal fields such as 20130216, and seconds of the day.
 * The first test walks through two centuries against <chrono>. The others pin what happens at the
 * edges of seconds and days and for input out of range. The functions differ there:
 * DateTimeToYMDAndHMS can round up into the next day, while DateToYMD and SecondsToHMSms stay in
 * the current day or second.
 */
#include "common/PackedDateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

namespace varnel {
namespace {

using namespace std::chrono;

constexpr int32_t packTime(int h, int m, int s, int ms) { return h * 10000000 + m * 100000 + s * 1000 + ms; }

// 50709250 ms splits into 14 h, 5 min, 9 s and 250 ms, and so gives 140509250.
int32_t packedMsOfDay(int64_t msOfDay) {
  return packTime(static_cast<int>(msOfDay / 3600000), static_cast<int>(msOfDay / 60000 % 60),
                  static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000));
}

// Every day from 1900 to 2100, with the calendar of <chrono> as the reference.
TEST(PackedDateTimeTest, EveryDayOf1900To2100RoundTrips) {
  const sys_days origin = 1899y / December / 30;
  const sys_days first = 1900y / January / 1;
  const sys_days last = 2100y / December / 31;
  std::mt19937_64 rng(11);
  for (sys_days d = first; d <= last; d += days{1}) {
    const year_month_day ymd{d};
    const int32_t packed = static_cast<int>(ymd.year()) * 10000 +
                           static_cast<int>(static_cast<unsigned>(ymd.month())) * 100 +
                           static_cast<int>(static_cast<unsigned>(ymd.day()));
    const auto dayNumber = static_cast<double>((d - origin).count());
    // Whole day numbers are exact in a double, so exact equality is the right test at midnight.
    ASSERT_EQ(YMDAndHMSToDate(packed, 0), dayNumber) << packed;
    ASSERT_EQ(DateToYMD(dayNumber), packed);
    ASSERT_EQ(DateToYMD(dayNumber + 0.5), packed);
    // This is the last double before the next midnight; DateToYMD has to cut it down to the same
    // day, not round it.
    ASSERT_EQ(DateToYMD(std::nextafter(dayNumber + 1.0, 0.0)), packed);

    const int64_t times[] = {0,
                             1,
                             999,
                             1001,
                             86399999,
                             static_cast<int64_t>(rng() % 86400000),
                             static_cast<int64_t>(rng() % 86400000),
                             static_cast<int64_t>(rng() % 86400000)};
    for (const int64_t msOfDay : times) {
      const int32_t hms = packedMsOfDay(msOfDay);
      int32_t outYmd = 0;
      int32_t outHms = 0;
      // Near day 40000 a double resolves less than a microsecond. That is enough to keep
      // milliseconds apart but not exact, so cutting instead of rounding on the way back could
      // lose one.
      DateTimeToYMDAndHMS(YMDAndHMSToDate(packed, hms), outYmd, outHms);
      ASSERT_EQ(outYmd, packed) << hms;
      ASSERT_EQ(outHms, hms) << packed;
    }
  }
}

TEST(PackedDateTimeTest, SecondsToHMSms) {
  EXPECT_EQ(SecondsToHMSms(0), 0);
  EXPECT_EQ(SecondsToHMSms(50709.25), packTime(14, 5, 9, 250));
  EXPECT_EQ(SecondsToHMSms(86399.999), packTime(23, 59, 59, 999));
  // A full day, anything beyond it, negative values and NaN all give 0, which a caller cannot tell
  // from midnight.
  EXPECT_EQ(SecondsToHMSms(86400), 0);
  EXPECT_EQ(SecondsToHMSms(1e300), 0);
  EXPECT_EQ(SecondsToHMSms(0.123), 123);
  EXPECT_EQ(SecondsToHMSms(1.0), 1000);
  EXPECT_EQ(SecondsToHMSms(-1.0), 0);
  EXPECT_EQ(SecondsToHMSms(std::numeric_limits<double>::quiet_NaN()), 0);
  // Within 0.0001 ms of the next second: stays in its second.
  EXPECT_EQ(SecondsToHMSms(59.99999995), packTime(0, 0, 59, 999));
  EXPECT_EQ(SecondsToHMSms(std::nextafter(86400.0, 0.0)), packTime(23, 59, 59, 999));
}

TEST(PackedDateTimeTest, DateTimeToPackedFormsAndBack) {
  // This is day number 41321.
  const double day = static_cast<double>((sys_days{2013y / February / 16} - sys_days{1899y / December / 30}).count());
  const double date = day + 50709.25 / 86400.0;
  int32_t ymd = 0;
  int32_t hms = 0;
  DateTimeToYMDAndHMS(date, ymd, hms);
  EXPECT_EQ(ymd, 20130216);
  EXPECT_EQ(hms, packTime(14, 5, 9, 250));
  // The packed form keeps whole milliseconds, so the way back may be off by half of one, here
  // expressed in days.
  EXPECT_NEAR(YMDAndHMSToDate(ymd, hms), date, 0.0005 / 86400.0);

  EXPECT_DOUBLE_EQ(YMDAndHMSToDate(20130216, 1500), day + 1.5 / 86400.0);

  // The last moment of a day reads as that day, not the next.
  DateTimeToYMDAndHMS(day + 86399.999 / 86400.0, ymd, hms);
  EXPECT_EQ(ymd, 20130216);
  EXPECT_EQ(hms, packTime(23, 59, 59, 999));
  // Less than half a millisecond before midnight is midnight.
  DateTimeToYMDAndHMS(std::nextafter(day + 1.0, 0.0), ymd, hms);
  // For this same instant DateToYMD still gives the 16th. Here the time is rounded to a
  // millisecond first, and the carry moves the date as well, so both results stay consistent.
  EXPECT_EQ(ymd, 20130217);
  EXPECT_EQ(hms, 0);
  // Before the epoch the whole days round down.
  DateTimeToYMDAndHMS(-0.5, ymd, hms);
  // -0.5 is day -1 plus half a day, hence noon on 29 December and not on the 30th.
  EXPECT_EQ(ymd, 18991229);
  EXPECT_EQ(hms, packTime(12, 0, 0, 0));
}

TEST(PackedDateTimeTest, OutOfRangeInputStaysDefined) {
  EXPECT_EQ(DateToYMD(0), 18991230);
  EXPECT_EQ(DateToYMD(1e300), 0);
  EXPECT_EQ(DateToYMD(-1e300), 0);
  EXPECT_EQ(DateToYMD(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(DateToYMD(2958465.9), 99991231);
  // The day after 31 December 9999 would need a fifth digit for the year, so it gives 0.
  EXPECT_EQ(DateToYMD(2958466), 0);
  EXPECT_EQ(DateToYMD(-693593), 10101);
  int32_t ymd = 1;
  int32_t hms = 1;
  DateTimeToYMDAndHMS(std::numeric_limits<double>::infinity(), ymd, hms);
  EXPECT_EQ(ymd, 0);
  EXPECT_EQ(hms, 0);
  // Fields out of range carry into the next unit.
  EXPECT_EQ(YMDAndHMSToDate(20121301, 0), YMDAndHMSToDate(20130101, 0));
  // Day 0 is the day before the first of the month.
  EXPECT_EQ(YMDAndHMSToDate(20130100, 0), YMDAndHMSToDate(20121231, 0));
  EXPECT_EQ(YMDAndHMSToDate(20130001, 0), YMDAndHMSToDate(20121201, 0));
  // February 2013 has 28 days, so day 32 lies 4 days past its end, on 4 March.
  EXPECT_EQ(YMDAndHMSToDate(20130232, 0), YMDAndHMSToDate(20130304, 0));
  // Extreme arguments give finite values.
  for (const int32_t v : {0, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_TRUE(std::isfinite(YMDAndHMSToDate(v, v)));
  }
}

TEST(PackedDateTimeTest, SecondsToTimeText) {
  EXPECT_EQ(SecondsToTimeText(50709.25, true), "14:05:09.250");
  EXPECT_EQ(SecondsToTimeText(50709.25, false), "14:05:09");
  // The hour has no leading zero, unlike the minutes and seconds.
  EXPECT_EQ(SecondsToTimeText(0.05, true), "0:00:00.050");
  EXPECT_EQ(SecondsToTimeText(307, false), "0:05:07");
  EXPECT_EQ(SecondsToTimeText(46800, false), "13:00:00");
  // SecondsToHMSms gives 999 ms for this same value, so the text and the packed form can differ by
  // one millisecond.
  EXPECT_EQ(SecondsToTimeText(86399.999, true), "23:59:59.998");
  // Seconds outside the day give an empty text, which differs from midnight, unlike the 0 that
  // SecondsToHMSms returns.
  EXPECT_EQ(SecondsToTimeText(-1, true), "");
  EXPECT_EQ(SecondsToTimeText(86400, false), "");
  EXPECT_EQ(SecondsToTimeText(std::numeric_limits<double>::quiet_NaN(), false), "");
}

}  // namespace
}  // namespace varnel
