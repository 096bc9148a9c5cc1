#include "platform/EventLoop.h"
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <memory>
#include <string>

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

TEST(TimerTest, ReArmingPostponesTheTickByAFullInterval) {
  Timer timer;
  int ticks = 0;
  timer.onTimer = [&] { ++ticks; };
  timer.setInterval(150);
  timer.setEnabled(true);
  // Re-armed more often than its interval, as a timeout at every event.
  for (int i = 0; i < 10; ++i) {
    runEventLoopFor(30ms);
    timer.setEnabled(false);
    timer.setEnabled(true);
  }
  EXPECT_EQ(ticks, 0);
  EXPECT_TRUE(runEventLoopUntil([&] { return ticks == 1; }, 2s));
}

TEST(TimerTest, AShorterIntervalTakesEffectAtOnce) {
  Timer timer;
  int ticks = 0;
  timer.onTimer = [&] { ++ticks; };
  timer.setInterval(60000);
  timer.setEnabled(true);
  timer.setInterval(10);
  EXPECT_TRUE(runEventLoopUntil([&] { return ticks >= 2; }, 5s));
  // Switched off between ticks: none comes after.
  timer.setEnabled(false);
  const int seen = ticks;
  runEventLoopFor(50ms);
  EXPECT_EQ(ticks, seen);
}

TEST(TimerTest, APeriodicTimerKeepsItsRateWhenTicksComeLate) {
  // A busy loop delivers ticks late; the timer must still tick as often as a
  // plain system timer of the same interval beside it.
  Timer timer;
  int ticks = 0;
  timer.onTimer = [&] { ++ticks; };
  timer.setInterval(30);
  timer.setEnabled(true);
  QTimer reference;
  reference.setTimerType(Qt::PreciseTimer);
  int referenceTicks = 0;
  QObject::connect(&reference, &QTimer::timeout, [&] { ++referenceTicks; });
  reference.start(30);
  QTimer load;
  QObject::connect(&load, &QTimer::timeout, [] {
    const auto until = std::chrono::steady_clock::now() + 8ms;
    while (std::chrono::steady_clock::now() < until) {
    }
  });
  load.start(0);
  runEventLoopFor(1500ms);
  load.stop();
  EXPECT_GE(ticks, referenceTicks - 2) << referenceTicks;
}

TEST(TimerTest, ZeroIntervalNeverFires) {
  Timer timer;
  int ticks = 0;
  timer.onTimer = [&] { ++ticks; };
  timer.setEnabled(true);
  runEventLoopFor(50ms);
  EXPECT_EQ(ticks, 0);
}

TEST(TimerTest, HandlerMayReplaceItselfOrDestroyTheTimer) {
  // The handler's captures must outlive the handler's own run even when it
  // drops the handler or the timer that holds it.
  auto timer = std::make_unique<Timer>();
  std::string seen;
  timer->onTimer = [&timer, &seen, tag = std::string(64, 'a')] {
    timer->onTimer = nullptr;
    seen = tag;
  };
  timer->setInterval(5);
  timer->setEnabled(true);
  ASSERT_TRUE(runEventLoopUntil([&] { return !seen.empty(); }, 2s));
  EXPECT_EQ(seen, std::string(64, 'a'));

  seen.clear();
  timer->onTimer = [&timer, &seen, tag = std::string(64, 'b')] {
    timer.reset();
    seen = tag;
  };
  ASSERT_TRUE(runEventLoopUntil([&] { return !seen.empty(); }, 2s));
  EXPECT_EQ(seen, std::string(64, 'b'));
  EXPECT_EQ(timer, nullptr);
  runEventLoopFor(20ms);
}

}  // namespace
}  // namespace varnel::platform
