// Slots of the index whose write failed hold no frame (position 0, stamp
// 0): every lookup, walk, search, count and graph passes over them, and
// every frame on disk is found by its own stamp.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/PackedDateTime.h"
#include "rewindle/Rewindle.h"
#include "rewindle/tests/PlaybackFixture.h"

namespace varnel {
namespace {

using namespace testing;

// Zeroes index records [first, first + count) of a recording.
void zeroSlots(const std::string& base, int32_t first, int32_t count) {
  std::fstream idx(base + ".idx", std::ios::binary | std::ios::in | std::ios::out);
  idx.seekp(int64_t{first} * 18);
  const std::string zeros(static_cast<size_t>(count) * 18, '\0');
  idx.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// What the control answers about a recording, checked against the
// brute-force reader (which leaves empty slots out): every frame is located
// by its own stamp, every moment between frames gives the frame before it,
// and the next and previous frame searches step from frame to frame.
void expectFramesFound(const std::string& folder, const std::vector<std::pair<int32_t, int32_t>>& extraMoments) {
  const Reference ref(folder);
  auto db = std::make_shared<VarnelDB>();
  db->Open(1, folder, 0, -1);
  Rewindle control;
  control.InitEngine(1, "e");
  control.Connect(db);
  const auto& frames = ref.frames;
  ASSERT_FALSE(frames.empty());
  int lost = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    FrameLocation at;
    const int32_t r = Rewindle::FindTimeFrameRecord(*db, frames[i].date, frames[i].time, at);
    if (r != frames[i].record || at.position != frames[i].pos) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of " << frames.size() << " frames";
  std::vector<std::pair<int32_t, int32_t>> moments = extraMoments;
  for (const RefFrame& f : frames) {
    moments.emplace_back(f.date, f.time);
    moments.emplace_back(f.date, f.time + 1);  // between two frames
  }
  for (const auto& [d, t] : moments) {
    SCOPED_TRACE(std::to_string(d) + " " + std::to_string(t));
    const int located = ref.atOrBefore(d, t);
    FrameLocation at;
    const int32_t r = Rewindle::FindTimeFrameRecord(*db, d, t, at);
    if (located >= 0) {
      EXPECT_EQ(r, frames[static_cast<size_t>(located)].record);
      EXPECT_EQ(at.position, frames[static_cast<size_t>(located)].pos);
    }
    int32_t rd = 0, rt = 0;
    ASSERT_EQ(control.SearchNextFrame(d, t, kNextDate, 235959999, 2, rd, rt, false), 0);
    const size_t next = static_cast<size_t>(located + 1);
    if (next < frames.size()) {
      EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(frames[next].date, frames[next].time));
    } else {
      EXPECT_EQ(rd, -1);
    }
    ASSERT_EQ(control.SearchPreviousFrame(d, t, kDate - 1, 0, 3, rd, rt, false), 0);
    // Without a buffered frame the frame at or before the moment is not a
    // candidate backward: the one before it is.
    if (located >= 1) {
      EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(frames[static_cast<size_t>(located - 1)].date,
                                                       frames[static_cast<size_t>(located - 1)].time));
    } else {
      EXPECT_EQ(rd, -1);
    }
  }
}

// One segment of 1500 frames 0.2 s apart from 10:00:00, motion i % 90.
std::string writeSegment(const std::string& folder) {
  RecordingBuilder b(folder);
  b.newFile(kDay, 10 * 3600);
  for (int i = 0; i < 1500; ++i) {
    b.add(static_cast<uint8_t>(i % 4 == 0 ? 2 : 1), "frame " + std::to_string(i), kDay, 10 * 3600 + i * 0.2,
          static_cast<uint8_t>(i % 90));
  }
  b.finish();
  return b.files().basePath();
}

TEST(EmptySlotTest, FiftyEmptySlotsInASegment) {
  TempFolder folder;
  const std::string base = writeSegment(folder.path());
  zeroSlots(base, 700, 50);
  expectFramesFound(folder.path(), {{kDate, 0}, {kDate, 100000000}, {kDate, 110000000}});
}

TEST(EmptySlotTest, OneEmptySlotAndEmptyFirstAndLastSlots) {
  TempFolder folder;
  const std::string base = writeSegment(folder.path());
  zeroSlots(base, 0, 1);
  zeroSlots(base, 11, 1);
  zeroSlots(base, 1497, 3);
  expectFramesFound(folder.path(), {{kDate, 0}, {kDate, 100000000}, {kDate, 110000000}});
  // The block ends with its last frame, not with the empty slots after it.
  VarnelDB db;
  db.Open(1, folder.path(), 0, -1);
  EXPECT_EQ(db.GetFileBlock(1).lastTime, packTime(10 * 3600 + 1496 * 0.2));
}

TEST(EmptySlotTest, NextAndPreviousFrameStepOverAnEmptySlot) {
  TempFolder folder;
  const std::string base = writeSegment(folder.path());
  zeroSlots(base, 11, 1);
  auto db = std::make_shared<VarnelDB>();
  db->Open(1, folder.path(), 0, -1);
  Rewindle control;
  control.InitEngine(1, "e");
  control.Connect(db);
  const int32_t at10 = packTime(10 * 3600 + 10 * 0.2);
  const int32_t at12 = packTime(10 * 3600 + 12 * 0.2);
  int32_t rd = 0, rt = 0;
  control.SearchNextFrame(kDate, at10, kDate, 235959999, 2, rd, rt, true);
  EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(kDate, at12));
  uint8_t type = 0, motion = 0;
  std::string data;
  EXPECT_EQ(control.GetData(type, data, motion), 12);
  EXPECT_EQ(data, "frame 12");
  control.SearchPreviousFrame(kDate, at12, kDate, 0, 2, rd, rt, false);
  EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(kDate, at10));
}

// The motion graph counts the frames of each slot; empty slots are none.
TEST(EmptySlotTest, MotionGraphLeavesEmptySlotsOut) {
  TempFolder folder;
  const std::string base = writeSegment(folder.path());
  zeroSlots(base, 700, 50);
  zeroSlots(base, 900, 1);
  const Reference ref(folder.path());
  auto db = std::make_shared<VarnelDB>();
  db->Open(1, folder.path(), 0, -1);
  Rewindle control;
  control.InitEngine(1, "e");
  control.Connect(db);
  const int32_t sd = kDate, st = 100100000, ed = kDate, et = 100400000;  // frames 300 to 1200
  const int16_t n = 60;
  std::vector<uint8_t> mx, mn, mid;
  ASSERT_EQ(control.BuildMotionGraphData(sd, st, ed, et, n, mx, mn, mid), 0);
  const double s = YMDAndHMSToDate(sd, st);
  const double e = YMDAndHMSToDate(ed, et);
  size_t g = static_cast<size_t>(ref.atOrBefore(sd, st));
  int emptySlots = 0;
  for (int i = 1; i <= n; ++i) {
    int32_t bd = 0, bt = 0;
    DateTimeToYMDAndHMS(s + (e - s) * i / n, bd, bt);
    int count = 0, hi = 0, lo = 100;
    int64_t sum = 0;
    for (; g < ref.frames.size() && !ref.frames[g].laterThan(bd, bt); ++g) {
      const int m = ref.frames[g].motion;
      ++count;
      sum += m;
      hi = std::max(hi, m);
      lo = std::min(lo, m);
    }
    SCOPED_TRACE(i);
    emptySlots += count == 0;
    if (count == 0) {
      EXPECT_EQ(std::vector<int>({mx[i], mn[i], mid[i]}), std::vector<int>({0, 0, 0}));
    } else {
      EXPECT_EQ(std::vector<int>({mx[i], mn[i], mid[i]}),
                std::vector<int>({hi, lo, static_cast<int>(std::nearbyint(static_cast<double>(sum) / count))}));
    }
  }
  EXPECT_GE(emptySlots, 1);  // the ten seconds of empty slots
}

// The real path: the saver records while the process may not grow files
// (a full disk), so calls fail and leave empty slots, one of them the call
// that began a segment; then space returns and recording goes on.
TEST(EmptySlotTest, FramesAroundFailedSavesAreFoundByTheirStamps) {
  TempFolder folder;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    RecordingBuilder b(folder.path());
    b.files().setPreAllocationBlock(0);  // the data file grows write by write
    b.newFile(kDay, 10 * 3600);
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    double t = 10 * 3600;
    const auto call = [&](int frames) {
      for (int i = 0; i < frames; ++i, t += 0.25) b.add(i % 3 == 0 ? 2 : 1, std::string(1500, 'a' + i % 26), kDay, t);
      b.flush();
    };
    for (int c = 0; c < 20; ++c) call(7);
    const rlimit full{static_cast<rlim_t>(b.files().binPosition() - 1), lim.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &full) != 0) ::_exit(2);
    call(5);
    call(6);
    b.newSegment();  // a reconnect while the disk is full
    call(5);
    call(6);
    ::setrlimit(RLIMIT_FSIZE, &lim);
    for (int c = 0; c < 10; ++c) call(7);
    b.finish();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The failed calls left their slots empty.
  const Reference ref(folder.path());
  EXPECT_EQ(ref.frames.size(), 20u * 7 + 10 * 7);
  expectFramesFound(folder.path(), {{kDate, 0}, {kDate, 100000000}, {kDate, 110000000}});
}

}  // namespace
}  // namespace varnel
