// A 10 fps camera recorded with a save interval of 500 ms through a gap in
// its stream (the schedule switched off and on, a reload with a new port, the
// element reused for another source, a stretch the schedule only shows), on
// a clock moved by hand: the fake camera sends a part every 100 ms of that
// clock and the host's saver runs after every part. Read back from the
// recording files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ByteStrings.h"
#include "common/StringHelpers.h"
#include "common/WeekSchedule.h"
#include "flowrec/tests/FlowrecTestSupport.h"
#include "flowrec/tests/RecordingReader.h"
#include "tools/fakecam/FakeCamera.h"

namespace varnel {
namespace {

using platform::LocalDateTime;
using platform::ManualClock;
using testing::ControlHarness;
using testing::Recording;
using tools::FakeCamera;

constexpr int32_t kDay = 46000;  // a Tuesday
constexpr double kStart = 36000.0;

// Seconds of the day of a packed time.
double seconds(int32_t hms) {
  return hms / 10000000 * 3600.0 + hms / 100000 % 100 * 60.0 + hms / 1000 % 100 + hms % 1000 / 1000.0;
}

// Stamps (seconds of the day, ms) of every frame the recordings in folder
// hold, in time order.
std::vector<int64_t> savedStamps(const std::filesystem::path& folder) {
  std::vector<std::string> bases;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".id2") bases.push_back((folder / e.path().stem()).string());
  std::sort(bases.begin(), bases.end());
  std::vector<int64_t> stamps;
  for (const std::string& base : bases) {
    const Recording rec(base);
    for (size_t s = 0; s < rec.segmentCount(); ++s) {
      for (int32_t r = rec.segment(s).startFrame; r <= rec.segment(s).endFrame; ++r)
        stamps.push_back(std::llround(seconds(rec.record(static_cast<size_t>(r)).time) * 1000));
    }
  }
  return stamps;
}

int64_t ms(double date, double time) { return std::llround(((date - kDay) * 86400 + time) * 1000); }

enum class Gap { kScheduleOff, kReloadNewPort, kOtherSource, kScheduleView };
struct GapCase {
  const char* name;
  Gap gap;
  int gapSeconds;
  friend void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }
};

class FlowrecGapTest : public ::testing::TestWithParam<GapCase> {
 protected:
  void SetUp() override {
    h.relaxTimeouts();
    h.reg["DoSave"] = "1";
    h.reg["SaveInterval"] = "500";
    h.reg["Address"] = "127.0.0.1";
    h.reg["Url"] = "/video.cgi";
    for (FakeCamera* cam : {&cam1, &cam2}) {
      cam->options.parts = {{"image/jpeg", FakeCamera::makeImage(3000, 1)},
                            {"image/jpeg", FakeCamera::makeImage(2000, 2)}};
      cam->options.loop = true;
      cam->options.partIntervalMs = 100;
      ASSERT_TRUE(cam->start());
    }
    h.reg["Port"] = std::to_string(cam1.port());
  }
  void TearDown() override {
    if (h.rec) h.rec->ReleaseNGN();
  }
  // The element connects and reads the camera's answer: parts follow.
  void waitForStream() {
    ASSERT_TRUE(h.waitFor([&] { return h.rec->connState() == Flowrec::kReadingParts; }));
    framesBefore = h.filter->seen.size();
    partsSent = 0;
  }
  // 100 ms pass; the frames sent meanwhile arrive (a part is cut at the
  // boundary of the next); the host saves, unless told not to.
  void tick(bool save = true) {
    const int before = cam1.partsSent() + cam2.partsSent();
    clock->runFor(100);
    partsSent += cam1.partsSent() + cam2.partsSent() - before;
    const size_t expected = framesBefore + (partsSent > 0 ? partsSent - 1 : 0);
    // A scheduled disconnect may drop a part that was on its way.
    ASSERT_TRUE(
        h.waitFor([&] { return h.filter->seen.size() >= expected || h.rec->connState() != Flowrec::kReadingParts; }));
    if (save) h.rec->ForcedSave();
  }
  void ticks(int n) {
    for (int i = 0; i < n && !HasFatalFailure(); ++i) tick();
  }
  void saveSchedule(const std::vector<ScheduleEntry>& tuesday) {
    WeekSchedule schedule;
    ResetWeekSchedule(schedule);
    schedule.day(2) = tuesday;
    h.reg["Schedule"] = StrToHex(EncodeWeekSchedule(schedule));
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(LocalDateTime{kDay, kStart});
  FakeCamera cam1{clock};
  FakeCamera cam2{clock};
  ControlHarness h{clock};
  size_t framesBefore = 0;
  size_t partsSent = 0;
};

TEST_P(FlowrecGapTest, FramesKeepTheirArrivalStampAndTheSaveInterval) {
  const GapCase& c = GetParam();
  const double gapFrom = kStart + 3.05;  // between two parts
  const double gapTo = gapFrom + c.gapSeconds;
  if (c.gap == Gap::kScheduleOff || c.gap == Gap::kScheduleView) {
    const uint8_t mode = c.gap == Gap::kScheduleOff ? kScheduleOff : kScheduleView;
    saveSchedule({{0, kScheduleSave}, {gapFrom, mode}, {gapTo, kScheduleSave}});
  }
  h.start();
  waitForStream();
  ticks(30);  // 3 s of recording
  ASSERT_FALSE(HasFatalFailure());
  const std::filesystem::path firstFolder = h.dir;
  std::filesystem::path folder = h.dir;
  switch (c.gap) {
    case Gap::kScheduleOff:
      ticks(c.gapSeconds * 10 + 1);  // disconnected at the switch; reconnected at its end
      ASSERT_TRUE(h.logged("Scheduled disconnect."));
      ASSERT_TRUE(h.logged("Scheduled reconnect."));
      break;
    case Gap::kScheduleView:
      ticks(c.gapSeconds * 10 + 1);  // shown, not recorded
      break;
    case Gap::kReloadNewPort:
    case Gap::kOtherSource:
      h.rec->ReleaseNGN();
      clock->runFor(c.gapSeconds * 1000);
      if (c.gap == Gap::kReloadNewPort) {
        h.reg["Port"] = std::to_string(cam2.port());
      } else {
        folder = h.dir / "Cam2";
        std::filesystem::create_directories(folder);
        h.reg["DBPath"] = folder.string() + "/";
      }
      h.start(c.gap == Gap::kOtherSource ? "Cam2" : "Cam1");
      break;
  }
  ASSERT_FALSE(HasFatalFailure());
  waitForStream();
  const size_t firstAfter = h.filter->seen.size();
  // The first two frames after the gap wait together for the host's saver.
  for (int i = 0; i < 10 && h.filter->seen.size() < firstAfter + 2; ++i) tick(false);
  ticks(50);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(h.filter->seen.size(), firstAfter);
  const int64_t firstArrived = ms(h.filter->seen[firstAfter].date, h.filter->seen[firstAfter].time);
  EXPECT_GE(firstArrived, std::llround(gapTo * 1000));

  std::vector<int64_t> stamps = savedStamps(firstFolder);
  if (folder != firstFolder) {
    const std::vector<int64_t> more = savedStamps(folder);
    stamps.insert(stamps.end(), more.begin(), more.end());
  }
  const auto after = std::find_if(stamps.begin(), stamps.end(), [&](int64_t s) { return s > gapFrom * 1000; });
  ASSERT_NE(after, stamps.end());
  // Nothing is stamped inside the gap: the first frame saved after it has
  // its own arrival stamp, at most one frame before the gap's end (a frame
  // shown at the switch is queued with the next).
  std::vector<int64_t> arrivals;
  for (const auto& f : h.filter->seen) arrivals.push_back(ms(f.date, f.time));
  EXPECT_NE(std::find(arrivals.begin(), arrivals.end(), *after), arrivals.end()) << *after;
  EXPECT_GE(*after, std::llround(gapTo * 1000) - 100);
  // Every saved frame, before and after the gap, lies at least the save
  // interval after the one before it.
  for (size_t i = 1; i < stamps.size(); ++i) {
    EXPECT_GE(stamps[i] - stamps[i - 1], 500) << "frame " << i << " of " << stamps.size();
  }
  // About 5 s after the gap: a frame every 500 ms.
  const auto saved = stamps.end() - after;
  EXPECT_GE(saved, 10);
  EXPECT_LE(saved, 11);
}

INSTANTIATE_TEST_SUITE_P(Gaps, FlowrecGapTest,
                         ::testing::Values(GapCase{"ScheduleOff15s", Gap::kScheduleOff, 15},
                                           GapCase{"ReloadWithAnotherPortAfter15s", Gap::kReloadNewPort, 15},
                                           GapCase{"ElementReusedForANewSourceAtOnce", Gap::kOtherSource, 2},
                                           GapCase{"ScheduleOnlyShowsFor15s", Gap::kScheduleView, 15}),
                         [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel
