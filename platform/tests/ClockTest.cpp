/*
 * Checks the system clock against the C library's calendar, and the manual clock's carry over
 * midnight in both directions.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace varnel::platform {
namespace {

TEST(ClockTest, SystemClockMatchesLocalCalendar) {
  const LocalDateTime now = Clock::system()->now();
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // 1 January 2000 is day 36526; count forward with the C library.
  std::tm jan2000{};
  jan2000.tm_year = 100;
  jan2000.tm_mday = 1;
  std::tm today{};
  today.tm_year = local.tm_year;
  today.tm_mon = local.tm_mon;
  today.tm_mday = local.tm_mday;
  // Both dates are midnights taken as UTC, so their difference is a multiple of 86400 with no
  // daylight saving shift.
  const auto days = (timegm(&today) - timegm(&jan2000)) / 86400;
  EXPECT_NEAR(now.day, 36526 + days, 1);  // midnight may pass in between
  EXPECT_GE(now.seconds, 0.0);
  EXPECT_LT(now.seconds, 86400.0);
}

TEST(ClockTest, ManualClockCarriesWholeDays) {
  ManualClock clock({45000, 86399.5});
  clock.advanceMilliseconds(700);
  // 86399.5 + 0.7 is 86400.2: one day carried, 0.2 left.
  EXPECT_EQ(clock.now().day, 45001);
  EXPECT_NEAR(clock.now().seconds, 0.2, 1e-9);
  clock.advanceMilliseconds(-400);
  // 0.2 - 0.4 is negative, so a day is borrowed: 86399.8.
  EXPECT_EQ(clock.now().day, 45000);
  EXPECT_NEAR(clock.now().seconds, 86399.8, 1e-9);
}

}  // namespace
}  // namespace varnel::platform
