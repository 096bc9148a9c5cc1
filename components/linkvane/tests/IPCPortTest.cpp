/*
 * Exercises linked ports on the real event loop. Sending only queues a delivery, so a test sends,
 * optionally changes ports or observers while the message waits, then runs the loop and looks at
 * what the recorders received. The fixture links ports a and b and puts one recorder on each.
 * Checks that something does not arrive also run the loop first, since an empty recorder proves
 * nothing while deliveries are still queued.
 */
#include "components/linkvane/IPCPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/linkvane/PortObserver.h"
#include "platform/EventLoop.h"

namespace varnel {
namespace {

using namespace std::chrono_literals;

// Records the bytes of every message it gets; may run an action on each.
class Recorder : public IIPCPortObserver {
 public:
  void onMessage(const IPCMessage& msg) override {
    // Copied into a string, because the bytes are valid only during this call.
    received.emplace_back(msg.bytes());
    // Runs after the message is recorded, so an action that closes the port does not lose the
    // record.
    if (action) action();
  }
  std::vector<std::string> received;
  std::function<void()> action;
};

IPCMessage text(const std::string& s) {
  IPCMessage message;
  message.setBytes(s);
  return message;
}

// Lets queued deliveries run.
void settle() {
  // Several passes, to give deliveries that are posted during an earlier pass a chance to run too.
  for (int i = 0; i < 5; ++i) platform::DoEvents();
}

class IPCPortTest : public ::testing::Test {
 protected:
  std::shared_ptr<IPCPort> a = IPCPort::create();
  std::shared_ptr<IPCPort> b = IPCPort::create();
  Recorder atA;
  Recorder atB;

  void SetUp() override {
    ASSERT_EQ(a->connect(*b), IPCPort::kLinked);
    a->addObserver(atA);
    b->addObserver(atB);
  }
};

TEST_F(IPCPortTest, DeliversLaterToTheLinkedPortOnly) {
  EXPECT_TRUE(a->send(text("hello")));
  EXPECT_TRUE(atB.received.empty());  // never inside send
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return !atB.received.empty(); }, 2s));
  EXPECT_EQ(atB.received, std::vector<std::string>{"hello"});
  // Keeps the loop running after the arrival at b, so a stray delivery to a would have time to
  // show.
  settle();
  EXPECT_TRUE(atA.received.empty());  // not the sender's own observers
}

TEST_F(IPCPortTest, LinksWorkBothWaysAndKeepOrder) {
  b->send(text("1"));
  b->send(text("2"));
  a->send(text("x"));
  // Order is checked per receiver; the message from a in between does not disturb the sequence
  // from b.
  b->send(text("3"));
  settle();
  EXPECT_EQ(atA.received, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(atB.received, std::vector<std::string>{"x"});
}

TEST_F(IPCPortTest, MessageOwnsItsBytes) {
  std::string buffer = "first";
  IPCMessage message;
  message.setData(MemoryChunkPtr(buffer.data(), static_cast<int32_t>(buffer.size())));
  a->send(message);
  buffer = "XXXXX";  // the sender reuses its memory at once
  // The queued delivery has a copy of the whole message, so new content given to this one before
  // the loop runs must not show at b.
  message.setLong(9);
  settle();
  EXPECT_EQ(atB.received, std::vector<std::string>{"first"});
}

TEST_F(IPCPortTest, AllObserversOfThePortGetTheMessage) {
  Recorder second;
  b->addObserver(second);
  b->addObserver(second);  // added once only
  a->send(text("m"));
  settle();
  EXPECT_EQ(atB.received.size(), 1u);
  EXPECT_EQ(second.received.size(), 1u);
  b->removeObserver(second);
  a->send(text("n"));
  settle();
  EXPECT_EQ(second.received.size(), 1u);
  EXPECT_EQ(atB.received.size(), 2u);
}

TEST_F(IPCPortTest, OnePortLinkedToMany) {
  auto c = IPCPort::create();
  Recorder atC;
  c->addObserver(atC);
  // Connecting from c's side is enough for a to send to c. b and c stay unlinked, and ports do not
  // forward: what b sends reaches a but not c.
  ASSERT_EQ(c->connect(*a), IPCPort::kLinked);
  EXPECT_EQ(a->linkCount(), 2);
  a->send(text("to all"));
  b->send(text("from b"));
  c->send(text("from c"));
  settle();
  EXPECT_EQ(atB.received, std::vector<std::string>{"to all"});
  EXPECT_EQ(atC.received, std::vector<std::string>{"to all"});
  EXPECT_EQ(atA.received, (std::vector<std::string>{"from b", "from c"}));
}

TEST_F(IPCPortTest, ConnectResults) {
  EXPECT_EQ(a->connect(*a), IPCPort::kSamePort);
  EXPECT_EQ(a->connect(*b), IPCPort::kLinked);  // again: still one link
  EXPECT_EQ(a->linkCount(), 1);
  EXPECT_EQ(b->linkCount(), 1);
  // Lives on the stack without a shared_ptr, so no weak reference to it can be made for the link.
  IPCPort unshared;
  EXPECT_EQ(a->connect(unshared), IPCPort::kNotShared);
  auto closed = IPCPort::create();
  closed->close();
  EXPECT_EQ(a->connect(*closed), IPCPort::kPortClosed);
  EXPECT_EQ(closed->connect(*a), IPCPort::kPortClosed);
  EXPECT_FALSE(closed->send(text("x")));
}

TEST_F(IPCPortTest, MessageForAPortClosedMeanwhileIsDropped) {
  a->send(text("late"));
  b->close();
  settle();
  EXPECT_TRUE(atB.received.empty());
  // Closing b also removed the link held by a, so the next send finds no receiver and answers
  // false.
  EXPECT_EQ(a->linkCount(), 0);
  EXPECT_FALSE(a->send(text("no link")));
}

TEST_F(IPCPortTest, MessageForAPortReleasedMeanwhileIsDropped) {
  a->send(text("late"));
  b.reset();  // destroyed with the message still queued
  // The queued delivery refers to b only weakly, so it did not keep the port alive and now finds
  // nothing to deliver to.
  settle();
  EXPECT_TRUE(atB.received.empty());
  EXPECT_EQ(a->linkCount(), 0);
}

TEST_F(IPCPortTest, ObserverRemovedMeanwhileGetsNothing) {
  a->send(text("late"));
  // Observers are looked up at delivery, not when the message is sent, so removal takes effect for
  // messages already queued.
  b->removeObserver(atB);
  settle();
  EXPECT_TRUE(atB.received.empty());
}

TEST_F(IPCPortTest, ObserverMayReleaseThePortDuringDelivery) {
  // The first observer closes and drops the port, as a script port does on
  // release; the second observer must then not be called.
  Recorder second;
  b->addObserver(second);
  atB.action = [&] {
    // The running delivery holds its own shared_ptr, so the port survives b.reset() until deliver
    // returns. deliver checks for a closed port before each observer, which keeps the second one
    // from being called.
    b->removeObserver(atB);
    b->close();
    b.reset();
  };
  a->send(text("bye"));
  a->send(text("never"));
  settle();
  EXPECT_EQ(atB.received, std::vector<std::string>{"bye"});
  EXPECT_TRUE(second.received.empty());
}

TEST_F(IPCPortTest, ReplyFromInsideDeliveryComesLater) {
  int replies = 0;
  atB.action = [&] {
    // The first two pings are answered and the third is not, which ends the exchange: b receives
    // three pings and a two pongs. Each reply is queued, so the calls do not nest.
    if (++replies < 3) b->send(text("pong"));
  };
  atA.action = [&] { a->send(text("ping")); };
  a->send(text("ping"));
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return replies == 3; }, 2s));
  settle();
  EXPECT_EQ(atB.received.size(), 3u);
  EXPECT_EQ(atA.received.size(), 2u);
}

TEST_F(IPCPortTest, PortObserverRaisesOnDataWithTheBytes) {
  std::vector<int32_t> values;
  PortObserver observer([&](const MemoryChunkPtr& data) {
    int32_t v = 0;
    if (data.asLong(v)) values.push_back(v);
  });
  b->removeObserver(atB);
  b->addObserver(observer);
  IPCMessage message;
  message.setLong(1);
  a->send(message);
  // The same message object is reused before the loop runs; receiving 1 and then 0 shows that the
  // sends do not share bytes.
  message.setLong(0);
  a->send(message);
  settle();
  EXPECT_EQ(values, (std::vector<int32_t>{1, 0}));

  PortObserver silent;  // no handler: nothing happens
  b->addObserver(silent);
  a->send(message);
  settle();
  // The first observer is still attached and gets the third message, so the silent one beside it
  // does not stop delivery.
  EXPECT_EQ(values.size(), 3u);
  // The port keeps plain pointers and outlives these local observers, so they have to be removed
  // before the test body ends.
  b->removeObserver(observer);
  b->removeObserver(silent);
}

}  // namespace
}  // namespace varnel
