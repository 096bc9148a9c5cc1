#include "flowrec/FrameSaver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "components/varnelbase/VarnelFrame.h"
#include "flowrec/tests/RecordingReader.h"
#include "flowrec/tests/ScratchFolder.h"
#include "platform/File.h"

namespace varnel {
namespace {

using testing::Id2Rec;
using testing::IdxRec;
using testing::Recording;
using testing::ScratchFolder;

constexpr int32_t kFeb16 = 41321;  // 16 February 2013
constexpr int32_t kDate = 20130216;
constexpr double k140509250 = 14 * 3600 + 5 * 60 + 9.25;

// Frame bytes that say which frame they are: the number, then a pattern.
std::string frameBytes(int n, size_t len) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>((n * 131 + i * 7) & 0xFF);
  return s;
}

class FrameSaverTest : public ::testing::Test {
 protected:
  FrameSaverTest() : clock(std::make_shared<platform::ManualClock>()), files(clock), saver(clock) {
    clock->set({kFeb16, k140509250 + 0.15});
    files.setDBPath(dir.path());
    files.onDebugEvent =
        saver.onDebugEvent = [this](uint8_t level, const std::string& text) { events.emplace_back(level, text); };
    files.setFileLimitValue(100);
    files.CreateNewDBFile(-1);
  }

  std::shared_ptr<VarnelFrame> push(uint8_t type, std::string data, double time, bool fixed = false, uint8_t motion = 0,
                                    double date = kFeb16) {
    auto f = std::make_shared<VarnelFrame>();
    f->setData(type, std::move(data));
    f->setDate(date);
    f->setTime(time);
    f->setFixedTime(fixed);
    f->setMotionLevel(motion);
    queue.add(f);
    return f;
  }
  int32_t save(int32_t interval = 500) { return saver.SaveFrame(files, queue, 1, interval); }
  int count(uint8_t level, const std::string& prefix) const {
    int n = 0;
    for (const auto& [l, t] : events) n += l == level && t.rfind(prefix, 0) == 0;
    return n;
  }
  // Puts a plain file where the recording folder was, so every open and
  // write of the recording fails until unblockFolder.
  void blockFolder() {
    files.CloseDBFiles();
    ASSERT_EQ(::rename(folder().c_str(), (folder() + "-away").c_str()), 0);
    ScratchFolder::write(folder(), "");
  }
  void unblockFolder() {
    ::unlink(folder().c_str());
    ASSERT_EQ(::rename((folder() + "-away").c_str(), folder().c_str()), 0);
  }
  std::string folder() const { return dir.path().substr(0, dir.path().size() - 1); }
  // Packed time of seconds of the day, computed here from the format.
  static int32_t hms(double s) {
    const auto ms = static_cast<int32_t>(std::lround(s * 1000));
    const int32_t w = ms / 1000;
    return (w / 3600) * 10000000 + (w / 60 % 60) * 100000 + (w % 60) * 1000 + ms % 1000;
  }

  ScratchFolder dir;
  std::shared_ptr<platform::ManualClock> clock;
  RecordingFiles files;
  FrameSaver saver;
  FrameSaver::FrameQueue queue;
  std::vector<std::pair<uint8_t, std::string>> events;
};

TEST_F(FrameSaverTest, FirstSaveOfANewRecording) {
  const std::string jpeg = frameBytes(1, 23456);
  push(1, jpeg, k140509250, false, 0);
  EXPECT_EQ(save(), 1);
  const Recording rec(files.basePath());
  ASSERT_GE(rec.idxCount(), 1u);
  EXPECT_EQ(rec.record(0), (IdxRec{1, 23456, 140509250, kDate, 0, 1}));
  EXPECT_TRUE(rec.frame(0) == jpeg);
  ASSERT_EQ(rec.id2.size(), 28u);
  // It ends at the moment of the call.
  EXPECT_EQ(rec.segment(0), (Id2Rec{500, 0, 140509250, kDate, 0, 140509400, kDate}));
  // Growth: `.bin` by one 1 MB step, `.idx` by 1 MB with a space at its end.
  EXPECT_EQ(rec.bin.size(), 1048576u);
  EXPECT_EQ(rec.bin.back(), ' ');
  EXPECT_EQ(rec.idx.size(), 1048576u);
  EXPECT_EQ(rec.idx.back(), ' ');
  EXPECT_EQ(count(4, "Preallocation completed. New file size=1048576 bytes. - " + files.FileName() + ".bin"), 1);
  EXPECT_EQ(count(4, "Preallocation completed. New file size=1048576 bytes. - " + files.FileName() + ".idx"), 1);

  int32_t sd, st, sf, ed, et, ef, size;
  std::string name;
  saver.GetCurrentID2Data(sd, st, sf, ed, et, ef, name, size);
  EXPECT_EQ(std::vector<int32_t>({sd, st, sf, ed, et, ef}),
            std::vector<int32_t>({kDate, 140509250, 0, kDate, 140509400, 0}));
  EXPECT_EQ(name, files.basePath());
  EXPECT_EQ(size, 1048576);

  // A reused element reports nothing of the previous run before its first save.
  saver.resetForRun();
  saver.GetCurrentID2Data(sd, st, sf, ed, et, ef, name, size);
  EXPECT_EQ(std::vector<int32_t>({sd, st, sf, ed, et, ef, size}), std::vector<int32_t>(7, 0));
  EXPECT_EQ(name, "");
}

TEST_F(FrameSaverTest, NothingToDo) {
  // No frame since the start, or an empty queue with a pending segment.
  push(1, "x", k140509250);
  EXPECT_EQ(saver.SaveFrame(files, queue, -1, 500), 0);
  EXPECT_EQ(queue.count(), 1);
  queue.clear();
  EXPECT_EQ(save(), 0);
  EXPECT_FALSE(ScratchFolder::exists(files.basePath() + ".idx"));
}

TEST_F(FrameSaverTest, EmptyQueueMovesOnlyTheSegmentEnd) {
  push(2, "text", k140509250);
  ASSERT_EQ(save(), 1);
  const std::string idxBefore = Recording(files.basePath()).idx;
  clock->set({kFeb16, k140509250 + 60});
  EXPECT_EQ(save(), 0);
  const Recording rec(files.basePath());
  EXPECT_EQ(rec.idx, idxBefore);
  const auto s = rec.segment(0);
  EXPECT_EQ(s.startTime, 140509250);
  EXPECT_EQ(s.endFrame, 0);
  EXPECT_EQ(s.endTime, 140609250);
}

TEST_F(FrameSaverTest, SpreadsStampsEvenlyAndThinsImages) {
  // Open the segment first, so the thinning is not overridden.
  push(2, "start", k140509250 - 1);
  ASSERT_EQ(save(), 1);
  struct Case {
    const char* name;
    int32_t interval;
    uint8_t types[4];
    bool saved[4];
    double accumulator;
  } cases[] = {
      {"100 ms keeps all", 100, {1, 1, 1, 1}, {true, true, true, true}, 100},
      {"500 ms thins images", 500, {1, 1, 1, 1}, {false, false, false, true}, 0},
      {"text and events kept", 500, {2, 7, 1, 1}, {true, true, false, true}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double last = clock->now().seconds;
    saver.setLastSaved(kFeb16, last);
    saver.setSaveAccumulator(0);
    clock->set({kFeb16, last + 0.5});
    const int32_t before = files.recordIndex();
    for (int i = 0; i < 4; ++i) push(c.types[i], frameBytes(i, 100), last - 3);
    int expected = 0;
    for (bool b : c.saved) expected += b;
    EXPECT_EQ(save(c.interval), expected);
    EXPECT_DOUBLE_EQ(saver.saveAccumulator(), c.accumulator);
    const Recording rec(files.basePath());
    int32_t r = before;
    for (int i = 0; i < 4; ++i) {
      if (!c.saved[i]) continue;
      EXPECT_EQ(rec.record(r).time, hms(last + 0.125 * (i + 1))) << i;
      EXPECT_EQ(rec.record(r).type, c.types[i]);
      EXPECT_TRUE(rec.frame(r) == frameBytes(i, 100));
      ++r;
    }
    EXPECT_EQ(rec.segment(0).endFrame, r - 1);
    clock->set({kFeb16, last + 1});
  }
}

TEST_F(FrameSaverTest, FixedTimeFramesKeepTheirStampButAdvanceTheSpacing) {
  push(2, "start", k140509250 - 1);
  ASSERT_EQ(save(), 1);
  const double last = clock->now().seconds;
  saver.setLastSaved(kFeb16, last);
  clock->set({kFeb16, last + 0.4});
  push(7, "events", last + 0.05, true);
  push(2, "after", last - 2);
  ASSERT_EQ(save(100), 2);
  const Recording rec(files.basePath());
  EXPECT_EQ(rec.record(1).time, hms(last + 0.05));
  EXPECT_EQ(rec.record(2).time, hms(last + 0.4));
}

TEST_F(FrameSaverTest, AfterAPauseFramesKeepTheirOwnStamps) {
  saver.setLastSaved(kFeb16, k140509250 - 30);
  saver.setSaveAccumulator(77);
  push(1, "a", k140509250 - 0.2);
  push(1, "b", k140509250 - 0.1);
  ASSERT_EQ(save(), 2);
  EXPECT_EQ(saver.saveAccumulator(), 0);
  const Recording rec(files.basePath());
  EXPECT_EQ(rec.record(0).time, hms(k140509250 - 0.2));
  EXPECT_EQ(rec.record(1).time, hms(k140509250 - 0.1));
}

TEST_F(FrameSaverTest, FirstFrameAfterAGapKeepsItsStampAndStartsTheSaveInterval) {
  push(2, "start", k140509250 - 1);
  ASSERT_EQ(save(), 1);
  // Frames queued as {type, arrival after the last frame taken, first after
  // the gap}; the call comes 50 ms after the last arrival.
  struct Queued {
    uint8_t type;
    double arrival;
    bool runStart;
  };
  struct Case {
    const char* name;
    bool newSegment;
    std::vector<Queued> queued;
    std::vector<double> saved;  // stamps written, after the last frame taken
    double accumulator;
  };
  const std::vector<Case> cases = {
      {"the next image within the interval is dropped", false, {{1, 8.0, true}, {1, 8.1, false}}, {8.0}, 150},
      {"a new segment begins with it", true, {{1, 8.0, true}, {1, 8.1, false}}, {8.0}, 150},
      {"a gap shorter than the interval does not save up", false, {{1, 0.2, true}}, {}, 200},
      {"unless a new segment begins", true, {{1, 0.2, true}}, {0.2}, 0},
      {"frames from before the gap keep their stamps",
       false,
       {{1, 0.1, false}, {1, 0.2, false}, {1, 9.0, true}, {1, 9.3, false}, {1, 9.6, false}},
       {0.1, 0.2, 9.0, 9.65},
       150},
      {"an event list after the gap keeps its stamp", false, {{7, 5.0, true}, {2, 5.5, false}}, {5.0, 5.55}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double last = clock->now().seconds;
    saver.setLastSaved(kFeb16, last);
    saver.setSaveAccumulator(0);
    if (c.newSegment) files.setNewSegment(true);
    const int32_t before = files.recordIndex();
    for (size_t i = 0; i < c.queued.size(); ++i) {
      const auto frame = push(c.queued[i].type, frameBytes(static_cast<int>(i), 100), last + c.queued[i].arrival,
                              c.queued[i].type == 7);
      if (c.queued[i].runStart) saver.startRunAt(frame);
    }
    clock->set({kFeb16, last + c.queued.back().arrival + 0.05});
    EXPECT_EQ(save(), static_cast<int32_t>(c.saved.size()));
    EXPECT_NEAR(saver.saveAccumulator(), c.accumulator, 1e-6);
    const Recording rec(files.basePath());
    for (size_t i = 0; i < c.saved.size(); ++i)
      EXPECT_EQ(rec.record(static_cast<size_t>(before) + i).time, hms(last + c.saved[i])) << i;
    clock->set({kFeb16, last + 30});
  }
}

TEST_F(FrameSaverTest, FirstFrameAfterAGapThatOpensTheNextRecordingKeepsItsStamp) {
  files.setFileLimitValue(1);
  const double t = clock->now().seconds;
  push(2, frameBytes(0, 1000000), t - 0.05);
  ASSERT_EQ(save(), 1);
  const std::string first = files.basePath();
  // After an 8 s gap the first frame does not fit: it waits for the next call.
  saver.startRunAt(push(2, frameBytes(1, 100000), t + 8.0));
  push(2, frameBytes(2, 100000), t + 8.1);
  clock->set({kFeb16, t + 8.15});
  EXPECT_EQ(save(), 0);
  ASSERT_NE(files.basePath(), first);
  clock->set({kFeb16, t + 8.2});
  EXPECT_EQ(save(), 2);
  const Recording rec(files.basePath());
  EXPECT_EQ(rec.record(0).time, hms(t + 8.0));
  EXPECT_EQ(rec.record(1).time, hms(t + 8.2));
}

TEST_F(FrameSaverTest, SavedStampsStrictlyIncrease) {
  saver.setLastSaved(kFeb16, 86399.9995);
  clock->set({kFeb16 + 1, 40.0});
  push(2, "same", 86399.9995);
  push(2, "earlier", 50.0, false, 0, kFeb16 - 1);
  ASSERT_EQ(save(), 2);
  const Recording rec(files.basePath());
  EXPECT_EQ(rec.record(0).date, 20130217);
  EXPECT_EQ(rec.record(0).time, 0);
  EXPECT_EQ(rec.record(1).date, 20130217);
  EXPECT_EQ(rec.record(1).time, 1);
  EXPECT_DOUBLE_EQ(saver.lastSavedTime(), 0.001);
}

TEST_F(FrameSaverTest, SizeRolloverInTheMiddleOfTheQueue) {
  files.setFileLimitValue(1);  // 1048576 bytes
  for (int i = 0; i < 10; ++i) push(2, frameBytes(i, 170000), k140509250 - 1 + i * 0.04);
  const std::string first = files.basePath();
  EXPECT_EQ(save(), 6);
  EXPECT_EQ(count(4, "File size limit exceeded by size."), 1);
  EXPECT_EQ(queue.count(), 4);
  EXPECT_NE(files.basePath(), first);
  const Recording old(first);
  EXPECT_EQ(old.segment(0).endFrame, 5);
  EXPECT_EQ(old.segment(0).endTime, hms(k140509250 - 1 + 6 * 0.04) - 1);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(old.frame(static_cast<size_t>(i)) == frameBytes(i, 170000));
  // `.bin` growth stops at the cap: 1 MB here.
  EXPECT_EQ(old.bin.size(), 1048576u + 0);

  EXPECT_EQ(save(), 4);
  const Recording next(files.basePath());
  ASSERT_EQ(next.segmentCount(), 1u);
  EXPECT_EQ(next.segment(0).startFrame, 0);
  EXPECT_EQ(next.record(0).pos, 1);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(next.frame(static_cast<size_t>(i)) == frameBytes(i + 6, 170000));
}

TEST_F(FrameSaverTest, TimeRolloverStartsTheNextPeriod) {
  files.setFileLimitType(1);
  files.setFileLimitValue(1);  // one hour
  files.setFileTime(kFeb16 + 14.0 / 24);
  push(2, "a", k140509250);
  ASSERT_EQ(save(), 1);
  clock->set({kFeb16, 15 * 3600 + 30.0});
  push(2, "b", 15 * 3600 + 29.0);
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(count(4, "File time limit exceeded by time."), 1);
  EXPECT_DOUBLE_EQ(files.fileTime(), kFeb16 + 15.0 / 24);
  EXPECT_EQ(save(), 1);
}

TEST_F(FrameSaverTest, RolloverMetByAFailingCallHappensInTheNextCall) {
  struct Case {
    const char* name;
    uint8_t limitType;
    const char* message;
  } cases[] = {{"time", 1, "File time limit exceeded by time."}, {"size", 0, "File size limit exceeded by size."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files.setFileLimitType(c.limitType);
    files.setFileLimitValue(1);  // one hour, or 1 MB
    files.CreateNewDBFile(-1);
    const double start = clock->now().seconds;
    files.setFileTime(kFeb16 + std::floor(start / 3600) / 24);
    push(2, frameBytes(0, 1000000), start);
    ASSERT_EQ(save(), 1);
    const std::string first = files.basePath();
    // The limit is met while the files cannot be written.
    clock->set({kFeb16, start + 3600});
    blockFolder();
    push(2, frameBytes(1, 100000), start + 3599);
    EXPECT_EQ(save(), 0);
    EXPECT_EQ(count(4, c.message), 0);
    unblockFolder();
    clock->set({kFeb16, start + 3601});
    EXPECT_EQ(save(), 0);
    EXPECT_EQ(count(4, c.message), 1);
    EXPECT_NE(files.basePath(), first);
    EXPECT_EQ(Recording(first).lastFrame(), 0);
    EXPECT_EQ(save(), 1);
    EXPECT_TRUE(Recording(files.basePath()).frame(0) == frameBytes(1, 100000));
    events.clear();
  }
}

TEST_F(FrameSaverTest, DataFileBeyond32BitsIsReportedAtTheLargestSize) {
  // A time-limited recording near its 2000 MB of data grows by a 999 MB step.
  files.setFileLimitType(1);
  files.setFileLimitValue(24);
  files.setPreAllocationBlock(999);
  std::string err;
  ASSERT_EQ(files.OpendDBFiles(files.basePath(), err), 0);
  const int64_t end = 2000 * RecordingFiles::kMegabyte - 100;
  ASSERT_EQ(::truncate((files.basePath() + ".bin").c_str(), end - 1), 0);  // sparse
  files.setBinPosition(end);
  push(2, "tail", k140509250);
  ASSERT_EQ(save(), 1);
  EXPECT_EQ(ScratchFolder::size(files.basePath() + ".bin"),
            static_cast<uintmax_t>(end - 1 + 999 * RecordingFiles::kMegabyte));
  EXPECT_EQ(saver.binFileSize(), end - 1 + 999 * RecordingFiles::kMegabyte);
  int32_t sd, st, sf, ed, et, ef, size;
  std::string name;
  saver.GetCurrentID2Data(sd, st, sf, ed, et, ef, name, size);
  EXPECT_EQ(size, INT32_MAX);
  EXPECT_EQ(testing::le32(testing::slurp(files.basePath() + ".idx"), 0), end);
}

TEST_F(FrameSaverTest, SaveLargerThanTheWriteBufferKeepsRecordsAndDataTogether) {
  std::vector<size_t> sizes;
  for (int i = 0; i < 25; ++i) sizes.push_back(60000);
  sizes.push_back(1500000);  // larger than the whole buffer
  sizes.push_back(0);
  sizes.push_back(10);
  for (size_t i = 0; i < sizes.size(); ++i) push(2, frameBytes(static_cast<int>(i), sizes[i]), k140509250);
  EXPECT_EQ(save(), static_cast<int32_t>(sizes.size()));
  const Recording rec(files.basePath());
  int64_t pos = 1;
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(rec.record(i).pos, pos);
    EXPECT_TRUE(rec.frame(i) == frameBytes(static_cast<int>(i), sizes[i])) << i;
    pos += static_cast<int64_t>(sizes[i]);
  }
  EXPECT_EQ(rec.segment(0).endFrame, static_cast<int32_t>(sizes.size() - 1));
}

TEST_F(FrameSaverTest, FailedOpenStartsNoSegment) {
  ScratchFolder::write(dir.file("blocked"), "");
  files.setDBPath(dir.file("blocked/"));
  files.CreateNewDBFile(-1);
  push(2, "lost", k140509250);
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(count(10, "SaveFrame: OpendDBFiles failed. " + files.basePath() + " Error: Number="), 1);
  EXPECT_TRUE(files.newSegment());
  EXPECT_EQ(files.recordIndex(), 0);
  EXPECT_EQ(files.binPosition(), 1);
  // The folder becomes usable; the segment starts with the first frame
  // that reached the disk, in the first slot.
  ::unlink(dir.file("blocked").c_str());
  clock->set({kFeb16, k140509250 + 30});
  push(2, "kept", k140509250 + 29);
  EXPECT_EQ(save(), 1);
  const Recording rec(files.basePath());
  ASSERT_EQ(rec.segmentCount(), 1u);
  EXPECT_EQ(rec.segment(0), (Id2Rec{500, 0, 140538250, kDate, 0, 140539250, kDate}));
  EXPECT_EQ(rec.frame(0), "kept");
  EXPECT_EQ(rec.record(0).pos, 1);
}

TEST_F(FrameSaverTest, ReconnectWhileFailingKeepsEveryWrittenRecord) {
  push(2, "one", k140509250);
  ASSERT_EQ(save(), 1);
  // Writes fail: a segment begins and is lost, then another begins.
  const std::string base = files.basePath();
  blockFolder();
  files.setNewSegment(true);
  push(2, "two", k140509250 + 1);
  EXPECT_EQ(save(), 0);
  files.setNewSegment(true);
  push(2, "three", k140509250 + 2);
  EXPECT_EQ(save(), 0);
  unblockFolder();
  // The next open is tried once the wait after the failed ones has passed.
  clock->set({kFeb16, clock->now().seconds + FrameSaver::kMaxOpenBackoff});
  push(2, "four", k140509250 + 3);
  EXPECT_EQ(save(), 1);
  // The lost frames left no slots and no segments; the reconnect still
  // starts a segment of its own.
  const Recording rec(base);
  ASSERT_EQ(rec.segmentCount(), 2u);
  EXPECT_EQ(rec.segment(0).endFrame, 0);
  EXPECT_EQ(rec.segment(1).startFrame, 1);
  EXPECT_EQ(rec.segment(1).endFrame, 1);
  EXPECT_EQ(rec.frame(0), "one");
  EXPECT_EQ(rec.frame(1), "four");
}

TEST_F(FrameSaverTest, RolloverOnThePendingSegmentsFirstFrameLeavesThePreviousSegment) {
  files.setFileLimitValue(1);
  push(2, frameBytes(0, 1000000), k140509250);
  ASSERT_EQ(save(), 1);
  const std::string first = files.basePath();
  const auto before = Recording(first).segment(0);
  // Reconnect: a new segment waits; its first frame does not fit.
  files.setNewSegment(true);
  clock->set({kFeb16, k140509250 + 600});
  push(2, frameBytes(1, 100000), k140509250 + 599);
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(count(4, "File size limit exceeded by size."), 1);
  const Recording old(first);
  ASSERT_EQ(old.segmentCount(), 1u);
  EXPECT_EQ(old.segment(0).endTime, before.endTime);
  EXPECT_EQ(old.segment(0).endFrame, 0);
  EXPECT_EQ(save(), 1);
  EXPECT_TRUE(Recording(files.basePath()).frame(0) == frameBytes(1, 100000));
}

TEST_F(FrameSaverTest, FailedOpensAreTriedLessAndLessOften) {
  // A folder stands where the index belongs: every open pre-sizes a 20 MB
  // `.bin`, fails on the index and takes the `.bin` back.
  files.UseFastPreallocation(true);
  files.setFileLimitValue(20);
  const std::string idx = files.basePath() + ".idx";
  ASSERT_EQ(::mkdir(idx.c_str(), 0755), 0);
  int opens = 0;
  const platform::ScopedFileFaults counter([&](platform::FileCall call) {
    opens += call == platform::FileCall::Open ? 1 : 0;
    return 0;
  });
  // The host saves every 100 ms, a frame each time, for 10 s.
  const double start = clock->now().seconds;
  std::vector<double> tries;
  int step = 0;
  const auto saveAtNextStep = [&] {
    clock->set({kFeb16, start + 0.1 * step++});
    push(2, "x", clock->now().seconds - 0.01);
    const int before = opens;
    const int32_t saved = save();
    if (opens > before) tries.push_back(clock->now().seconds - start);
    return saved;
  };
  for (int i = 0; i < 100; ++i) EXPECT_EQ(saveAtNextStep(), 0);
  EXPECT_FALSE(ScratchFolder::exists(files.basePath() + ".bin"));
  // Tries at 0, 0.25, 0.75, 1.75 and 3.75 s (each on the next save), then
  // every 2 s.
  ASSERT_GE(tries.size(), 6u);
  EXPECT_LE(tries.size(), 9u);
  double wait = 0.25;
  for (size_t i = 1; i < tries.size(); ++i) {
    const double gap = tries[i] - tries[i - 1];
    EXPECT_GE(gap, wait - 1e-6) << "try " << i;
    EXPECT_LE(gap, wait + 0.1 + 1e-6) << "try " << i;
    wait = std::min(2 * wait, 2.0);
  }
  // The obstacle goes: the recording goes on at the next try, at most 2 s on.
  ASSERT_EQ(::rmdir(idx.c_str()), 0);
  int calls = 1;
  while (saveAtNextStep() == 0 && calls < 30) ++calls;
  EXPECT_LE(calls, 21);
  EXPECT_EQ(Recording(files.basePath()).lastFrame(), 0);
  // A new run tries at once.
  blockFolder();
  EXPECT_EQ(saveAtNextStep(), 0);
  const int before = opens;
  EXPECT_EQ(saveAtNextStep(), 0);
  EXPECT_EQ(opens, before);
  unblockFolder();
  saver.resetForRun();
  EXPECT_EQ(saveAtNextStep(), 1);
}

TEST_F(FrameSaverTest, SaveThatFailsAfterItsFirstThousandFramesKeepsThemInTheSegment) {
  push(2, "first", k140509250 - 1);
  ASSERT_EQ(save(), 1);  // the files exist and have room for what follows
  // More frames than one write takes: the first 1024 go out before the
  // rest, whose `.bin` write (the third) fails for lack of space.
  const double t = clock->now().seconds;
  for (int i = 0; i < 1100; ++i) push(2, frameBytes(i, 10), t + 0.0005 * i, true);
  clock->set({kFeb16, t + 0.6});
  {
    int writes = 0;
    const platform::ScopedFileFaults faults([&](platform::FileCall call) {
      if (call != platform::FileCall::Write) return 0;
      return ++writes == 3 ? ENOSPC : 0;
    });
    EXPECT_EQ(save(), 0);
  }
  // A new segment begins with the next frame.
  files.setNewSegment(true);
  clock->set({kFeb16, t + 1.0});
  push(2, "next", t + 0.9);
  ASSERT_EQ(save(), 1);
  const Recording rec(files.basePath());
  ASSERT_EQ(rec.segmentCount(), 2u);
  EXPECT_EQ(rec.segment(0).startFrame, 0);
  EXPECT_EQ(rec.segment(0).endFrame, 1024);
  EXPECT_EQ(rec.segment(0).endTime, rec.record(1024).time);
  EXPECT_TRUE(rec.frame(1024) == frameBytes(1023, 10));
  EXPECT_EQ(rec.segment(1).startFrame, 1025);
  EXPECT_EQ(rec.segment(1).endFrame, 1025);
  EXPECT_EQ(rec.frame(1025), "next");
}

TEST_F(FrameSaverTest, ForcedSaveReportsLostFrames) {
  int32_t lost = 3;
  push(2, "x", k140509250);
  EXPECT_EQ(saver.ForcedSave(files, queue, 1, 500, false, lost), -1);
  EXPECT_EQ(lost, 3);
  EXPECT_EQ(queue.count(), 1);
  EXPECT_EQ(saver.ForcedSave(files, queue, 1, 500, true, lost), 1);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(count(4, "3 frames lost."), 1);
}

TEST_F(FrameSaverTest, WriteErrorsAreReportedAtMostEvery26Seconds) {
  ScratchFolder::write(dir.file("blocked"), "");
  files.setDBPath(dir.file("blocked/"));
  files.CreateNewDBFile(-1);
  for (int i = 0; i < 2; ++i) {
    push(2, "x", k140509250 + 10 * i);
    clock->set({kFeb16, k140509250 + 10 * i + 1});
    EXPECT_EQ(save(), 0);
  }
  EXPECT_EQ(count(10, "SaveFrame: OpendDBFiles failed. "), 1);
  clock->set({kFeb16, k140509250 + 40});
  push(2, "x", k140509250 + 39);
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(count(10, "SaveFrame: OpendDBFiles failed. "), 2);
}

TEST(FrameSaverStatic, DatePairsCarryWholeDays) {
  struct Case {
    double date, seconds, add, date2, seconds2;
  } cases[] = {{10, 86399.5, 1, 11, 0.5}, {10, 5, -10, 9, 86395}, {10, 0, 2 * 86400 + 3, 12, 3}};
  for (const auto& c : cases) {
    double d = c.date, s = c.seconds;
    FrameSaver::AddSecondsToDatePair(d, s, c.add);
    EXPECT_DOUBLE_EQ(d, c.date2);
    EXPECT_DOUBLE_EQ(s, c.seconds2);
  }
  auto clock = std::make_shared<platform::ManualClock>(platform::LocalDateTime{kFeb16, 86399.999});
  FrameSaver saver(clock);
  int32_t ymd = 0, hms = 0;
  saver.GetNowYMDAndHMS(ymd, hms);
  EXPECT_EQ(ymd, kDate);
  EXPECT_EQ(hms / 1000, 235959);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

TEST_F(FrameSaverTest, RecycledIndexNeverShowsTheOldRecordingsFrames) {
  // An old recording of 50 frames, offered for reuse.
  const std::string old = dir.file("120101000000");
  std::string oldIdx, oldBin;
  for (int i = 0; i < 50; ++i) {
    oldIdx += testing::packIdx(1 + i * 1000, 1000, 100000000 + i, 20120101);
    oldBin += std::string(1000, static_cast<char>('A' + i % 26));
  }
  ScratchFolder::write(old + ".bin", oldBin);
  ScratchFolder::write(old + ".idx", oldIdx);
  ScratchFolder::write(old + ".id2", testing::packId2(500, 0, 100000000, 20120101, 49, 100000049, 20120101));
  files.SetRecycleFile(old);
  push(2, "new0", k140509250);
  push(2, "new1", k140509250 + 0.01);
  push(2, "new2", k140509250 + 0.02);
  ASSERT_EQ(save(), 3);
  Recording rec(files.basePath());
  EXPECT_EQ(rec.lastFrame(), 2);  // the stale records after it are never shown
  EXPECT_GE(rec.record(3).pos, 1);
  EXPECT_EQ(rec.frame(2), "new2");

  // Two frames are lost to a failed open: the segment as the host reads it
  // still ends at the last frame written, never at the old recording's
  // records that stand in the lost frames' slots.
  const std::string base = files.basePath();
  blockFolder();
  clock->set({kFeb16, k140509250 + 30});
  push(2, "lost3", k140509250 + 29);
  push(2, "lost4", k140509250 + 29.5);
  EXPECT_EQ(save(), 0);
  int32_t sd, st, sf, ed, et, ef, size;
  std::string name;
  saver.GetCurrentID2Data(sd, st, sf, ed, et, ef, name, size);
  EXPECT_EQ(ef, 2);
  unblockFolder();
  clock->set({kFeb16, k140509250 + 31});
  EXPECT_EQ(save(), 0);  // nothing queued: the segment end moves on
  rec = Recording(base);
  EXPECT_EQ(rec.lastFrame(), 2);
  // The next frames take the slots the lost ones would have had.
  push(2, "new5", k140509250 + 31.5);
  EXPECT_EQ(save(), 1);
  rec = Recording(base);
  EXPECT_EQ(rec.lastFrame(), 3);
  EXPECT_EQ(rec.frame(3), "new5");
  EXPECT_EQ(rec.record(3).date, kDate);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

TEST_F(FrameSaverTest, NewFolderTakesEffectWithTheNextRecording) {
  files.setFileLimitValue(1);
  push(2, frameBytes(0, 600000), k140509250);
  ASSERT_EQ(save(), 1);
  const std::string first = files.basePath();
  files.setDBPath(dir.file("moved/"));
  push(2, frameBytes(1, 300000), k140509250 + 0.01);
  ASSERT_EQ(save(), 1);  // still the open recording
  EXPECT_EQ(files.basePath(), first);
  EXPECT_EQ(Recording(first).lastFrame(), 1);
  push(2, frameBytes(2, 300000), k140509250 + 0.02);
  EXPECT_EQ(save(), 0);  // does not fit: the next recording is made in the new folder
  EXPECT_EQ(files.basePath(), dir.file("moved/") + files.FileName());
  EXPECT_EQ(save(), 1);
  const Recording next(files.basePath());
  EXPECT_TRUE(next.frame(0) == frameBytes(2, 300000));
  EXPECT_EQ(Recording(first).lastFrame(), 1);
}

}  // namespace
}  // namespace varnel
