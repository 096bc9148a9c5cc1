#include <gtest/gtest.h>

#include "common/PackedDateTime.h"
#include "rewindle/Rewindle.h"
#include "rewindle/tests/PlaybackFixture.h"

namespace varnel {
namespace {

using namespace testing;

class PlaybackTest : public ::testing::Test {
 protected:
  PlaybackTest() : clock(std::make_shared<platform::ManualClock>()), control(clock), rec(sourceRecording()) {
    clock->set({kDay + 5, 12 * 3600});  // long after the recordings
    db = rec.open();
    log.attach(control);
    control.InitEngine(3, "Player1.NGN(1)");
    control.Connect(db);
  }
  void tick() { control.Timer1_Timer(); }

  std::shared_ptr<platform::ManualClock> clock;
  Rewindle control;
  const SourceRecording& rec;
  std::shared_ptr<VarnelDB> db;
  EventLog log;
};

TEST_F(PlaybackTest, ConnectLoadsTheNoDataFrameAtTheFirstTick) {
  EXPECT_EQ(control.engineID(), 7);  // the index's id replaces InitEngine's
  EXPECT_FALSE(control.IsFree());
  EXPECT_EQ(control.GetNGNName(), "Player1.NGN(1)");
  EXPECT_EQ(log.debug.front(), std::make_pair(3, std::string("Initialized.")));
  tick();
  uint8_t type = 0, motion = 9;
  std::string data = "x";
  EXPECT_EQ(control.GetData(type, data, motion), 1);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(data, "");
  EXPECT_EQ(log.dataReady, 1);
  tick();  // nothing pending
  EXPECT_EQ(log.dataReady + log.sameData, 1);
}

// Moments on, between, before and after records, in the gap between two
// blocks and across midnight, against the frame that the files name.
TEST_F(PlaybackTest, LocatesTheLastFrameAtOrBeforeTheMoment) {
  const auto& frames = rec.ref->frames;
  struct Case {
    int32_t date, time;
  };
  std::vector<Case> cases = {
      {kDate, 95959999},                 // before everything
      {kDate, 100000000},                // the very first frame
      {kDate, frames[777].time},         // exactly on a record
      {kDate, frames[777].time + 100},   // between two records
      {kDate, 100500000},                // in the gap after block 1
      {kDate, frames[1500 + 150].time},  // the frame over 1 MB
      {kDate, 120000000},                // between the recordings
      {kDate, 235959999},                // the last moment of the day
      {kNextDate, 0},                    // midnight
      {kNextDate, 1000},                 // just after
      {kNextDate, 235959999},            // after the last frame
      {kDate - 1, 120000000},            // the day before
  };
  for (size_t i = 0; i < frames.size(); i += 97) cases.push_back({frames[i].date, frames[i].time});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.date) + " " + std::to_string(c.time));
    const int expect = rec.ref->atOrBefore(c.date, c.time);
    int32_t reference = -5;
    std::string data;
    uint8_t type = 0;
    control.GetTimeFrameData(c.date, c.time, reference, data, type);
    if (expect < 0) {
      EXPECT_EQ(reference, -1);
      EXPECT_EQ(type, 4);
      EXPECT_EQ(data, "");
      continue;
    }
    const RefFrame& f = frames[static_cast<size_t>(expect)];
    EXPECT_EQ(reference, f.pos);
    EXPECT_EQ(type, f.type);
    EXPECT_TRUE(data == f.data());
    uint8_t t2 = 0, motion = 0;
    std::string d2;
    EXPECT_EQ(control.GetData(t2, d2, motion), f.record);
    EXPECT_EQ(motion, f.motion);
    int32_t rd = 0, rt = 0;
    control.GetCurrentFrameDateTime(rd, rt);
    EXPECT_EQ(rd, c.date);
    EXPECT_EQ(rt, c.time);
  }
}

TEST_F(PlaybackTest, GetTimeFrameDataReferenceAndNoDataFrame) {
  const RefFrame& f = rec.ref->frames[10];
  int32_t reference = f.pos;
  std::string data = "stale";
  uint8_t type = 0;
  control.GetTimeFrameData(f.date, f.time, reference, data, type);
  EXPECT_EQ(data, "");  // the caller has this frame already
  EXPECT_EQ(type, f.type);
  EXPECT_EQ(reference, f.pos);
  EXPECT_EQ(log.dataReady, 0);  // synchronous loads raise no events

  reference = 0;
  control.GetTimeFrameData(kDate - 1, 0, reference, data, type);
  EXPECT_EQ(reference, -1);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(log.dataReady, 1);  // the no-data frame is announced once
  control.GetTimeFrameData(kDate - 2, 0, reference, data, type);
  EXPECT_EQ(log.dataReady, 1);
}

TEST_F(PlaybackTest, LoadTimeFrameLoadsAtTheTickThenSameData) {
  tick();
  const RefFrame& f = rec.ref->frames[1234];
  control.LoadTimeFrame(f.date, f.time + 50);
  EXPECT_TRUE(control.loadPending());
  const int before = log.dataReady;
  tick();
  EXPECT_EQ(log.dataReady, before + 1);
  uint8_t type = 0, motion = 0;
  std::string data;
  EXPECT_EQ(control.GetData(type, data, motion), f.record);
  EXPECT_TRUE(data == f.data());
  control.LoadTimeFrame(f.date, f.time + 60);  // same frame
  tick();
  EXPECT_EQ(log.sameData, 1);
}

TEST_F(PlaybackTest, SameMomentIsLocatedOnceWithinTenSeconds) {
  tick();
  const RefFrame& f = rec.ref->frames[20];
  control.LoadTimeFrame(f.date, f.time);
  tick();
  const int ready = log.dataReady;
  // Every recording is forgotten: only a new locate can notice.
  while (db->Getoldestfileindex() > 0) db->ForgetOldestFile();
  clock->advanceMilliseconds(9000);
  control.LoadTimeFrame(f.date, f.time);
  tick();
  EXPECT_EQ(log.sameData, 1);
  EXPECT_EQ(log.dataReady, ready);
  clock->advanceMilliseconds(1500);
  control.LoadTimeFrame(f.date, f.time);
  tick();
  EXPECT_EQ(log.dataReady, ready + 1);
  uint8_t type = 0, motion = 0;
  std::string data;
  control.GetData(type, data, motion);
  EXPECT_EQ(type, 4);
}

TEST_F(PlaybackTest, BufferedFrameNewerThanTheFilesIsShown) {
  tick();
  const RefFrame& last = rec.ref->frames.back();
  const int32_t bufferedTime = last.time + 300;
  db->SetBufferedFrame("newest", 2, last.date, bufferedTime);
  clock->set({kDay + 1, 10 * 3600});
  control.LoadTimeFrame(last.date, bufferedTime + 1000);
  tick();
  uint8_t type = 0, motion = 9;
  std::string data;
  EXPECT_EQ(control.GetData(type, data, motion), bufferedTime);
  EXPECT_EQ(data, "newest");
  EXPECT_EQ(type, 2);
  EXPECT_EQ(motion, 0);
  EXPECT_EQ(control.loadedFileId(), -3);
  control.LoadTimeFrameEx(last.date, bufferedTime + 2000, 0);
  tick();
  EXPECT_EQ(log.sameData, 1);
  // Written away meanwhile: still on show while the moment is after it.
  db->ClearBufferedFrame();
  control.LoadTimeFrameEx(last.date, bufferedTime + 3000, 0);
  tick();
  EXPECT_EQ(log.sameData, 2);
  // A moment in the future of the clock does not show it.
  db->SetBufferedFrame("newest", 2, last.date, bufferedTime);
  clock->set({kDay, 10 * 3600});
  control.LoadTimeFrameEx(last.date, bufferedTime + 4000, 0);
  tick();
  control.GetData(type, data, motion);
  EXPECT_TRUE(data == last.data());
}

TEST_F(PlaybackTest, TimedPlaybackBackwardAcrossMidnight) {
  clock->set({kDay + 5, 100.0});
  control.LoadTimeFrameEx(kNextDate, 500, -100);
  tick();  // loads; the step clock starts
  EXPECT_EQ(log.dataReady, 1);
  clock->set({kDay + 5, 100.625});
  tick();
  int32_t d = 0, t = 0;
  control.GetCurrentFrameDateTime(d, t);
  EXPECT_EQ(d, kDate);
  EXPECT_EQ(t, 235959875);
  const int expect = rec.ref->atOrBefore(kDate, 235959875);
  uint8_t type = 0, motion = 0;
  std::string data;
  EXPECT_EQ(control.GetData(type, data, motion), rec.ref->frames[static_cast<size_t>(expect)].record);
}

TEST_F(PlaybackTest, TimedPlaybackForwardReachesTheNextDay) {
  clock->set({kDay + 5, 200.0});
  control.LoadTimeFrameEx(kDate, 235959375, 500);
  tick();
  clock->set({kDay + 5, 200.25});
  tick();  // not more than the interval yet
  int32_t d = 0, t = 0;
  control.GetCurrentFrameDateTime(d, t);
  EXPECT_EQ(t, 235959375);
  clock->set({kDay + 5, 200.625});
  tick();
  control.GetCurrentFrameDateTime(d, t);
  EXPECT_EQ(d, kNextDate);
  EXPECT_EQ(t, 0);
}

TEST_F(PlaybackTest, WallClockPassingMidnightRestartsTheStepClock) {
  clock->set({kDay + 5, 86399.5});
  control.LoadTimeFrameEx(kDate, 100000000, 100);
  tick();
  clock->set({kDay + 6, 0.25});
  tick();  // negative elapsed: restart, no step
  int32_t d = 0, t = 0;
  control.GetCurrentFrameDateTime(d, t);
  EXPECT_EQ(t, 100000000);
  clock->set({kDay + 6, 0.5});
  tick();
  control.GetCurrentFrameDateTime(d, t);
  EXPECT_EQ(t, 100000250);
  // LoadTimeFrame stops playback.
  control.LoadTimeFrame(kDate, 100000000);
  EXPECT_EQ(control.intervalMS(), 0);
}

TEST_F(PlaybackTest, ReleaseFreesTheElement) {
  control.ReleaseNGN();
  EXPECT_TRUE(control.IsFree());
  EXPECT_EQ(control.GetNGNName(), "");
  EXPECT_EQ(control.engineID(), -1);
  EXPECT_FALSE(control.timer1Enabled());
  EXPECT_EQ(log.debug.back(), std::make_pair(3, std::string("Released.")));
  uint8_t type = 9, motion = 0;
  std::string data;
  EXPECT_EQ(control.GetData(type, data, motion), 0);
  EXPECT_EQ(type, 0);
  EXPECT_FALSE(control.Connect(nullptr));
}

}  // namespace
}  // namespace varnel

#include "platform/EventLoop.h"

namespace varnel {
namespace {

using namespace testing;

// The real timers on the event loop: the pending load at the first Timer1
// tick, a queued search at the BigFunctionTimer tick.
TEST(PlaybackTimersTest, TicksComeFromTheEventLoop) {
  const SourceRecording& rec = sourceRecording();
  Rewindle control;
  EventLog log;
  log.attach(control);
  control.InitEngine(1, "live");
  ASSERT_TRUE(control.Connect(rec.open()));
  EXPECT_TRUE(platform::runEventLoopUntil([&] { return log.dataReady > 0; }, std::chrono::seconds(5)));
  const RefFrame& f = rec.ref->frames[42];
  control.LoadTimeFrame(f.date, f.time);
  EXPECT_TRUE(platform::runEventLoopUntil([&] { return log.dataReady > 1; }, std::chrono::seconds(5)));
  control.SearchText(kDate, 0, kNextDate, 0, true, "BIGNEEDLE", false);
  EXPECT_TRUE(control.bigFunctionTimerEnabled());
  EXPECT_TRUE(platform::runEventLoopUntil([&] { return !log.completes.empty(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(control.bigFunctionTimerEnabled());  // one-shot
  EXPECT_EQ(log.completes[0].type, 1);
  EXPECT_NE(log.completes[0].date, -1);
  control.ReleaseNGN();
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

using namespace testing;

// Interval 1000: a step at the first tick after more than a second, each
// moving the moment by the time elapsed; the same moment again only sets the
// interval and a pending load.
TEST(TimedPlaybackTest, StepsAtTheIntervalByTheElapsedTime) {
  const SourceRecording& rec = sourceRecording();
  auto clock = std::make_shared<platform::ManualClock>(platform::LocalDateTime{kDay + 9, 1000.0});
  Rewindle control(clock);
  EventLog log;
  log.attach(control);
  control.InitEngine(1, "t");
  control.Connect(rec.open());
  control.LoadTimeFrameEx(kDate, 100000000, 1000);
  control.Timer1_Timer();  // load, step clock restarted
  int32_t d = 0, t = 0;
  for (const double at : {1000.5, 1001.0, 1001.125, 1002.0, 1002.25}) {
    clock->set({kDay + 9, at});
    control.Timer1_Timer();
  }
  control.GetCurrentFrameDateTime(d, t);
  // Steps at 1001.125 (1.125 s) and 1002.25 (1.125 s): 2.25 s in all.
  EXPECT_EQ(t, 100002250);
  const int ready = log.dataReady;
  const int same = log.sameData;
  control.LoadTimeFrameEx(kDate, 100002250, 0);
  EXPECT_TRUE(control.loadPending());
  control.Timer1_Timer();
  EXPECT_EQ(log.sameData, same + 1);
  EXPECT_EQ(log.dataReady, ready);
  EXPECT_EQ(control.intervalMS(), 0);
}

}  // namespace
}  // namespace varnel
