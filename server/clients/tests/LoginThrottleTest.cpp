// Password guessing slowed by address: the throttle's turns, and logins
// through real sockets that wait for them on the event loop.
#include "server/clients/LoginThrottle.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/clients/tests/ClientTestSupport.h"

namespace varnel::testing {
namespace {

using namespace std::chrono_literals;

TEST(LoginThrottleTest, DelaysGrowAfterTheFreeFailuresAndTurnsComeOneAtATime) {
  LoginThrottle t;
  std::vector<std::pair<std::string, int64_t>> lines;
  t.onRefusalCount = [&](const std::string& a, int64_t n) { lines.emplace_back(a, n); };
  const std::string a = "192.0.2.7";
  int64_t now = 1000;
  for (int k = 0; k < LoginThrottle::kFreeFailures; ++k) {
    EXPECT_EQ(t.login(a, now).waitMs, 0) << k;
    t.refused(a, now, true);
  }
  // Each failure doubles the wait, up to its bound; each turn follows the last.
  for (const int64_t expected : {250, 500, 1000, 2000, 4000, 4000}) {
    const LoginThrottle::Turn turn = t.login(a, now);
    EXPECT_FALSE(turn.refuseNow);
    EXPECT_EQ(turn.waitMs, expected);
    now += turn.waitMs;
    t.refused(a, now, true);
  }
  // Logins asked together wait one after another; past the longest wait
  // they are refused unchecked.
  EXPECT_EQ(t.login(a, now).waitMs, 4000);
  EXPECT_EQ(t.login(a, now).waitMs, 8000);
  EXPECT_TRUE(t.login(a, now).refuseNow);
  // Other addresses, and the same user from them, are not slowed.
  EXPECT_EQ(t.login("192.0.2.8", now).waitMs, 0);
  // A count line at the first refusal, then at most one a minute.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(a, int64_t{1}));
  EXPECT_TRUE(t.tick(now));
  EXPECT_EQ(lines.size(), 1u);
  now = 1000 + LoginThrottle::kLogIntervalMs;
  t.tick(now);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], std::make_pair(a, int64_t{10}));
  // A quiet minute after the last turn forgets the address.
  now += LoginThrottle::kQuietMs + LoginThrottle::kMaxWaitMs;
  EXPECT_FALSE(t.tick(now));
  EXPECT_EQ(t.addresses(), 0u);
  EXPECT_EQ(t.login(a, now).waitMs, 0);
}

TEST(LoginThrottleTest, KeysAndTheTableBound) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginThrottle::keyOf(c.address), c.key) << c.address;

  LoginThrottle t;
  int64_t logged = 0;
  t.onRefusalCount = [&](const std::string&, int64_t n) { logged += n; };
  const auto address = [](size_t k) {
    return "10." + std::to_string(k >> 16 & 255) + "." + std::to_string(k >> 8 & 255) + "." + std::to_string(k & 255);
  };
  for (size_t k = 0; k < LoginThrottle::kMaxAddresses + 100; ++k) {
    for (int f = 0; f < 3; ++f) t.refused(address(k), static_cast<int64_t>(k), true);
  }
  EXPECT_EQ(t.addresses(), LoginThrottle::kMaxAddresses);
  // The addresses that left took their counts to the log.
  EXPECT_EQ(logged, 100 * 2 + static_cast<int64_t>(LoginThrottle::kMaxAddresses + 100));
}

class ThrottledLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    h.setRoot("FallbackPassword", "guess-me");
    h.start();
  }
  // "0010", then "0012" with the hash; the client waits for "0013".
  static bool ask(RawClient& c, const std::string& storedHash) {
    if (!c.send("0010")) return false;
    ParamMessage m;
    if (!c.next(m) || m.GetField(FIELD_MESSAGE, "") != "0011") return false;
    ParamMessage login;
    login.SetField(FIELD_MESSAGE, "0012");
    login.SetField(2, "varnel");
    login.SetField(3, HashPassword(m.GetField(2, "") + storedHash));
    return c.send(login);
  }
  ProtocolHarness h;
};

// Failures from one address: the sixth login waits its turn on a timer
// (the loop serves others meanwhile), right or wrong, while the same user
// logs in from another address at once.
TEST_F(ThrottledLogin, ALoginFromAGuessingAddressWaitsItsTurnWhileOthersAreServed) {
  for (int k = 0; k < LoginThrottle::kFreeFailures; ++k) {
    RawClient c(h.port());
    EXPECT_EQ(loginAs(c, "varnel", HashPassword("wrong")), 0) << k;
  }
  RawClient guess(h.port());
  ASSERT_TRUE(ask(guess, HashPassword("wrong")));
  RawClient right(h.port());
  ASSERT_TRUE(ask(right, HashPassword("guess-me")));
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return h.sessions.waitingLogins() == 2; }, kWait));
  ParamMessage m;
  EXPECT_FALSE(guess.next(m, 50ms));
  // The loop is free: another address logs in, the same user.
  RawClient elsewhere(h.port(), 0, "127.0.0.2");
  EXPECT_EQ(loginAs(elsewhere, "varnel", HashPassword("guess-me")), 1);
  // The first turn comes after 250 ms of the server's clock, the next one
  // 250 ms after it.
  h.localClock->runFor(249);
  EXPECT_FALSE(guess.next(m, 20ms));
  h.localClock->runFor(1);
  ASSERT_TRUE(guess.next(m));
  EXPECT_EQ(m.GetField(4, ""), std::string(1, '\0'));
  EXPECT_TRUE(guess.waitClosed());
  EXPECT_FALSE(right.next(m, 20ms));
  h.localClock->runFor(500);
  ASSERT_TRUE(right.next(m));
  EXPECT_EQ(m.GetField(4, ""), std::string(1, '\x01'));
  EXPECT_EQ(h.sessions.waitingLogins(), 0u);
  EXPECT_TRUE(h.logHas("Login refused 1 times from 127.0.0.1."));
  EXPECT_FALSE(h.logHas("Login refused 6 times"));
  h.localClock->runFor(LoginThrottle::kLogIntervalMs);
  EXPECT_TRUE(h.logHas("Login refused 5 times from 127.0.0.1."));
}

// A connection whose login waits is still one that has not logged in:
// another message from it closes it, and its turn then finds nothing.
TEST_F(ThrottledLogin, AWaitingConnectionThatSpeaksAgainIsClosed) {
  for (int k = 0; k < LoginThrottle::kFreeFailures; ++k) {
    RawClient c(h.port());
    EXPECT_EQ(loginAs(c, "varnel", HashPassword("wrong")), 0) << k;
  }
  RawClient guess(h.port());
  ASSERT_TRUE(ask(guess, HashPassword("guess-me")));
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return h.sessions.waitingLogins() == 1; }, kWait));
  ParamMessage again;
  again.SetField(FIELD_MESSAGE, "0012");
  again.SetField(2, "varnel");
  ASSERT_TRUE(guess.send(again));
  EXPECT_TRUE(guess.waitClosed());
  EXPECT_TRUE(h.logHas("ProcessLoginRequest at invalid state = 12"));
  h.localClock->runFor(300);
  EXPECT_EQ(h.sessions.waitingLogins(), 0u);
}

}  // namespace
}  // namespace varnel::testing
