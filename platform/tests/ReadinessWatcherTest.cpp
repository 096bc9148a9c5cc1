/*
 * Checks that ReadinessWatcher calls a handler from the event loop while its descriptor has
 * something to read, and stops once the descriptor is removed. Pipes supply the descriptors, and
 * nothing is called until a test runs the loop.
 */
#include "platform/ReadinessWatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/EventLoop.h"

namespace varnel::platform {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds.data()), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int readEnd() const { return fds[0]; }
  void put(char c) const { EXPECT_EQ(::write(fds[1], &c, 1), 1); }
  char take() const {
    char c = 0;
    EXPECT_EQ(::read(fds[0], &c, 1), 1);
    return c;
  }
  std::array<int, 2> fds{};
};

TEST(ReadinessWatcherTest, CallsWhileReadableUntilRemoved) {
  ReadinessWatcher watcher;
  ASSERT_TRUE(watcher.ok());
  Pipe pipe;
  std::string got;
  // The handler takes one byte per call. Two bytes are waiting, so "ab" arrives only if the
  // watcher calls again for input left unread.
  ASSERT_TRUE(watcher.add(pipe.readEnd(), [&] { got += pipe.take(); }));
  pipe.put('a');
  pipe.put('b');
  EXPECT_TRUE(runEventLoopUntil([&] { return got == "ab"; }, 2s));
  runEventLoopFor(30ms);  // drained: no more calls
  EXPECT_EQ(got, "ab");

  watcher.remove(pipe.readEnd());
  // This byte stays unread, so the pipe is readable throughout the wait and only the removal keeps
  // the handler from being called.
  pipe.put('c');
  runEventLoopFor(50ms);
  EXPECT_EQ(got, "ab");
  EXPECT_FALSE(watcher.add(-1, [] {}));
}

TEST(ReadinessWatcherTest, AHandlerMayRemoveItselfAndOthers) {
  ReadinessWatcher watcher;
  Pipe first;
  Pipe second;
  int firstCalls = 0;
  int secondCalls = 0;
  // Whichever runs first removes both, so the other is not called even when
  // both were reported readable together.
  const auto removeBoth = [&] {
    watcher.remove(first.readEnd());
    watcher.remove(second.readEnd());
  };
  // The handler removes its own registration while it is still running, so the watcher must keep
  // the function alive until it returns.
  ASSERT_TRUE(watcher.add(first.readEnd(), [&] {
    ++firstCalls;
    removeBoth();
  }));
  ASSERT_TRUE(watcher.add(second.readEnd(), [&] {
    ++secondCalls;
    removeBoth();
  }));
  first.put('x');
  second.put('y');
  EXPECT_TRUE(runEventLoopUntil([&] { return firstCalls + secondCalls > 0; }, 2s));
  runEventLoopFor(50ms);
  EXPECT_EQ(firstCalls + secondCalls, 1);
}

}  // namespace
}  // namespace varnel::platform
