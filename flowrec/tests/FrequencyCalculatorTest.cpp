#include "flowrec/FrequencyCalculator.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

using platform::LocalDateTime;
using platform::ManualClock;

TEST(FrequencyCalculatorTest, ZeroRightAfterReset) {
  auto clock = std::make_shared<ManualClock>(LocalDateTime{45000, 100.0});
  FrequencyCalculator f(clock);
  f.Tick();
  EXPECT_EQ(f.getFrequency(), 0.0);
}

TEST(FrequencyCalculatorTest, CoversTheCurrentAndPreviousWindow) {
  auto clock = std::make_shared<ManualClock>(LocalDateTime{45000, 100.0});
  FrequencyCalculator f(clock);
  for (int i = 0; i < 50; ++i) {
    clock->advanceMilliseconds(100);
    f.Tick();
  }
  EXPECT_DOUBLE_EQ(f.getFrequency(), 10.0);  // 50 ticks in 5 s
  for (int i = 0; i < 50; ++i) {
    clock->advanceMilliseconds(100);
    f.Tick();
  }
  // The window shifted at tick 100: counts start again from that moment's
  // predecessor window (the reset), so 100 ticks over 10 s.
  EXPECT_DOUBLE_EQ(f.getFrequency(), 10.0);
  for (int i = 0; i < 150; ++i) {
    clock->advanceMilliseconds(50);
    f.Tick();
  }
  // 250 ticks: window start at tick 100 (t=10 s), 150 ticks since then in 7.5 s.
  EXPECT_DOUBLE_EQ(f.getFrequency(), 20.0);
}

TEST(FrequencyCalculatorTest, ZeroJustAfterMidnight) {
  auto clock = std::make_shared<ManualClock>(LocalDateTime{45000, 86390.0});
  FrequencyCalculator f(clock);
  f.Tick();
  clock->advanceMilliseconds(20000);  // 00:00:10 of the next day
  EXPECT_EQ(f.getFrequency(), 0.0);
}

}  // namespace
}  // namespace varnel
