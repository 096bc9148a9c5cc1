#include "platform/EventLoop.h"
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace varnel::platform {
namespace {

using namespace std::chrono_literals;

TEST(EventLoopTest, PostedCallsRunLaterInOrder) {
  std::string order;
  postEvent([&] { order += 'a'; });
  postEvent([&] { order += 'b'; });
  EXPECT_EQ(order, "");
  DoEvents();
  EXPECT_EQ(order, "ab");
}

TEST(EventLoopTest, PostedCallsAndTheCallsTheyPostAllRun) {
  int depth = 0;
  std::function<void()> next = [&] {
    if (++depth < 50) postEvent(next);
  };
  postEvent(next);
  runPostedEvents();
  EXPECT_EQ(depth, 50);
  runPostedEvents();  // nothing waits: returns at once
  EXPECT_EQ(depth, 50);
}

// A wait with nothing to do must sleep, not spin: the condition is looked at
// about once per wake-up (every 10 ms at most), not thousands of times.
TEST(EventLoopTest, IdleWaitSleepsBetweenChecks) {
  int checks = 0;
  EXPECT_FALSE(runEventLoopUntil(
      [&] {
        ++checks;
        return false;
      },
      300ms));
  EXPECT_GE(checks, 2);
  EXPECT_LE(checks, 100);
}

TEST(EventLoopTest, WaitEndsWhenAnEventMakesTheConditionTrue) {
  bool done = false;
  Timer timer;
  timer.onTimer = [&] {
    done = true;
    timer.setEnabled(false);
  };
  timer.setInterval(30);
  timer.setEnabled(true);
  int checks = 0;
  EXPECT_TRUE(runEventLoopUntil(
      [&] {
        ++checks;
        return done;
      },
      5s));
  EXPECT_LE(checks, 50);

  bool posted = false;
  postEvent([&] { posted = true; });
  EXPECT_TRUE(runEventLoopUntil([&] { return posted; }, 5s));
}

}  // namespace
}  // namespace varnel::platform
