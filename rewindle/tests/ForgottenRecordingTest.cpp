// A recording in the middle of a source's index, forgotten by the index
// (deleted or archived by a client) or with its files gone: locates, walks,
// searches, counts and graphs pass over its time as if nothing had been
// recorded then. The reference is the same source with that recording never
// made: its other two recordings, byte for byte, in a folder of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "rewindle/Rewindle.h"
#include "rewindle/tests/PlaybackFixture.h"

namespace varnel {
namespace {

using namespace testing;

enum class Loss { ForgottenAndRemoved, ForgottenOnly, FilesVanished };

std::string lossName(const ::testing::TestParamInfo<Loss>& info) {
  switch (info.param) {
    case Loss::ForgottenAndRemoved:
      return "ForgottenAndRemoved";
    case Loss::ForgottenOnly:
      return "ForgottenOnly";
    case Loss::FilesVanished:
      return "FilesVanished";
  }
  return "";
}

constexpr const char* kExtensions[] = {".bin", ".idx", ".id2"};

// Recordings A (10:00), B (10:10, two segments) and C (10:20), 1 s a frame,
// text frames among pictures; "NEEDLE" stands in all three.
class ForgottenRecordingTest : public ::testing::TestWithParam<Loss> {
 protected:
  ForgottenRecordingTest() {
    RecordingBuilder b(folder.path());
    const auto text = [](const std::string& s, int i) { return s + " " + std::to_string(i); };
    b.newFile(kDay, 10 * 3600 - 5);
    for (int i = 0; i < 40; ++i) {
      const double t = 10 * 3600 + i;
      if (i % 4 == 1) {
        b.add(2, text(i % 8 == 1 ? "alpha NEEDLE" : "alpha", i), kDay, t, static_cast<uint8_t>(i * 2));
      } else {
        b.add(1, std::string(70 + i, 'a'), kDay, t, static_cast<uint8_t>(i * 2));
      }
    }
    b.newFile(kDay, 10 * 3600 + 10 * 60 - 5);
    for (int seg = 0; seg < 2; ++seg) {
      b.newSegment();
      for (int i = 0; i < 20; ++i) {
        const double t = 10 * 3600 + 10 * 60 + seg * 120 + i;
        if (i % 3 == 0) {
          b.add(2, text("bravo NEEDLE", i), kDay, t, 77);
        } else {
          b.add(1, std::string(90, 'b'), kDay, t, 77);
        }
      }
    }
    b.newFile(kDay, 10 * 3600 + 20 * 60 - 5);
    for (int i = 0; i < 40; ++i) {
      const double t = 10 * 3600 + 20 * 60 + i;
      if (i % 5 == 2) {
        b.add(2, text("charlie NEEDLE", i), kDay, t, static_cast<uint8_t>(100 - i));
      } else {
        b.add(1, std::string(50 + i, 'c'), kDay, t, static_cast<uint8_t>(100 - i));
      }
    }
    b.finish();

    std::vector<std::string> bases;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
      if (e.path().extension() == ".id2") bases.push_back(e.path().stem().string());
    }
    std::sort(bases.begin(), bases.end());
    EXPECT_EQ(bases.size(), 3u);
    middle = folder.path() + bases.at(1);
    for (const std::string& base : {bases.at(0), bases.at(2)}) {
      for (const char* ext : kExtensions) {
        std::filesystem::copy_file(folder.path() + base + ext, clean.path() + base + ext);
      }
    }
    ref = std::make_unique<Reference>(clean.path());

    db = std::make_shared<VarnelDB>();
    db->Open(3, folder.path(), 0, -1);
    cleanDb = std::make_shared<VarnelDB>();
    cleanDb->Open(3, clean.path(), 0, -1);
    EXPECT_EQ(db->GetBlockCount(), 4);
    middleBlock = db->GetFileBlock(2);

    if (GetParam() != Loss::FilesVanished) {
      EXPECT_TRUE(db->RemoveFileIndex(db->FindFileIndex(bases.at(1))));
    }
    if (GetParam() != Loss::ForgottenOnly) {
      for (const char* ext : kExtensions) std::filesystem::remove(middle + ext);
    }
    log.attach(control);
    control.InitEngine(1, "f");
    control.Connect(db);
    cleanLog.attach(cleanControl);
    cleanControl.InitEngine(2, "c");
    cleanControl.Connect(cleanDb);
  }

  // Runs the queued job now (the timer's tick, called directly).
  static EventLog::Complete runJob(Rewindle& r, EventLog& l) {
    r.BigFunctionTimer_Timer();
    EXPECT_FALSE(l.completes.empty());
    return l.completes.empty() ? EventLog::Complete{} : l.completes.back();
  }
  // No read error was reported.
  void expectNoErrors() const {
    for (const auto& [level, text] : log.debug) EXPECT_LT(level, 10) << text;
  }
  const RefFrame& firstWith(const std::string& text) const {
    for (const RefFrame& f : ref->frames) {
      if (f.data().find(text) != std::string::npos) return f;
    }
    ADD_FAILURE() << text;
    return ref->frames.front();
  }
  const RefFrame& lastWith(const std::string& text) const {
    for (auto it = ref->frames.rbegin(); it != ref->frames.rend(); ++it) {
      if (it->data().find(text) != std::string::npos) return *it;
    }
    ADD_FAILURE() << text;
    return ref->frames.back();
  }

  TempFolder folder;
  TempFolder clean;
  std::string middle;
  FileBlockRecord middleBlock;
  std::unique_ptr<Reference> ref;
  std::shared_ptr<VarnelDB> db;
  std::shared_ptr<VarnelDB> cleanDb;
  Rewindle control;
  Rewindle cleanControl;
  EventLog log;
  EventLog cleanLog;
};

// Moments before, in and after the lost recording's time.
std::vector<std::pair<int32_t, int32_t>> momentsAround(const FileBlockRecord& lost) {
  return {
      {kDate, 95959000},                     // before everything
      {kDate, 100010500},                    // inside A
      {kDate, 100039000},                    // A's last frame
      {lost.firstDate, lost.firstTime - 1},  // between A and B
      {lost.firstDate, lost.firstTime},      // B's first frame
      {kDate, 101015000},                    // inside B's first segment
      {kDate, 101100000},                    // the gap inside B
      {kDate, 101205000},                    // inside B's second segment
      {kDate, 101959999},                    // just before C
      {kDate, 102000000},                    // C's first frame
      {kDate, 102017500},                    // inside C
      {kDate, 110000000},                    // after everything
  };
}

TEST_P(ForgottenRecordingTest, FrameRequestsFindTheFramesAroundTheLostTime) {
  for (const auto& [d, t] : momentsAround(middleBlock)) {
    SCOPED_TRACE(std::to_string(d) + " " + std::to_string(t));
    int32_t reference = -1;
    std::string data;
    uint8_t type = 0;
    control.GetTimeFrameData(d, t, reference, data, type);
    const int located = ref->atOrBefore(d, t);
    if (located < 0) {
      EXPECT_EQ(reference, -1);
      EXPECT_EQ(type, 4);
      continue;
    }
    const RefFrame& f = ref->frames[static_cast<size_t>(located)];
    EXPECT_EQ(reference, f.pos);
    EXPECT_EQ(type, f.type);
    EXPECT_TRUE(data == f.data());
    uint8_t motion = 0;
    control.GetData(type, data, motion);
    EXPECT_EQ(motion, f.motion);
  }
  expectNoErrors();
}

TEST_P(ForgottenRecordingTest, NextAndPreviousFrameStepOverTheLostTime) {
  const auto& frames = ref->frames;
  for (const auto& [d, t] : momentsAround(middleBlock)) {
    SCOPED_TRACE(std::to_string(d) + " " + std::to_string(t));
    const int located = ref->atOrBefore(d, t);
    int32_t rd = 0, rt = 0;
    ASSERT_EQ(control.SearchNextFrame(d, t, kDate, 235959999, 2, rd, rt, false), 0);
    const auto next = static_cast<size_t>(located + 1);
    if (next < frames.size()) {
      EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(frames[next].date, frames[next].time));
    } else {
      EXPECT_EQ(rd, -1);
    }
    ASSERT_EQ(control.SearchPreviousFrame(d, t, kDate, 0, 3, rd, rt, false), 0);
    // Without a buffered frame the frame at or before the moment is not a
    // candidate backward: the one before it is.
    if (located >= 1) {
      const RefFrame& f = frames[static_cast<size_t>(located - 1)];
      EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(f.date, f.time));
    } else {
      EXPECT_EQ(rd, -1);
    }
  }
  // From A's last frame the next is C's first; back from C's first, A's last.
  int32_t rd = 0, rt = 0;
  control.SearchNextFrame(kDate, 100039000, kDate, 235959999, 2, rd, rt, true);
  EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(kDate, 102000000));
  uint8_t type = 0, motion = 0;
  std::string data;
  control.GetData(type, data, motion);
  EXPECT_EQ(data, std::string(50, 'c'));
  control.SearchPreviousFrame(kDate, 102000000, kDate, 0, 3, rd, rt, false);
  EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(kDate, 100039000));
  expectNoErrors();
}

TEST_P(ForgottenRecordingTest, TextSearchesAndCountsPassOverTheLostTime) {
  // Forward from A's last text: the next NEEDLE is C's, not B's.
  const RefFrame& lastA = lastWith("alpha NEEDLE");
  const RefFrame& firstC = firstWith("charlie NEEDLE");
  control.SearchText(lastA.date, lastA.time, kDate, 235959999, false, "needle", true);
  auto done = runJob(control, log);
  EXPECT_EQ(std::make_tuple(done.type, done.code, done.date, done.time),
            std::make_tuple(1, 0, firstC.date, firstC.time));
  uint8_t type = 0, motion = 0;
  std::string data;
  control.GetData(type, data, motion);
  EXPECT_EQ(data, firstC.data());
  // Backward from C's first NEEDLE: A's last.
  control.SearchText(firstC.date, firstC.time, kDate, 0, false, "NEEDLE", false);
  done = runJob(control, log);
  EXPECT_EQ(std::make_tuple(done.code, done.date, done.time), std::make_tuple(0, lastA.date, lastA.time));
  // B's own text is nowhere.
  for (const auto& [sd, st, ed, et] :
       std::vector<std::array<int32_t, 4>>{{kDate, 0, kDate, 235959999}, {kDate, 235959999, kDate, 0}}) {
    control.SearchText(sd, st, ed, et, false, "bravo", false);
    done = runJob(control, log);
    EXPECT_EQ(std::make_tuple(done.code, done.date, done.time), std::make_tuple(0, -1, -1));
  }
  // The count over the whole day counts A's and C's frames only.
  int needles = 0;
  for (const RefFrame& f : ref->frames) needles += f.data().find("NEEDLE") != std::string::npos ? 1 : 0;
  control.CountText(kDate, 0, kDate, 235959999, true, {"", "NEEDLE", "bravo"});
  done = runJob(control, log);
  EXPECT_EQ(done.code, 0);
  EXPECT_EQ(done.counts, std::vector<int32_t>({0, needles, 0}));
  expectNoErrors();
}

TEST_P(ForgottenRecordingTest, GraphsShowTheLostTimeAsUnrecorded) {
  // 10:00 to 10:25 in minutes, and a finer range from inside B into C.
  struct Range {
    int32_t sd, st, ed, et;
    int16_t n;
  };
  for (const Range& r :
       {Range{kDate, 100000000, kDate, 102500000, 25}, Range{kDate, 101005000, kDate, 102030000, 61}}) {
    SCOPED_TRACE(r.n);
    std::vector<uint8_t> mx, mn, mid, cmx, cmn, cmid;
    ASSERT_EQ(control.BuildMotionGraphData(r.sd, r.st, r.ed, r.et, r.n, mx, mn, mid), 0);
    ASSERT_EQ(cleanControl.BuildMotionGraphData(r.sd, r.st, r.ed, r.et, r.n, cmx, cmn, cmid), 0);
    EXPECT_EQ(mx, cmx);
    EXPECT_EQ(mn, cmn);
    EXPECT_EQ(mid, cmid);
    // The data graph reads only the index: a recording whose files vanished
    // while the index still lists it shows as recorded there.
    if (GetParam() != Loss::FilesVanished) {
      ASSERT_EQ(control.BuildDataGraphData(r.sd, r.st, r.ed, r.et, r.n, mx, mn, mid), 0);
      ASSERT_EQ(cleanControl.BuildDataGraphData(r.sd, r.st, r.ed, r.et, r.n, cmx, cmn, cmid), 0);
      EXPECT_EQ(mx, cmx);
    }
  }
  // Minute 10:11-10:12 lies inside B: nothing recorded, in both graphs.
  std::vector<uint8_t> mx, mn, mid;
  ASSERT_EQ(control.BuildMotionGraphData(kDate, 100000000, kDate, 102500000, 25, mx, mn, mid), 0);
  EXPECT_EQ((std::array<int, 3>{mx[12], mn[12], mid[12]}), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(mx[21], 99);  // C from 10:20:01 (its first frame, level 100, ends slot 20)
  expectNoErrors();
}

INSTANTIATE_TEST_SUITE_P(Losses, ForgottenRecordingTest,
                         ::testing::Values(Loss::ForgottenAndRemoved, Loss::ForgottenOnly, Loss::FilesVanished),
                         lossName);

}  // namespace
}  // namespace varnel
