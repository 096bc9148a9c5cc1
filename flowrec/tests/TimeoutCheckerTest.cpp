/*
 * Drives one checker per test from a shared manual clock, so arming, polling and expiry depend
 * only on the times set here, never on real waiting.
 */
#include "flowrec/TimeoutChecker.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

using platform::LocalDateTime;
using platform::ManualClock;

TEST(TimeoutCheckerTest, NewCheckerAndZeroPeriod) {
  auto clock = std::make_shared<ManualClock>(LocalDateTime{45000, 3600.0});
  TimeoutChecker t(clock);
  EXPECT_FALSE(t.HasTimeout());
  // The deadline equals the current time, and reaching it already counts as expired.
  t.InitTimeout(0);
  EXPECT_TRUE(t.HasTimeout());
  t.StopTimeout();
  EXPECT_FALSE(t.HasTimeout());
}

TEST(TimeoutCheckerTest, PeriodAcrossMidnight) {
  auto clock = std::make_shared<ManualClock>(LocalDateTime{45000, 23 * 3600 + 55 * 60});
  TimeoutChecker t(clock);
  t.InitTimeout(600000);
  // 23:55 plus 600000 ms ends at second 300 of day 45001, so the day number must count as well as
  // the seconds.
  clock->set(LocalDateTime{45001, 60});
  EXPECT_FALSE(t.HasTimeout());
  clock->set(LocalDateTime{45001, 299.999});
  EXPECT_FALSE(t.HasTimeout());
  clock->set(LocalDateTime{45001, 300});
  EXPECT_TRUE(t.HasTimeout());
  clock->set(LocalDateTime{45001, 400});
  EXPECT_TRUE(t.HasTimeout());  // stays reported
}

TEST(TimeoutCheckerTest, ClockSetBackCountsAsTimeout) {
  auto clock = std::make_shared<ManualClock>(LocalDateTime{45000, 36000});
  TimeoutChecker t(clock);
  t.InitTimeout(600000);
  clock->advanceMilliseconds(30000);
  EXPECT_FALSE(t.HasTimeout());  // last check moves to 10:00:30
  clock->advanceMilliseconds(-60000);
  EXPECT_TRUE(t.HasTimeout());
  // A poll that finds the clock behind must not move the last check back, or this repeat would
  // report false.
  EXPECT_TRUE(t.HasTimeout());
  clock->advanceMilliseconds(20000);  // 10:00:10, still before the last check
  EXPECT_TRUE(t.HasTimeout());
  clock->advanceMilliseconds(41000);  // 10:00:31, past the last check again
  EXPECT_FALSE(t.HasTimeout());
  t.InitTimeout(600000);
  EXPECT_FALSE(t.HasTimeout());
}

}  // namespace
}  // namespace varnel
