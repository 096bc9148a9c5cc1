// The control's frame pipeline, schedule and statistics, driven through its
// message port (virtual source) and the fake camera, with a clock moved by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/ByteStrings.h"
#include "common/StringHelpers.h"
#include "common/WeekSchedule.h"
#include "components/linkvane/IPCMessage.h"
#include "components/linkvane/IPCPort.h"
#include "components/varnelevents/VarnelEventList.h"
#include "flowrec/tests/FlowrecTestSupport.h"
#include "tools/fakecam/FakeCamera.h"

namespace varnel {
namespace {

using platform::LocalDateTime;
using platform::ManualClock;
using testing::ControlHarness;
using tools::FakeCamera;

constexpr int32_t kDay = 46000;  // a Tuesday

class FlowrecPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.reg["DoSave"] = "1";
    ASSERT_EQ(h.rec->ipcConnect(*script), IPCPort::kLinked);
  }
  // Sends a text from the linked script port and waits for it to arrive.
  void sendText(const std::string& text) {
    const int before = h.rec->frameNumber();
    IPCMessage msg;
    msg.setBytes(text);
    ASSERT_TRUE(script->send(msg));
    ASSERT_TRUE(h.waitFor([&] { return h.rec->frameNumber() != before; }));
  }
  void startCamera() {
    h.relaxTimeouts();
    ASSERT_TRUE(cam.start());
    h.reg["Address"] = "127.0.0.1";
    h.reg["Port"] = std::to_string(cam.port());
    h.reg["Url"] = "/video.cgi";
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(LocalDateTime{kDay, 36000.0});
  ControlHarness h{clock};
  std::shared_ptr<IPCPort> script = IPCPort::create();
  FakeCamera cam;
};

TEST_F(FlowrecPipelineTest, VirtualSourceWaitsForItsPort) {
  h.start();
  ASSERT_GE(h.log.size(), 2u);
  EXPECT_EQ(h.log[h.log.size() - 2], (std::pair<int, std::string>{2, "Connecting to the source."}));
  EXPECT_EQ(h.log.back(), (std::pair<int, std::string>{9, "Address not supplied. Source will work in virtual mode."}));
  EXPECT_EQ(h.rec->connState(), Flowrec::kReadingParts);
  EXPECT_FALSE(h.rec->timeoutTimerEnabled());
  uint8_t type = 0;
  std::string data = "x";
  EXPECT_EQ(h.rec->GetData(type, data), -2);  // the placeholder
  EXPECT_EQ(type, 3);
  EXPECT_EQ(data, "");
}

TEST_F(FlowrecPipelineTest, EventTextsGrowAnOpenListUntilAPaperCut) {
  // The placeholder carries no stamp, so its hour is 0: in the first hour of
  // the day a port text stays open in it.
  clock->set({kDay, 1800.0});
  h.start();
  // The first texts after a connect go into the placeholder.
  sendText("first");
  EXPECT_EQ(h.rec->currentFrame()->getDataType(), 3);
  sendText("cut\x1bi");
  EXPECT_EQ(h.rec->frameQueue().count(), 1);
  const auto queued = h.rec->frameQueue().item(0);
  EXPECT_EQ(queued->getDataType(), 3);
  EXPECT_EQ(queued->getFrameNumber(), 2);
  VarnelEventList list;
  ASSERT_TRUE(list.fromString(queued->dataView()));
  ASSERT_EQ(list.GetEventCount(), 2);
  EXPECT_EQ(list.GetEvent(1)->getText(), "first");
  EXPECT_EQ(list.GetEvent(2)->getText(), "cut\x1bi");

  // Then a list of its own, open until the cut.
  sendText("a");
  uint8_t type = 0;
  std::string data;
  double date = 0, time = 0;
  ASSERT_TRUE(h.rec->GetPartialFrame(type, data, date, time));
  EXPECT_EQ(type, 7);
  EXPECT_EQ(data, LongToChars(17) + DoubleToChars(date) + DoubleToChars(time) + "a");
  EXPECT_EQ(date, kDay);
  sendText("");  // combined, adds no entry
  EXPECT_EQ(h.rec->currentFrame()->getFrameNumber(), 4);
  sendText("b\x1dV");
  EXPECT_FALSE(h.rec->GetPartialFrame(type, data, date, time));
  ASSERT_EQ(h.rec->frameQueue().count(), 2);
  ASSERT_TRUE(list.fromString(h.rec->frameQueue().item(1)->dataView()));
  EXPECT_EQ(list.GetEventCount(), 2);
  EXPECT_EQ(h.rec->frameQueue().item(1)->getFrameNumber(), 5);
}

TEST_F(FlowrecPipelineTest, FrameNumbersWrapAfterTheLastOne) {
  h.start();
  h.rec->setFrameNumberForTest(Flowrec::kMaxFrameNumber - 1);
  sendText("a\x1bi");
  sendText("b\x1bi");
  sendText("c\x1bi");
  ASSERT_EQ(h.filter->seen.size(), 3u);
  EXPECT_EQ(h.filter->seen[0].number, Flowrec::kMaxFrameNumber);
  EXPECT_EQ(h.filter->seen[1].number, 1);
  EXPECT_EQ(h.filter->seen[2].number, 2);
  EXPECT_EQ(h.rec->frameNumber(), 2);
}

TEST_F(FlowrecPipelineTest, PaperCutDetection) {
  struct Case {
    std::string text;
    bool complete;
  } cases[] = {
      {"x\x1bi", true}, {"\x1bix", true}, {"x\x1dVy", true}, {"x\x1b", false}, {"x\x1dv", false}, {"i\x1b", false},
  };
  h.start();
  sendText("after connect\x1bi");  // leave the placeholder behind
  for (const auto& c : cases) {
    sendText(c.text);
    uint8_t type;
    std::string data;
    double date, time;
    EXPECT_EQ(h.rec->GetPartialFrame(type, data, date, time), !c.complete) << c.text;
    if (!c.complete) sendText("close\x1bi");
  }
}

TEST_F(FlowrecPipelineTest, NewHourCompletesThePortText) {
  clock->set({kDay, 11 * 3600 - 2.0});
  h.start();
  // Outside hour 0 the first port text closes the placeholder (hour 0).
  sendText("x");
  EXPECT_EQ(h.rec->frameQueue().count(), 1);
  sendText("y\x1bi");
  sendText("open");
  uint8_t type;
  std::string data;
  double date, time;
  EXPECT_TRUE(h.rec->GetPartialFrame(type, data, date, time));
  clock->set({kDay, 11 * 3600 + 1.0});
  sendText("next hour");
  EXPECT_FALSE(h.rec->GetPartialFrame(type, data, date, time));
}

TEST_F(FlowrecPipelineTest, StampsStrictlyIncreaseAcrossMidnight) {
  clock->set({kDay, 86399.999});
  h.start();
  sendText("1\x1bi");
  sendText("2\x1bi");
  sendText("3\x1bi");
  // Port texts carry fixed stamps; the list frames keep the engine's stamps.
  const auto& seen = h.filter->seen;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].date, kDay);
  EXPECT_DOUBLE_EQ(seen[0].time, 86399.999);
  EXPECT_EQ(seen[1].date, kDay + 1);
  EXPECT_NEAR(seen[1].time, 0.001, 1e-9);
  EXPECT_EQ(seen[2].date, kDay + 1);
  EXPECT_NEAR(seen[2].time, 0.003, 1e-9);
}

TEST_F(FlowrecPipelineTest, NothingIsQueuedWhenSavingIsOffOrMotionIsMissing) {
  h.reg["DoSave"] = "0";
  h.start();
  sendText("closes the placeholder\x1bi");
  sendText("x\x1bi");
  EXPECT_EQ(h.rec->frameQueue().count(), 0);
  EXPECT_FALSE(h.rec->currentFrame()->hasSaveFlag(VarnelFrame::kSaveQueued));

  ControlHarness motion{clock};
  motion.reg["DoSave"] = "1";
  auto port = IPCPort::create();
  motion.rec->ipcConnect(*port);
  motion.start();
  IPCMessage msg;
  msg.setBytes("closes the placeholder\x1bi");
  port->send(msg);
  ASSERT_TRUE(motion.waitFor([&] { return motion.rec->frameNumber() == 1; }));
  EXPECT_EQ(motion.rec->frameQueue().count(), 1);
  motion.filter->onFrame = [](VarnelFrame& f) { f.addMotionFlags(VarnelFrame::kMotionChecked); };
  msg.setBytes("x\x1bi");
  port->send(msg);
  ASSERT_TRUE(motion.waitFor([&] { return motion.rec->frameNumber() == 2; }));
  EXPECT_EQ(motion.rec->frameQueue().count(), 1);
  EXPECT_FALSE(motion.rec->currentFrame()->hasSaveFlag(VarnelFrame::kSaveQueued));
}

TEST_F(FlowrecPipelineTest, FullQueueFoldsTheOldestFrameIntoTheNewest) {
  startCamera();
  for (int i = 1; i <= 301; ++i) cam.options.parts.push_back({"image/jpeg", "img" + std::to_string(i)});
  cam.options.parts.push_back({"text/keepalive", ""});
  h.start();
  ASSERT_TRUE(h.waitFor([&] { return h.rec->frameNumber() == 301; }));
  EXPECT_EQ(h.rec->frameQueue().count(), 300);
  EXPECT_EQ(h.rec->framesLost(), 1);
  EXPECT_EQ(h.rec->frameQueue().item(0)->dataView(), "img2");
  EXPECT_EQ(h.rec->frameQueue().item(299)->dataView(), "img301");
}

TEST_F(FlowrecPipelineTest, FullQueueMergesTexts) {
  startCamera();
  for (int i = 1; i <= 301; ++i)
    cam.options.parts.push_back({"text/plain", std::string("t").append(std::to_string(i)).append(";")});
  cam.options.parts.push_back({"text/keepalive", ""});
  h.start();
  ASSERT_TRUE(h.waitFor([&] { return h.rec->frameNumber() == 301; }));
  ASSERT_EQ(h.rec->frameQueue().count(), 300);
  const auto last = h.rec->frameQueue().item(299);
  EXPECT_EQ(last->dataView(), "t1;t301;");
  EXPECT_EQ(last->getFrameNumber(), 301);
  EXPECT_EQ(h.rec->framesLost(), 1);
  // ForcedSave reports the lost frame once.
  h.rec->ForcedSave();
  EXPECT_TRUE(h.logged("1 frames lost."));
  EXPECT_EQ(h.rec->framesLost(), 0);
}

std::string eventList(const std::vector<std::pair<double, double>>& stamps) {
  VarnelEventList list;
  for (const auto& [d, t] : stamps) {
    VarnelEvent e;
    e.SetData(d, t, "ev" + std::to_string(list.GetEventCount() + 1));
    list.AddEventObject(e);
  }
  return list.toString();
}

TEST_F(FlowrecPipelineTest, EventListsMoveOntoTheLocalClock) {
  struct Case {
    double lastDate, lastTime;
    double shiftDays, shiftSeconds;
  } cases[] = {
      {kDay, 36000.0 - 5, 0, 5},  // received 5 s later
      {kDay - 1, 36000.0, 1, 0},  // one day later
      {kDay, 36010.0, 0, -10},    // from a camera clock that runs ahead
  };
  for (const auto& c : cases) {
    ControlHarness run{clock};
    FakeCamera camera;
    ASSERT_TRUE(camera.start());
    run.reg["Address"] = "127.0.0.1";
    run.reg["Port"] = std::to_string(camera.port());
    run.reg["Url"] = "/v";
    run.relaxTimeouts();
    camera.options.parts = {
        {"text/x-varnel-event-list",
         eventList({{c.lastDate, c.lastTime - 20}, {c.lastDate, c.lastTime - 20}, {c.lastDate, c.lastTime}})},
        {"text/keepalive", ""}};
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return !run.filter->seen.empty(); }));
    const auto& f = run.filter->seen[0];
    EXPECT_EQ(f.type, 7);
    VarnelEventList list;
    ASSERT_TRUE(list.fromString(f.data));
    ASSERT_EQ(list.GetEventCount(), 3);
    const double first = (list.GetEvent(1)->getDate() - c.lastDate) * 86400 + list.GetEvent(1)->getTime();
    EXPECT_NEAR(first, c.lastTime - 20 + c.shiftDays * 86400 + c.shiftSeconds, 1e-6);
    // Equal stamps are pulled apart by 2 ms; the last lies on the present.
    EXPECT_NEAR(list.GetEvent(2)->getTime() - list.GetEvent(1)->getTime(), 0.002, 1e-6);
    EXPECT_EQ(list.GetEvent(3)->getDate(), kDay);
    EXPECT_NEAR(list.GetEvent(3)->getTime(), 36000.0, 1e-6);
    // The frame carries the first event's stamp.
    EXPECT_EQ(f.date, list.GetEvent(1)->getDate());
    EXPECT_EQ(f.time, list.GetEvent(1)->getTime());
  }
}

TEST_F(FlowrecPipelineTest, FilterResultsReplaceTheFrameOrReportErrors) {
  class Replacing : public IVarnelFrameFilter {
   public:
    int32_t error = 0;
    std::shared_ptr<VarnelFrameFilterResult> processNewFrame(const std::shared_ptr<VarnelFrame>& frame) override {
      auto other = std::make_shared<VarnelFrame>();
      other->copyFrom(*frame);
      other->getDataBuffer().AppendStr("+filtered");
      getResult()->setErrorCode(error);
      getResult()->setResultFrame(error ? nullptr : other);
      return getResult();
    }
  };
  auto replacing = std::make_shared<Replacing>();
  h.chain->clearAllFilters();
  h.chain->addFilter(replacing);
  h.start();
  sendText("t\x1bi");
  sendText("u\x1bi");
  EXPECT_EQ(h.rec->currentFrame()->dataView().substr(h.rec->currentFrame()->dataView().size() - 9), "+filtered");
  replacing->error = 7;
  sendText("v\x1bi");
  EXPECT_TRUE(h.logged("Filter chain returned an error: 7"));
  EXPECT_EQ(h.rec->currentFrame()->getFrameNumber(), 3);
  // A chain that keeps failing logs at most once a minute.
  for (const char* text : {"w\x1bi", "x\x1bi"}) sendText(text);
  EXPECT_EQ(h.count("Filter chain returned an error: 7"), 1);
  clock->advanceMilliseconds(59999);
  sendText("y\x1bi");
  EXPECT_EQ(h.count("Filter chain returned an error: 7"), 1);
  clock->advanceMilliseconds(1);
  sendText("z\x1bi");
  EXPECT_EQ(h.count("Filter chain returned an error: 7"), 2);
  EXPECT_EQ(h.rec->currentFrame()->getFrameNumber(), 7);
}

// A filter that lets events run while a port message is pending: the nested
// frame goes through the whole chain, and the walk that let it in finishes
// over the same filters, each frame exactly once per filter.
TEST_F(FlowrecPipelineTest, ChainReenteredFromAMessageKeepsBothWalksWhole) {
  class Yielding : public IVarnelFrameFilter {
   public:
    std::vector<std::string> order;
    std::function<void()> during;
    std::shared_ptr<VarnelFrameFilterResult> processNewFrame(const std::shared_ptr<VarnelFrame>& frame) override {
      order.push_back("in " + std::string(frame->dataView().substr(frame->dataView().size() - 1)));
      if (during) {
        auto d = std::move(during);
        d();
      }
      order.push_back("out");
      getResult()->setErrorCode(0);
      getResult()->setResultFrame(frame);
      return getResult();
    }
  };
  auto yielding = std::make_shared<Yielding>();
  h.chain->clearAllFilters();
  h.chain->addFilter(yielding);
  h.chain->addFilter(h.filter);
  h.start();
  sendText("0\x1bi");
  yielding->during = [&] {
    IPCMessage msg;
    msg.setBytes("2\x1bi");
    script->send(msg);
    // The chain is changed meanwhile as well.
    h.rec->setFilterChain(std::make_shared<VarnelFrameFilterChain>());
    platform::runEventLoopUntil([&] { return h.rec->frameNumber() == 3; }, std::chrono::seconds(5));
  };
  sendText("1\x1bi");
  ASSERT_TRUE(h.waitFor([&] { return h.rec->frameNumber() == 3; }));
  // Frame 2 ran through the whole old chain; frame 3 met the new, empty one.
  ASSERT_EQ(h.filter->seen.size(), 2u);
  EXPECT_EQ(h.filter->seen[1].number, 2);
  EXPECT_EQ(h.rec->currentFrame()->getFrameNumber(), 3);
  EXPECT_EQ(h.rec->frameQueue().count(), 3);
}

TEST_F(FlowrecPipelineTest, ScheduleDisconnectsAndReconnects) {
  WeekSchedule schedule;
  ResetWeekSchedule(schedule);
  schedule.day(2) = {{0, 1}, {28800, 3}, {64800, 1}};  // Tuesday
  h.reg["Schedule"] = StrToHex(EncodeWeekSchedule(schedule));
  // Each view tick (20 ms) looks at the wall clock of its moment.
  clock->set({kDay, 28799.97});
  h.start();
  clock->runFor(20);
  EXPECT_FALSE(h.logged("Scheduled disconnect."));
  EXPECT_EQ(h.rec->scheduleMode(), 1);
  clock->runFor(20);
  EXPECT_TRUE(h.logged("Scheduled disconnect."));
  EXPECT_EQ(h.rec->scheduleMode(), 3);
  EXPECT_EQ(h.rec->connState(), Flowrec::kIdle);
  // Nothing is queued while off.
  sendText("x\x1bi");
  EXPECT_EQ(h.rec->frameQueue().count(), 0);
  clock->set({kDay, 64799.97});
  clock->runFor(20);
  EXPECT_FALSE(h.logged("Scheduled reconnect."));
  clock->runFor(20);
  EXPECT_TRUE(h.logged("Scheduled reconnect."));
  EXPECT_EQ(h.rec->connState(), Flowrec::kReadingParts);
  // A day without mode 3 entries after a day that ended off reconnects too.
  clock->set({kDay, 70000});
  h.rec->ReleaseNGN();
}

TEST_F(FlowrecPipelineTest, DataReadyOnlyForNewFrames) {
  h.start();
  clock->runFor(20);
  EXPECT_EQ(h.dataReady, 1);  // the placeholder
  clock->runFor(200);
  EXPECT_EQ(h.dataReady, 1);
  sendText("x");
  clock->runFor(20);
  EXPECT_EQ(h.dataReady, 2);
  clock->runFor(200);
  EXPECT_EQ(h.dataReady, 2);
  // A virtual source writes no statistics.
  clock->advanceMilliseconds(700000);
  sendText("y");
  clock->runFor(20);
  EXPECT_EQ(h.dataReady, 3);
  for (const auto& [level, text] : h.log) EXPECT_NE(text.rfind("PacketFPS", 0), 0u);
}

TEST_F(FlowrecPipelineTest, StatisticsLineTenMinutesAfterConnecting) {
  startCamera();
  cam.options.parts = {{"image/jpeg", "a"}, {"image/jpeg", "b"}};
  cam.options.loop = true;
  cam.options.partIntervalMs = 20;
  h.start();
  ASSERT_TRUE(h.waitFor([&] { return h.rec->frameNumber() >= 3; }));
  clock->runFor(20);
  ASSERT_EQ(h.dataReady, 1);  // one tick reports the frames that came meanwhile
  // The period is the wall clock's; the connection's time-outs keep to the
  // steady time and do not run out meanwhile.
  const auto isStatistics = [](const std::pair<int, std::string>& line) {
    return line.first == 3 && line.second.rfind("PacketFPS = ", 0) == 0 &&
           line.second.find("; SaveFPS = ") != std::string::npos;
  };
  const double connected = 36000.0;
  clock->set({kDay, connected + 599.0});
  const int frames = h.rec->frameNumber();
  ASSERT_TRUE(h.waitFor([&] { return h.rec->frameNumber() > frames; }));
  clock->runFor(20);
  for (const auto& line : h.log) EXPECT_NE(line.second.rfind("PacketFPS", 0), 0u);
  clock->set({kDay, connected + 600.1});
  const int later = h.rec->frameNumber();
  ASSERT_TRUE(h.waitFor([&] { return h.rec->frameNumber() > later; }));
  clock->runFor(20);
  EXPECT_TRUE(std::any_of(h.log.begin(), h.log.end(), isStatistics));
}

}  // namespace
}  // namespace varnel
