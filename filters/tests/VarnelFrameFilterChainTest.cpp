// The filter base and the filter chain.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/linkvane/IPCMessage.h"
#include "components/linkvane/IPCPort.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "filters/IVarnelFrameFilter.h"
#include "filters/VarnelFrameFilterChain.h"
#include "filters/VarnelFrameFilterResult.h"
#include "filters/VarnelFrameFilterSettings.h"
#include "platform/EventLoop.h"

namespace varnel {
namespace {

using FramePtr = std::shared_ptr<VarnelFrame>;

// A filter that records what it saw and answers as told.
class ScriptedFilter : public IVarnelFrameFilter {
 public:
  // The log is not owned and may be null; otherwise it must outlive the calls. Filters that share
  // one log show their order across the whole chain.
  explicit ScriptedFilter(std::string tag, std::vector<std::string>* log) : m_tag(std::move(tag)), m_log(log) {}

  // The frame is recorded first, then the hook runs, and only then is the answer put together. A
  // hook can therefore count the calls so far and still change the answer of the current one.
  std::shared_ptr<VarnelFrameFilterResult> processNewFrame(const FramePtr& newFrame) override {
    seen.push_back(newFrame);
    if (m_log) m_log->push_back(m_tag);
    if (during) during();
    if (answerNull) return nullptr;
    // Without a replacement the filter hands on the frame it got. The result object is the
    // filter's own and is filled anew on each call.
    getResult()->init(errorCode, handOn ? handOn : newFrame, 99, 0);
    return getResult();
  }
  // The prefix keeps resets apart from frames in the shared log.
  void Reset() override {
    if (m_log) m_log->push_back("reset " + m_tag);
  }

  std::vector<FramePtr> seen;
  // The frame to hand on in place of the one received; null means no replacement.
  FramePtr handOn;
  int32_t errorCode = 0;
  bool answerNull = false;
  // Runs in the middle of processNewFrame, which lets a test change or re-enter the chain during a
  // walk.
  std::function<void()> during;

 private:
  std::string m_tag;
  std::vector<std::string>* m_log;
};

class ChainTest : public ::testing::Test {
 protected:
  // The chain and the caller both hold the filter, so a test that wants the chain to be the sole
  // owner must let go of the returned pointer.
  std::shared_ptr<ScriptedFilter> add(const std::string& tag) {
    auto filter = std::make_shared<ScriptedFilter>(tag, &log);
    chain.addFilter(filter);
    return filter;
  }

  VarnelFrameFilterChain chain;
  std::vector<std::string> log;
  FramePtr frame = std::make_shared<VarnelFrame>();
};

TEST(IVarnelFrameFilterBase, FreshFilterAnswersWithoutSettings) {
  IVarnelFrameFilter filter;
  EXPECT_EQ(filter.Name(), "");
  ASSERT_NE(filter.getResult(), nullptr);
  // Result and port are one object each for the life of the filter, so callers may keep them.
  EXPECT_EQ(filter.getResult(), filter.getResult());
  ASSERT_NE(filter.getIPCPort(), nullptr);
  EXPECT_EQ(filter.getIPCPort(), filter.getIPCPort());
  EXPECT_EQ(filter.getResult()->errorCode(), 0);
  EXPECT_EQ(filter.getResult()->resultFrame(), nullptr);
  EXPECT_EQ(filter.getResult()->resultType(), 0);
  EXPECT_FALSE(filter.loadSettings(VarnelFrameFilterSettings()));
  // The base class gives no answer, and null ends a walk, so a plain base filter in a chain would
  // stop the filters after it.
  EXPECT_EQ(filter.processNewFrame(std::make_shared<VarnelFrame>()), nullptr);
  filter.setName("Motion 1");
  EXPECT_EQ(filter.Name(), "Motion 1");
}

TEST(IVarnelFrameFilterBase, MessageToTheFilterPortChangesNothing) {
  auto filter = std::make_shared<ScriptedFilter>("f", nullptr);
  auto script = IPCPort::create();
  ASSERT_EQ(script->connect(*filter->getIPCPort()), IPCPort::kLinked);
  IPCMessage msg;
  msg.setLong(1);
  EXPECT_TRUE(script->send(msg));
  // Delivery waits for the event loop; without this call the checks below would pass before the
  // message had arrived.
  platform::runPostedEvents();
  EXPECT_TRUE(filter->seen.empty());
  EXPECT_EQ(filter->getResult()->resultType(), 0);
}

TEST(IVarnelFrameFilterBase, DestroyingTheFilterClosesItsPort) {
  std::shared_ptr<IPCPort> port;
  {
    IVarnelFrameFilter filter;
    // The test holds the port itself, so it can still look at it after the filter is gone: the
    // filter closes the port, it does not merely let go of it.
    port = filter.getIPCPort();
    EXPECT_FALSE(port->isClosed());
  }
  EXPECT_TRUE(port->isClosed());
}

TEST_F(ChainTest, EmptyChainLeavesEveryFrameUnchanged) {
  for (uint8_t type : {FrameDataType::kJpegImage, FrameDataType::kText, FrameDataType::kPlaceholder,
                       FrameDataType::kUnreadableEventList, FrameDataType::kEventList, FrameDataType::kEventText}) {
    auto f = std::make_shared<VarnelFrame>();
    // The zero byte in the middle, with the size of 9 given, shows that the data is handled by
    // length and not cut at the zero.
    f->setData(type, std::string("till\0text", 9));
    f->setFrameNumber(17);
    f->setDate(45000);
    f->setTime(61.5);
    f->setFixedTime(true);
    f->setMotionLevel(33);
    f->addMotionFlags(VarnelFrame::kMotionChecked);
    f->addSaveFlags(VarnelFrame::kSaveOpen);
    // An empty chain returns null as well, so null alone does not mean that a filter failed.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(chain.processNewFrame(f), nullptr);
    chain.resetFilters();
    EXPECT_EQ(f->getDataType(), type);
    EXPECT_EQ(f->dataView(), std::string_view("till\0text", 9));
    EXPECT_EQ(f->getFrameNumber(), 17);
    EXPECT_EQ(f->getDate(), 45000);
    EXPECT_EQ(f->getTime(), 61.5);
    EXPECT_TRUE(f->getFixedTime());
    EXPECT_EQ(f->getMotionLevel(), 33);
    EXPECT_EQ(f->getMotionFlags(), VarnelFrame::kMotionChecked);
    EXPECT_EQ(f->getSaveFlags(), VarnelFrame::kSaveOpen);
  }
  // A chain that has been emptied must act like one that was never filled.
  auto f = add("a");
  chain.clearAllFilters();
  EXPECT_EQ(chain.processNewFrame(frame), nullptr);
  EXPECT_TRUE(f->seen.empty());
}

TEST_F(ChainTest, OneFilterGivesExactlyItsResultObject) {
  auto a = add("a");
  auto result = chain.processNewFrame(frame);
  // The chain passes on the filter's own object, not a copy, so its content lasts only until that
  // filter handles another frame.
  EXPECT_EQ(result, a->getResult());
  EXPECT_EQ(result->resultFrame(), frame);
}

TEST_F(ChainTest, EachFilterWorksOnTheFrameThePreviousOneHandedOn) {
  auto a = add("a");
  auto b = add("b");
  auto c = add("c");
  auto replacement = std::make_shared<VarnelFrame>();
  a->handOn = replacement;
  auto result = chain.processNewFrame(frame);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(a->seen.at(0), frame);
  EXPECT_EQ(b->seen.at(0), replacement);
  // The second filter has no replacement of its own, so it hands on what it got, and the first
  // filter's frame reaches the third.
  EXPECT_EQ(c->seen.at(0), replacement);
  EXPECT_EQ(result, c->getResult());
}

TEST_F(ChainTest, NullOrErrorEndsTheWalk) {
  struct Case {
    bool answerNull;
    int32_t errorCode;
  };
  // The two ways to stop: no answer at all, or an answer with an error code. In the first case the
  // chain returns null, in the second the result of the filter that failed.
  for (const Case& stop : {Case{true, 0}, Case{false, 5}}) {
    VarnelFrameFilterChain local;
    auto a = std::make_shared<ScriptedFilter>("a", nullptr);
    auto b = std::make_shared<ScriptedFilter>("b", nullptr);
    auto c = std::make_shared<ScriptedFilter>("c", nullptr);
    b->answerNull = stop.answerNull;
    b->errorCode = stop.errorCode;
    local.addFilter(a);
    local.addFilter(b);
    local.addFilter(c);
    auto result = local.processNewFrame(frame);
    if (stop.answerNull) {
      EXPECT_EQ(result, nullptr);
    } else {
      EXPECT_EQ(result, b->getResult());
      EXPECT_EQ(result->errorCode(), 5);
    }
    EXPECT_EQ(a->seen.size(), 1u);
    EXPECT_EQ(b->seen.size(), 1u);
    EXPECT_TRUE(c->seen.empty());
  }
}

TEST_F(ChainTest, NullResultFrameIsHandedOnAsNull) {
  // ScriptedFilter cannot hand on null, since there null means no replacement, so this test needs
  // a filter of its own.
  struct NullFrameFilter : IVarnelFrameFilter {
    std::shared_ptr<VarnelFrameFilterResult> processNewFrame(const FramePtr&) override {
      getResult()->init(0, nullptr, 3, 0);
      return getResult();
    }
  };
  chain.addFilter(std::make_shared<NullFrameFilter>());
  auto b = add("b");
  chain.processNewFrame(frame);
  ASSERT_EQ(b->seen.size(), 1u);
  // A null frame with code 0 does not stop the walk, so a filter in a chain must be ready to
  // receive null.
  EXPECT_EQ(b->seen[0], nullptr);
}

TEST_F(ChainTest, FilterAddedTwiceRunsTwiceOnItsOwnOutput) {
  auto a = add("a");
  chain.addFilter(a);
  auto second = std::make_shared<VarnelFrame>();
  a->during = [&] {
    // The frame is recorded before the hook runs, so the size is 1 during the first run. The
    // replacement set then is what the second run receives.
    if (a->seen.size() == 1) a->handOn = second;
  };
  chain.processNewFrame(frame);
  ASSERT_EQ(a->seen.size(), 2u);
  EXPECT_EQ(a->seen[0], frame);
  EXPECT_EQ(a->seen[1], second);
}

TEST_F(ChainTest, ResetReachesEveryFilterInOrder) {
  add("a");
  add("b");
  chain.resetFilters();
  EXPECT_EQ(log, (std::vector<std::string>{"reset a", "reset b"}));
}

// A filter that changes its own chain while the chain walks: the walk in
// progress goes on over the filters it started with, and the filters stay
// alive until it ends.
TEST_F(ChainTest, ChangingTheChainInsideAWalkDoesNotDisturbIt) {
  auto a = add("a");
  // A weak pointer, so that the chain alone keeps the second filter alive and its release can be
  // seen.
  std::weak_ptr<ScriptedFilter> b = add("b");
  auto late = std::make_shared<ScriptedFilter>("late", &log);
  // The filter empties the chain from inside its own call. If the walk did not hold the filters
  // itself, this one would be destroyed while still running.
  a->during = [&] {
    chain.clearAllFilters();
    chain.addFilter(late);
  };
  a.reset();  // the chain held the only reference
  auto result = chain.processNewFrame(frame);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->resultFrame(), frame);
  result.reset();
  EXPECT_TRUE(b.expired());  // released once the walk ended
  log.clear();
  chain.processNewFrame(frame);
  // The filter added during the first walk takes part only from the next one on.
  EXPECT_EQ(log, (std::vector<std::string>{"late"}));
}

// A script port's handler that runs the chain again while a filter lets
// pending events run (the message arrives in the middle of a walk).
TEST_F(ChainTest, ChainReenteredFromAMessageKeepsTheOuterWalk) {
  auto a = add("a");
  auto b = add("b");
  auto scriptPort = IPCPort::create();
  ASSERT_EQ(a->getIPCPort()->connect(*scriptPort), IPCPort::kLinked);

  struct Reenter : IIPCPortObserver {
    std::function<void()> handler;
    void onMessage(const IPCMessage&) override { handler(); }
  } observer;
  auto nestedFrame = std::make_shared<VarnelFrame>();
  int nestedRuns = 0;
  observer.handler = [&] {
    ++nestedRuns;
    auto nested = chain.processNewFrame(nestedFrame);
    // The nested walk fills the same result object that the outer walk will fill again later, so
    // it is checked here, before the outer walk goes on.
    EXPECT_EQ(nested, b->getResult());
    chain.resetFilters();
  };
  scriptPort->addObserver(observer);

  bool sent = false;
  a->during = [&] {
    // The nested walk runs this hook too; without the guard it would send again and wait inside
    // itself.
    if (sent) return;  // only the outer walk sends
    sent = true;
    IPCMessage msg;
    msg.setLong(1);
    a->getIPCPort()->send(msg);
    // Waits inside the first filter's turn until the handler has run, so the nested walk falls
    // between the two filters of the outer one. The two seconds keep a lost message from hanging
    // the test.
    ASSERT_TRUE(platform::runEventLoopUntil([&] { return nestedRuns > 0; }, std::chrono::seconds(2)));
  };
  auto result = chain.processNewFrame(frame);
  // The observer is a local object, so the port must let go of it before it is destroyed.
  scriptPort->removeObserver(observer);

  EXPECT_EQ(nestedRuns, 1);
  // The outer "a", then the nested "a" and "b", the two resets from the handler, and last the
  // outer "b".
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "b", "reset a", "reset b", "b"}));
  // The outer walk finished over both filters with its own frame.
  ASSERT_EQ(b->seen.size(), 2u);
  EXPECT_EQ(b->seen[0], nestedFrame);
  EXPECT_EQ(b->seen[1], frame);
  EXPECT_EQ(result, b->getResult());
  EXPECT_EQ(result->resultFrame(), frame);
}

}  // namespace
}  // namespace varnel
