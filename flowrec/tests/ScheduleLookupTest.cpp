#include "flowrec/ScheduleLookup.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(ScheduleLookupTest, ModeInForce) {
  WeekSchedule s;
  ResetWeekSchedule(s);
  s.day(1) = {{0, 1}, {28800, 3}, {64800, 1}};
  s.day(2) = {{28800, 2}};
  s.day(3) = {{0, 0}, {3600, 1}, {3600, 2}};
  s.day(4) = {};
  struct Case {
    int weekday;
    double seconds;
    uint8_t mode;
  } cases[] = {
      {1, 28799.999, 1}, {1, 28800, 3}, {1, 64799, 3},
      {1, 64800, 1},     {1, 86399, 1}, {2, 0, 2},     // the first entry also holds before its start
      {2, 50000, 2},     {3, 3599, 0},  {3, 3600, 2},  // the later of two equal starts wins
      {4, 100, 1},                                     // empty day
      {0, 100, 1},       {8, 100, 1},                  // no such weekday
      {7, 100, 1},                                     // the default day
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetScheduleMode(s, c.weekday, c.seconds), c.mode) << c.weekday << " " << c.seconds;
  }
  EXPECT_TRUE(DayHasDisconnect(s, 1));
  EXPECT_FALSE(DayHasDisconnect(s, 2));
  EXPECT_FALSE(DayHasDisconnect(s, 4));
  EXPECT_FALSE(DayHasDisconnect(s, 0));
  EXPECT_FALSE(DayHasDisconnect(s, 8));
}

}  // namespace
}  // namespace varnel
