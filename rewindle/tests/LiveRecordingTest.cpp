// Playback of recordings that change while a track reads them: frames
// written after a search read its data window, growth at the live end,
// recordings deleted, archived, rolled over and recycled under a track.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/Timer.h"
#include "rewindle/Rewindle.h"
#include "rewindle/tests/PlaybackFixture.h"

namespace varnel {
namespace {

using namespace testing;

// The source's engine as the server's index feed reports it.
void feed(VarnelDB& db, RecordingBuilder& b) {
  int32_t sd = 0, st = 0, sf = 0, ed = 0, et = 0, ef = 0, size = 0;
  std::string name;
  b.saver().GetCurrentID2Data(sd, st, sf, ed, et, ef, name, size);
  db.UpdateSegmentInfo(db.GetNGNID(), sd, st, sf, ed, et, ef, name, size / 1048576);
}

// Runs step at every pass of the event loop, also inside a job that lets
// events run: a timer of a millisecond that waits, after each step, until it
// is due again, and is due when made. A job lets events run at its first
// record and then every 64 records once a millisecond has passed (or by the
// work done): each such pass runs the step.
class EveryPass {
 public:
  explicit EveryPass(std::function<void()> step) {
    timer_.setInterval(1);
    timer_.onTimer = [step = std::move(step)] {
      step();
      waitPastAMillisecond();
    };
    timer_.setEnabled(true);
    waitPastAMillisecond();
  }

 private:
  static void waitPastAMillisecond() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  platform::Timer timer_;
};

// Descriptors of this process open on a file of the recording base,
// wherever it was moved (or "(deleted)").
int descriptorsOn(const std::string& base) {
  const std::string name = std::filesystem::path(base).filename().string() + ".";
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.find(name) != std::string::npos) ++n;
  }
  return n;
}

// A recording being written, in pre-allocated files (zeros after the last
// frame), with its index fed as the server feeds it.
struct LiveSource {
  TempFolder folder;
  RecordingBuilder b{folder.path(), 100, 1};
  std::shared_ptr<VarnelDB> db = std::make_shared<VarnelDB>();
  Rewindle control;
  EventLog log;

  LiveSource() {
    b.files().UseFastPreallocation(true);
    b.newFile(kDay, 3600);
    log.attach(control);
  }
  void add(uint8_t type, const std::string& data, double seconds) {
    b.add(type, data, kDay, seconds);
    feed(*db, b);
  }
  void start() {
    db->Open(1, folder.path(), 0, -1);
    feed(*db, b);
    control.InitEngine(1, "live");
    control.Connect(db);
  }
};

// A search or count at the live end reads its data window while the source
// has written only a block; a new segment is written into the same
// pre-allocated file while the job runs, into bytes the window holds as
// zeros: the frame found there must be read again.
TEST(LiveRecordingTest, AFrameWrittenAfterTheWindowWasReadIsReadAgain) {
  for (const uint8_t job : {Rewindle::kJobSearchText, Rewindle::kJobCountText}) {
    SCOPED_TRACE(int{job});
    LiveSource s;
    for (int i = 0; i < 100; ++i) s.add(2, "receipt " + std::to_string(i), 3601 + i * 0.1);
    s.start();
    ASSERT_GT(std::filesystem::file_size(s.b.files().basePath() + ".bin"), 100000u);  // pre-allocated
    int passes = 0;
    EveryPass pass([&] {
      // The first pass is at the job's first record, before it read its
      // window; the second at its 65th record.
      if (++passes == 2) {
        ASSERT_EQ(s.control.busyKind(),
                  job == Rewindle::kJobSearchText ? Rewindle::kBusyTextSearch : Rewindle::kBusyTextCount);
        s.b.newSegment();
        s.add(2, "the NEEDLE at last", 3700);
        s.b.flush();
        feed(*s.db, s.b);
      }
    });
    if (job == Rewindle::kJobSearchText) {
      s.control.SearchText(kDate, 0, kDate, 235959999, true, "NEEDLE", false);
    } else {
      s.control.CountText(kDate, 0, kDate, 235959999, true, {"", "NEEDLE", "receipt"});
    }
    s.control.BigFunctionTimer_Timer();
    ASSERT_GE(passes, 2);
    ASSERT_EQ(s.db->GetBlockCount(), 2);
    ASSERT_EQ(s.log.completes.size(), 1u);
    const auto& done = s.log.completes.back();
    EXPECT_EQ(done.code, 0);
    if (job == Rewindle::kJobSearchText) {
      EXPECT_EQ(done.time, packTime(3700));
    } else {
      EXPECT_EQ(done.counts, (std::vector<int32_t>{0, 1, 100}));
    }
  }
}

// Frames located at the live end: index pages read before a frame was
// written are read again for it.
TEST(LiveRecordingTest, GrowthAtTheLiveEndIsSeen) {
  LiveSource s;
  s.add(2, "first", 3601);
  s.start();
  for (int i = 1; i < 600; ++i) {
    s.add(2, "frame " + std::to_string(i), 3601 + i);
    const int32_t time = packTime(3601 + i);
    int32_t reference = -1;
    std::string data;
    uint8_t type = 0;
    s.control.GetTimeFrameData(kDate, time, reference, data, type);
    ASSERT_EQ(data, "frame " + std::to_string(i));
    ASSERT_EQ(type, 2);
  }
}

// Deleted (as storage housekeeping deletes: files first, then the index
// forgets), archived and forgotten recordings: no descriptor of the
// engine holds them a moment longer, so that their space is freed.
TEST(LiveRecordingTest, AForgottenRecordingsDescriptorsAreLetGoAtOnce) {
  enum class How { Delete, Archive, ForgetOldest, CloseIndex };
  for (const How how : {How::Delete, How::Archive, How::ForgetOldest, How::CloseIndex}) {
    SCOPED_TRACE(static_cast<int>(how));
    LiveSource s;
    for (int i = 0; i < 50; ++i) s.add(2, "old " + std::to_string(i), 3601 + i);
    const std::string oldBase = s.b.files().basePath();
    s.b.newFile(kDay, 7200);
    for (int i = 0; i < 50; ++i) s.add(2, "new " + std::to_string(i), 7201 + i);
    s.start();
    // The track shows a frame of the old recording, and a search went over it.
    int32_t reference = -1;
    std::string data;
    uint8_t type = 0;
    s.control.GetTimeFrameData(kDate, packTime(3610), reference, data, type);
    ASSERT_EQ(data, "old 9");
    s.control.SearchText(kDate, 0, kDate, 235959999, true, "new 3", false);
    s.control.BigFunctionTimer_Timer();
    ASSERT_EQ(descriptorsOn(oldBase), 2);

    const int32_t n = s.db->FindFileIndex(oldBase);
    ASSERT_EQ(n, 1);
    switch (how) {
      case How::Delete:
        for (const char* ext : {".bin", ".idx", ".id2"}) std::filesystem::remove(oldBase + ext);
        ASSERT_TRUE(s.db->RemoveFileIndex(n));
        break;
      case How::Archive: {
        const std::string archive = s.folder.path() + "archive/";
        std::filesystem::create_directory(archive);
        for (const char* ext : {".bin", ".idx", ".id2"})
          std::filesystem::rename(oldBase + ext, archive + std::filesystem::path(oldBase).filename().string() + ext);
        ASSERT_TRUE(s.db->RemoveFileIndex(n));
        break;
      }
      case How::ForgetOldest:
        ASSERT_EQ(s.db->ForgetOldestFile(), oldBase);
        break;
      case How::CloseIndex:
        s.db->Close();
        break;
    }
    EXPECT_EQ(descriptorsOn(oldBase), 0);
    // Nothing of it is served afterwards: the moment holds no frame now.
    s.control.GetTimeFrameData(kDate, packTime(3610), reference, data, type);
    EXPECT_NE(data, "old 9");
    EXPECT_EQ(descriptorsOn(oldBase), 0);
  }
}

// Housekeeping deletes the recording a search is walking through: the walk
// lets its files go and goes on with the next recording.
TEST(LiveRecordingTest, ASearchPassesOverARecordingDeletedUnderIt) {
  LiveSource s;
  for (int i = 0; i < 1500; ++i) s.add(2, "old " + std::to_string(i), 3601 + i * 0.1);
  const std::string oldBase = s.b.files().basePath();
  s.b.newFile(kDay, 7200);
  for (int i = 0; i < 20; ++i) s.add(2, i == 10 ? "the NEEDLE" : "new", 7201 + i);
  s.start();
  int passes = 0;
  EveryPass pass([&] {
    // The second pass is at the walk's 65th record, inside its first
    // thousand records of the old recording.
    if (++passes != 2) return;
    for (const char* ext : {".bin", ".idx", ".id2"}) std::filesystem::remove(oldBase + ext);
    s.db->RemoveFileIndex(s.db->FindFileIndex(oldBase));
  });
  s.control.SearchText(kDate, 0, kDate, 235959999, true, "NEEDLE", false);
  s.control.BigFunctionTimer_Timer();
  ASSERT_GE(passes, 2);
  ASSERT_EQ(s.log.completes.size(), 1u);
  EXPECT_EQ(s.log.completes.back().code, 0);
  EXPECT_EQ(s.log.completes.back().time, packTime(7211));
  EXPECT_EQ(descriptorsOn(oldBase), 0);
  EXPECT_EQ(s.log.debug.size(), 1u);  // "Initialized." and no read error
}

// The source rolls over into a new recording, and the oldest recording is
// recycled into the next one (renamed: the same file under a new name, its
// old frames still in it): every frame is read from the recording it
// belongs to.
TEST(LiveRecordingTest, RolloverAndRecycleServeEachFrameFromItsOwnRecording) {
  LiveSource s;
  for (int i = 0; i < 300; ++i) s.add(2, "first " + std::to_string(i), 3601 + i);
  const std::string firstBase = s.b.files().basePath();
  s.start();
  const auto frameAt = [&](double seconds) {
    int32_t reference = -1;
    std::string data;
    uint8_t type = 0;
    s.control.GetTimeFrameData(kDate, packTime(seconds), reference, data, type);
    return data;
  };
  ASSERT_EQ(frameAt(3650), "first 49");
  ASSERT_EQ(frameAt(3900), "first 299");

  // Rollover: a new recording.
  s.b.newFile(kDay, 7200);
  for (int i = 0; i < 20; ++i) s.add(2, "second " + std::to_string(i), 7201 + i);
  EXPECT_EQ(frameAt(7210), "second 9");
  EXPECT_EQ(frameAt(3650), "first 49");

  // Housekeeping gives the first recording to the engine to recycle and
  // forgets it; the engine's next recording takes its files.
  s.db->RemoveFileIndex(s.db->FindFileIndex(firstBase));
  s.b.files().SetRecycleFile(firstBase);
  s.b.newFile(kDay, 10800);
  for (int i = 0; i < 5; ++i) s.add(2, "third " + std::to_string(i), 10801 + i);
  ASSERT_FALSE(std::filesystem::exists(firstBase + ".bin"));
  EXPECT_EQ(frameAt(10803), "third 2");
  // The recycled file still holds "first ..." past the new frames: never served.
  EXPECT_EQ(frameAt(10900), "third 4");
  EXPECT_EQ(frameAt(3650), "");
  EXPECT_EQ(frameAt(7210), "second 9");
  s.control.CountText(kDate, 0, kDate, 235959999, true, {"", "first", "second", "third"});
  s.control.BigFunctionTimer_Timer();
  EXPECT_EQ(s.log.completes.back().counts, (std::vector<int32_t>{0, 0, 20, 5}));
  EXPECT_EQ(descriptorsOn(firstBase), 0);
}

// A count of a filter with many elements over a large text goes over the
// text once per element: a cancel sent meanwhile ends it before the text is
// done (events run by the work done, not by the records passed).
TEST(LiveRecordingTest, ACancelStopsACountInsideAFrame) {
  LiveSource s;
  std::string big;
  while (big.size() < 1000000) big += "ITEM 12345 QTY 1 PRICE 2.99 EUR\r\n";
  s.add(2, big, 3601);
  s.add(2, "total", 3602);
  s.start();
  // Every element matches all over the text: each one takes a whole pass.
  std::string filter;
  for (int i = 0; i < 100; ++i) filter += "<?>";
  filter += "EUR";
  int passes = 0;
  EveryPass pass([&] {
    if (++passes == 2) s.control.CancelBigFunction();
  });
  s.control.CountText(kDate, 0, kDate, 235959999, true, {"", filter, "total"});
  s.control.BigFunctionTimer_Timer();
  ASSERT_EQ(s.log.completes.size(), 1u);
  EXPECT_EQ(s.log.completes.back().code, -1);
  // Without a cancel the same count runs to its end.
  passes = 100;
  s.control.CountText(kDate, 0, kDate, 235959999, true, {"", filter, "total"});
  s.control.BigFunctionTimer_Timer();
  EXPECT_EQ(s.log.completes.back().code, 0);
  EXPECT_GT(s.log.completes.back().counts[1], 0);
  EXPECT_EQ(s.log.completes.back().counts[2], 1);
}

TEST(LiveRecordingTest, CountsBeyondTheBoundsAreRefused) {
  LiveSource s;
  s.add(2, "x", 3601);
  s.start();
  EXPECT_EQ(
      s.control.CountText(kDate, 0, kDate, 1, true, std::vector<std::string>(Rewindle::kMaxCountFilters + 2, "x")), -1);
  EXPECT_EQ(s.control.CountText(kDate, 0, kDate, 1, true,
                                {"", std::string(Rewindle::kMaxCountFilterBytes / 2 + 1, 'a'),
                                 std::string(Rewindle::kMaxCountFilterBytes / 2, 'b')}),
            -1);
  EXPECT_FALSE(s.control.jobQueued());
  EXPECT_EQ(
      s.control.CountText(kDate, 0, kDate, 1, true, std::vector<std::string>(Rewindle::kMaxCountFilters + 1, "x")), 0);
}

}  // namespace
}  // namespace varnel
