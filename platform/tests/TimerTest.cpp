#include "platform/EventLoop.h"
#include "platform/Timer.h"

#include <gtest/gtest.h>

namespace varnel::platform {
namespace {

using namespace std::chrono_literals;

TEST(TimerTest, FiresRepeatedlyWhileEnabled) {
  Timer timer;
  int ticks = 0;
  timer.onTimer = [&] { ++ticks; };
  timer.setInterval(5);
  timer.setEnabled(true);
  EXPECT_TRUE(runEventLoopUntil([&] { return ticks >= 3; }, 2s));
}

TEST(TimerTest, HandlerThatDisablesTheTimerKeepsItOff) {
  Timer timer;
  int ticks = 0;
  timer.onTimer = [&] {
    ++ticks;
    timer.setEnabled(false);
  };
  timer.setInterval(5);
  timer.setEnabled(true);
  runEventLoopFor(100ms);
  EXPECT_EQ(ticks, 1);
  timer.setEnabled(true);  // re-arms
  EXPECT_TRUE(runEventLoopUntil([&] { return ticks == 2; }, 2s));
}

TEST(TimerTest, ZeroIntervalNeverFires) {
  Timer timer;
  int ticks = 0;
  timer.onTimer = [&] { ++ticks; };
  timer.setEnabled(true);
  runEventLoopFor(50ms);
  EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace varnel::platform
