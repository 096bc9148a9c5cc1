#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace varnel::platform {
namespace {

using namespace std::chrono_literals;

// Timers on a clock moved by hand: every count is exact.
class TimerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(LocalDateTime{46000, 3600.0});
  Timer timer{clock};
  int ticks = 0;

  void SetUp() override {
    timer.onTimer = [this] { ++ticks; };
  }
};

TEST_F(TimerTest, FiresOnceEveryIntervalWhileEnabled) {
  timer.setInterval(5);
  timer.setEnabled(true);
  clock->runFor(4);
  EXPECT_EQ(ticks, 0);
  clock->runFor(1);
  EXPECT_EQ(ticks, 1);
  clock->runFor(100);
  EXPECT_EQ(ticks, 21);
}

TEST_F(TimerTest, TicksComeOnlyFromTheEventLoop) {
  timer.setInterval(5);
  timer.setEnabled(true);
  clock->advanceMilliseconds(5);
  EXPECT_EQ(ticks, 0);
  DoEvents();
  EXPECT_EQ(ticks, 1);
}

TEST_F(TimerTest, HandlerThatDisablesTheTimerKeepsItOff) {
  timer.onTimer = [&] {
    ++ticks;
    timer.setEnabled(false);
  };
  timer.setInterval(5);
  timer.setEnabled(true);
  clock->runFor(100);
  EXPECT_EQ(ticks, 1);
  timer.setEnabled(true);  // re-arms with a full interval
  clock->runFor(4);
  EXPECT_EQ(ticks, 1);
  clock->runFor(1);
  EXPECT_EQ(ticks, 2);
}

TEST_F(TimerTest, ReArmingPostponesTheTickByAFullInterval) {
  timer.setInterval(150);
  timer.setEnabled(true);
  // Re-armed more often than its interval, as a timeout at every event.
  for (int i = 0; i < 10; ++i) {
    clock->runFor(30);
    timer.setEnabled(false);
    timer.setEnabled(true);
  }
  clock->runFor(149);
  EXPECT_EQ(ticks, 0);
  clock->runFor(1);
  EXPECT_EQ(ticks, 1);
}

TEST_F(TimerTest, AShorterIntervalTakesEffectAtOnce) {
  timer.setInterval(60000);
  timer.setEnabled(true);
  timer.setInterval(10);
  clock->runFor(20);
  EXPECT_EQ(ticks, 2);
  // Switched off between ticks: none comes after.
  timer.setEnabled(false);
  clock->runFor(100);
  EXPECT_EQ(ticks, 2);
}

TEST_F(TimerTest, ALongerIntervalWaitsItsFullLength) {
  timer.setInterval(10);
  timer.setEnabled(true);
  clock->runFor(5);
  timer.setInterval(40);
  clock->runFor(39);
  EXPECT_EQ(ticks, 0);
  clock->runFor(1);
  EXPECT_EQ(ticks, 1);
}

TEST_F(TimerTest, APeriodicTimerKeepsItsPhaseWhenTicksComeLate) {
  // A busy loop delivers every tick 8 ms late; the next tick is still due an
  // interval after the last one was due, not after it ran.
  timer.setInterval(30);
  timer.setEnabled(true);
  clock->advanceMilliseconds(38);
  DoEvents();
  EXPECT_EQ(ticks, 1);
  for (int i = 0; i < 49; ++i) {
    clock->advanceMilliseconds(30);
    DoEvents();
  }
  EXPECT_EQ(ticks, 50);
  // Delivered more than an interval late, it ticks once and starts afresh.
  clock->advanceMilliseconds(100);
  DoEvents();
  EXPECT_EQ(ticks, 51);
  clock->runFor(29);
  EXPECT_EQ(ticks, 51);
  clock->runFor(1);
  EXPECT_EQ(ticks, 52);
}

TEST_F(TimerTest, ATickQueuedBeforeARestartDoesNotCome) {
  timer.setInterval(5);
  timer.setEnabled(true);
  clock->advanceMilliseconds(5);  // a tick waits on the event loop
  timer.setEnabled(false);
  timer.setEnabled(true);
  DoEvents();
  EXPECT_EQ(ticks, 0);
  clock->runFor(5);
  EXPECT_EQ(ticks, 1);
}

TEST_F(TimerTest, SettingTheWallClockDoesNotMoveTimers) {
  timer.setInterval(1000);
  timer.setEnabled(true);
  clock->set({46001, 3600.0});
  clock->runFor(999);
  EXPECT_EQ(ticks, 0);
  clock->set({45999, 3600.0});
  clock->runFor(1);
  EXPECT_EQ(ticks, 1);
}

TEST_F(TimerTest, ZeroIntervalNeverFires) {
  timer.setEnabled(true);
  clock->runFor(1000);
  EXPECT_EQ(ticks, 0);
}

TEST_F(TimerTest, HandlerMayReplaceItselfOrDestroyTheTimer) {
  // The handler's captures must outlive the handler's own run even when it
  // drops the handler or the timer that holds it.
  auto owned = std::make_unique<Timer>(clock);
  std::string seen;
  owned->onTimer = [&owned, &seen, tag = std::string(64, 'a')] {
    owned->onTimer = nullptr;
    seen = tag;
  };
  owned->setInterval(5);
  owned->setEnabled(true);
  clock->runFor(5);
  EXPECT_EQ(seen, std::string(64, 'a'));

  seen.clear();
  owned->onTimer = [&owned, &seen, tag = std::string(64, 'b')] {
    owned.reset();
    seen = tag;
  };
  clock->runFor(5);
  EXPECT_EQ(seen, std::string(64, 'b'));
  EXPECT_EQ(owned, nullptr);
  clock->runFor(20);
}

TEST(SystemClockTimerTest, FiresOnTheMachinesClock) {
  Timer timer;
  int ticks = 0;
  timer.onTimer = [&] { ++ticks; };
  timer.setInterval(5);
  timer.setEnabled(true);
  EXPECT_TRUE(runEventLoopUntil([&] { return ticks >= 3; }, 10s));
  timer.setEnabled(false);
  const int seen = ticks;
  DoEvents();
  EXPECT_EQ(ticks, seen);
}

}  // namespace
}  // namespace varnel::platform
