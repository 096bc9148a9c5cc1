// A recording deleted while a job runs over it, the way the server deletes
// one: its files removed, then the index forgets it (a client's delete, any
// recording; storage housekeeping, the oldest). The deletion runs inside the
// job, at a turn of the event loop that the job lets run. Answers are
// checked against the recording files read before the deletion, without the
// deleted recording.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/EventLoop.h"
#include "rewindle/Rewindle.h"
#include "rewindle/tests/PlaybackFixture.h"

namespace varnel {
namespace {

using namespace testing;

enum class Deletion { ByClient, ByHousekeeping };

std::string deletionName(const ::testing::TestParamInfo<Deletion>& info) {
  return info.param == Deletion::ByClient ? "ByClient" : "ByHousekeeping";
}

// Runs act once, at the first turn of the event loop at which when() holds.
class DeleteUnderJob {
 public:
  DeleteUnderJob(std::function<bool()> when, std::function<void()> act)
      : m_state(std::make_shared<State>(State{std::move(when), std::move(act)})) {
    arm(m_state);
  }
  ~DeleteUnderJob() {
    m_state->stopped = true;
    platform::runPostedEvents();
  }
  DeleteUnderJob(const DeleteUnderJob&) = delete;
  DeleteUnderJob& operator=(const DeleteUnderJob&) = delete;
  bool done() const { return m_state->done; }

 private:
  struct State {
    std::function<bool()> when;
    std::function<void()> act;
    bool done = false;
    bool stopped = false;
  };
  static void arm(const std::shared_ptr<State>& state) {
    platform::postEvent([state] {
      if (state->stopped || state->done) return;
      if (!state->when()) {
        arm(state);
        return;
      }
      state->act();
      state->done = true;
    });
  }
  std::shared_ptr<State> m_state;
};

constexpr int kBigFrames = 250;
constexpr size_t kBigFrameBytes = 40000;

// Recordings A (10:00), B (10:10), C (10:20) and D (10:30) of text frames;
// the one to be deleted (A by housekeeping, B by a client) and the one after
// it hold 10 MB each in 250 frames, so that a job reads them in many data
// windows and lets events run in each (a count does every 8 MB of text).
// "NEEDLE" and "needle" stand in all four, "FIRSTOFNEXT" in the first frame
// after the deleted recording, "ONLYIND" in D only.
class ForgottenUnderJobTest : public ::testing::TestWithParam<Deletion> {
 protected:
  ForgottenUnderJobTest() {
    const int victim = GetParam() == Deletion::ByHousekeeping ? 0 : 1;
    RecordingBuilder b(folder.path());
    for (int file = 0; file < 4; ++file) {
      const double start = 10 * 3600 + file * 600;
      b.newFile(kDay, start - 5);
      const bool big = file == victim || file == victim + 1;
      const int frames = big ? kBigFrames : 60;
      for (int i = 0; i < frames; ++i) {
        std::string text = "receipt " + std::to_string(file) + "/" + std::to_string(i) + "\r\n";
        if (big) text += std::string(kBigFrameBytes, '.');
        if (i % 3 == 0) text += " NEEDLE ";
        if (i % 5 == 0) text += " needle NEEDLE ";
        if (file == 3 && i == 40) text += " ONLYIND ";
        if (file == victim + 1 && i == 0) text += " FIRSTOFNEXT ";
        // Pictures between the texts: next/previous frame steps see every type.
        b.add(i % 4 == 3 ? 1 : 2, std::move(text), kDay, start + i, static_cast<uint8_t>((file * 30 + i) % 101));
      }
    }
    b.finish();
    ref = std::make_unique<Reference>(folder.path());
    std::vector<std::string> bases;
    for (const RefSegment& s : ref->segments) {
      if (bases.empty() || bases.back() != s.base) bases.push_back(s.base);
    }
    EXPECT_EQ(bases.size(), 4u);
    victimBase = bases.at(static_cast<size_t>(victim));
    db = std::make_shared<VarnelDB>();
    db->Open(3, folder.path(), 0, -1);
    log.attach(control);
    control.InitEngine(1, "f");
    control.Connect(db);
  }

  // What the server does: the files go, then the index forgets the recording.
  void deleteVictim() {
    for (const char* ext : {".id2", ".idx", ".bin"}) std::filesystem::remove(victimBase + ext);
    const int32_t id =
        GetParam() == Deletion::ByHousekeeping ? db->Getoldestfileindex() : db->FindFileIndex(victimBase);
    ASSERT_EQ(db->GetFileName(id), victimBase);
    ASSERT_TRUE(db->RemoveFileIndex(id));
  }
  // Once the job has the victim's data file open: it has read frames of it.
  std::function<bool()> victimDataRead() const {
    return [this] { return db->reader().openDescriptors() >= 2; };
  }
  std::vector<RefFrame> victimFrames() const {
    std::vector<RefFrame> out;
    for (const RefFrame& f : ref->frames) {
      if (f.base == victimBase) out.push_back(f);
    }
    return out;
  }
  // Non-overlapping matches of a literal in the text frames of the
  // recordings that stayed, from (d, t) on.
  int32_t bruteCount(const std::string& literal, int32_t d, int32_t t) const {
    int32_t n = 0;
    for (const RefFrame& f : ref->frames) {
      if (f.base == victimBase || f.type != 2 || f.earlierThan(d, t)) continue;
      const std::string data = f.data();
      for (size_t at = data.find(literal); at != std::string::npos; at = data.find(literal, at + literal.size())) ++n;
    }
    return n;
  }
  const RefFrame& frameWith(const std::string& text) const {
    for (const RefFrame& f : ref->frames) {
      if (f.data().find(text) != std::string::npos) return f;
    }
    ADD_FAILURE() << text;
    return ref->frames.front();
  }
  EventLog::Complete runJob() {
    control.BigFunctionTimer_Timer();
    EXPECT_EQ(log.completes.size(), 1u);
    return log.completes.empty() ? EventLog::Complete{} : log.completes.back();
  }
  void expectNoErrors() const {
    for (const auto& [level, text] : log.debug) EXPECT_LT(level, 10) << text;
  }

  TempFolder folder;
  std::unique_ptr<Reference> ref;
  std::string victimBase;
  std::shared_ptr<VarnelDB> db;
  Rewindle control;
  EventLog log;
};

// Where a frame stands in ref->frames.
size_t indexOf(const Reference& ref, const RefFrame& frame) {
  for (size_t i = 0; i < ref.frames.size(); ++i) {
    if (ref.frames[i].base == frame.base && ref.frames[i].record == frame.record) return i;
  }
  ADD_FAILURE() << frame.base << " " << frame.record;
  return 0;
}

// The next frame from inside the deleted recording is the first frame of
// the one after it. The walk lets events run before its first index read:
// the recording it located in goes then.
TEST_P(ForgottenUnderJobTest, NextFrameIsTheFirstOfTheRecordingAfter) {
  const std::vector<RefFrame> victim = victimFrames();
  const RefFrame& after = ref->frames.at(indexOf(*ref, victim.back()) + 1);
  DeleteUnderJob deletion([] { return true; }, [this] { deleteVictim(); });
  int32_t rd = 0, rt = 0;
  ASSERT_EQ(control.SearchNextFrame(victim[100].date, victim[100].time, kDate, 235959999, 2, rd, rt, true), 0);
  EXPECT_TRUE(deletion.done());
  EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(after.date, after.time));
  uint8_t type = 0, motion = 0;
  std::string data;
  control.GetData(type, data, motion);
  EXPECT_EQ(data, after.data());
  EXPECT_EQ(motion, after.motion);
  expectNoErrors();
}

// The previous frame is the last frame of the recording before (none
// before the oldest).
TEST_P(ForgottenUnderJobTest, PreviousFrameIsTheLastOfTheRecordingBefore) {
  const std::vector<RefFrame> victim = victimFrames();
  const size_t first = indexOf(*ref, victim.front());
  DeleteUnderJob deletion([] { return true; }, [this] { deleteVictim(); });
  int32_t rd = 0, rt = 0;
  ASSERT_EQ(control.SearchPreviousFrame(victim[100].date, victim[100].time, kDate, 0, 3, rd, rt, false), 0);
  EXPECT_TRUE(deletion.done());
  if (first == 0) {
    EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(-1, -1));
  } else {
    EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(ref->frames[first - 1].date, ref->frames[first - 1].time));
  }
  expectNoErrors();
}

// The forward text search shares the walk: a hit in the first frame of the
// recording after the deleted one is found.
TEST_P(ForgottenUnderJobTest, ForwardSearchFindsAHitInTheFirstFrameAfter) {
  const std::vector<RefFrame> victim = victimFrames();
  const RefFrame& hit = frameWith("FIRSTOFNEXT");
  ASSERT_EQ(indexOf(*ref, hit), indexOf(*ref, victim.back()) + 1);
  DeleteUnderJob deletion([] { return true; }, [this] { deleteVictim(); });
  control.SearchText(victim[100].date, victim[100].time, kDate, 235959999, true, "FIRSTOFNEXT", false);
  const EventLog::Complete done = runJob();
  EXPECT_TRUE(deletion.done());
  EXPECT_EQ(std::make_tuple(done.code, done.date, done.time),
            std::make_tuple(int{Rewindle::kResultDone}, hit.date, hit.time));
  expectNoErrors();
}

// A count from the deleted recording's start on, the recording deleted
// after the count read some of its frames: the frames of the recordings
// that stayed, all of them, and nothing of the deleted one.
TEST_P(ForgottenUnderJobTest, CountIsTheCountOfTheRecordingsThatStayed) {
  const std::vector<RefFrame> victim = victimFrames();
  const RefFrame& start = victim.front();
  DeleteUnderJob deletion(victimDataRead(), [this] { deleteVictim(); });
  control.CountText(start.date, start.time, kDate, 235959999, true, {"", "NEEDLE", "needle", "ONLYIND"});
  const EventLog::Complete done = runJob();
  EXPECT_TRUE(deletion.done());
  EXPECT_EQ(done.code, Rewindle::kResultDone);
  EXPECT_EQ(done.counts, std::vector<int32_t>({0, bruteCount("NEEDLE", start.date, start.time),
                                               bruteCount("needle", start.date, start.time), 1}));
  expectNoErrors();
}

// A recording passed over by a count and deleted afterwards, while the
// count is still running, is not counted either.
TEST_P(ForgottenUnderJobTest, RecordingDeletedBehindTheCountIsNotCounted) {
  const std::vector<RefFrame> victim = victimFrames();
  const RefFrame& start = victim.front();
  const std::string afterVictim = frameWith(GetParam() == Deletion::ByHousekeeping ? "receipt 1/" : "receipt 2/").base;
  // Once the count reads the recording after the deleted one (idx and bin
  // of both open).
  DeleteUnderJob deletion(
      [this, afterVictim] { return db->FindFileIndex(afterVictim) >= 1 && db->reader().openDescriptors() >= 4; },
      [this] { deleteVictim(); });
  control.CountText(start.date, start.time, kDate, 235959999, true, {"", "NEEDLE", "needle"});
  const EventLog::Complete done = runJob();
  EXPECT_TRUE(deletion.done());
  EXPECT_EQ(done.code, Rewindle::kResultDone);
  EXPECT_EQ(done.counts, std::vector<int32_t>({0, bruteCount("NEEDLE", start.date, start.time),
                                               bruteCount("needle", start.date, start.time)}));
}

// A forward search from the deleted recording's start, the recording
// deleted once the search read some of its frames (at the first turn of
// events after that, which the search lets run by time), finds the hit in a
// recording that stayed.
TEST_P(ForgottenUnderJobTest, ForwardSearchFindsTheHitInARecordingThatStayed) {
  const std::vector<RefFrame> victim = victimFrames();
  const RefFrame& start = victim.front();
  const RefFrame& hit = frameWith("ONLYIND");
  DeleteUnderJob deletion(victimDataRead(), [this] { deleteVictim(); });
  control.SearchText(start.date, start.time, kDate, 235959999, true, "ONLYIND", true);
  const EventLog::Complete done = runJob();
  EXPECT_EQ(std::make_tuple(done.code, done.date, done.time),
            std::make_tuple(int{Rewindle::kResultDone}, hit.date, hit.time));
  uint8_t type = 0, motion = 0;
  std::string data;
  control.GetData(type, data, motion);
  EXPECT_EQ(data, hit.data());
  expectNoErrors();
}

// A motion graph from the deleted recording's start: built, the deleted
// recording's time shown as unrecorded, the rest as the files say.
TEST_P(ForgottenUnderJobTest, MotionGraphPassesOverTheDeletedRecording) {
  const std::vector<RefFrame> victim = victimFrames();
  const RefFrame& start = victim.front();
  // One slot a minute from the victim's start, 40 minutes.
  const int16_t slots = 40;
  const int32_t endTime = start.time + 4000000;
  // The graph has the recording open once it located its start.
  DeleteUnderJob deletion([this] { return db->reader().openDescriptors() >= 1; }, [this] { deleteVictim(); });
  std::vector<uint8_t> mx, mn, mid;
  ASSERT_EQ(control.BuildMotionGraphData(start.date, start.time, kDate, endTime, slots, mx, mn, mid), 0);
  EXPECT_TRUE(deletion.done());
  // Each slot from the second: the frames of the recordings that stayed.
  const auto msOf = [](int32_t hms) {
    return int64_t{hms / 10000000} * 3600000 + int64_t{hms / 100000 % 100} * 60000 + int64_t{hms % 100000};
  };
  // Slot i holds the frames after boundary i - 1 up to boundary i.
  const auto slotOf = [&](const RefFrame& f) { return (msOf(f.time) - msOf(start.time) + 59999) / 60000; };
  for (int i = 2; i <= slots; ++i) {
    SCOPED_TRACE(i);
    int count = 0, most = 0, least = 100, sum = 0;
    for (const RefFrame& f : ref->frames) {
      if (f.base == victimBase || f.earlierThan(start.date, start.time) || slotOf(f) != i) continue;
      ++count;
      most = std::max(most, f.motion);
      least = std::min(least, f.motion);
      sum += f.motion;
    }
    if (count > 0) {
      EXPECT_EQ(mx[static_cast<size_t>(i)], most);
      EXPECT_EQ(mn[static_cast<size_t>(i)], least);
      EXPECT_EQ(mid[static_cast<size_t>(i)], static_cast<int>(std::nearbyint(static_cast<double>(sum) / count)));
    } else if (slotOf(victim.back()) >= i) {
      // Inside the deleted recording's time, nothing recorded.
      EXPECT_EQ(mx[static_cast<size_t>(i)], 255);
    }
  }
  expectNoErrors();
}

INSTANTIATE_TEST_SUITE_P(Deletions, ForgottenUnderJobTest,
                         ::testing::Values(Deletion::ByClient, Deletion::ByHousekeeping), deletionName);

}  // namespace
}  // namespace varnel
