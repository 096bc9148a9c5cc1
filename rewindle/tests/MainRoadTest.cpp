// The whole road from a camera to playback with the real pieces: the fake
// camera on loopback serves JPEG pictures (a square that moves, stands still,
// then jumps), receipts and event texts; a stream control configured from a
// registry hive records them through a motion detector into small recordings
// that roll over, saved by the host's 100 ms saver; a recording index follows
// the engine as the host's once-a-second tick feeds it; a playback control
// reads everything back by time and searches it. Stamps are checked against
// the engine's own stamps, converted to packed form independently.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/RegUtils.h"
#include "components/bvgraphics/tests/TestJpeg.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "components/varneldb/VarnelDB.h"
#include "filters/MDImageDecoderMgr.h"
#include "filters/VFFMotionDetector.h"
#include "filters/VarnelFrameFilterChain.h"
#include "filters/VarnelFrameFilterFactory.h"
#include "filters/VarnelFrameFilterSettings.h"
#include "flowrec/Flowrec.h"
#include "flowrec/tests/FlowrecTestSupport.h"
#include "flowrec/tests/ScratchFolder.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "rewindle/Rewindle.h"
#include "rewindle/tests/PlaybackFixture.h"
#include "tools/fakecam/FakeCamera.h"

namespace varnel {
namespace {

using testing::EventLog;
using testing::RecordingFilter;
using testing::ScratchFolder;
using tools::FakeCamera;

constexpr int16_t kSrcId = 5;
const std::string kRoot = "Software\\Brenvik\\Varnel2\\";
const std::string kSourceKey = kRoot + "Src\\Cam1\\";

// --- independent references -------------------------------------------

// Packed YYYYMMDD of a date value (days since 30 December 1899).
int32_t packedDate(double day) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{year{1899} / December / 30} + days{static_cast<int64_t>(day)}};
  return static_cast<int32_t>(int{ymd.year()} * 10000 + static_cast<int>(unsigned{ymd.month()}) * 100 +
                              static_cast<int>(unsigned{ymd.day()}));
}

// Packed HHMMSSmmm of seconds of the day, cut to the millisecond as the
// files hold it (the saver spreads a burst over the time since its last
// save, so saved stamps need not be whole milliseconds).
int32_t packedTime(double seconds) {
  const auto ms = static_cast<int64_t>(std::floor(seconds * 1000 + 1e-4));
  return static_cast<int32_t>(ms / 3600000 * 10000000 + ms / 60000 % 60 * 100000 + ms / 1000 % 60 * 1000 + ms % 1000);
}

// One entry of an event list: Int32 length, Double date, Double seconds, text.
std::string eventEntry(const std::string& text, double day, double seconds) {
  std::string out(20, '\0');
  const auto len = static_cast<int32_t>(16 + text.size());
  std::memcpy(out.data(), &len, 4);
  std::memcpy(out.data() + 4, &day, 8);
  std::memcpy(out.data() + 12, &seconds, 8);
  return out + text;
}

// A 640 x 480 picture with a bright square of side 128 at (x, 160) over a
// fixed noisy texture: large frames (a few of them fill a small recording),
// identical bytes wherever the square stands still.
std::string picture(int x) {
  testjpeg::Gray g = testjpeg::scene(640, 480, x, 160, 128);
  testjpeg::addNoise(g, 30);
  return testjpeg::encode(g, {90, true, 0});
}

// One part the camera sends.
struct Step {
  std::string contentType;
  std::string body;
  int squareX = 0;  // JPEG only
};

// The shared probe, keeping the frames themselves too: the saver gives a
// burst of frames their final stamps on the frame objects as it writes them.
class KeepingProbe : public RecordingFilter {
 public:
  std::shared_ptr<VarnelFrameFilterResult> processNewFrame(const std::shared_ptr<VarnelFrame>& frame) override {
    kept.push_back(frame);
    return RecordingFilter::processNewFrame(frame);
  }
  std::vector<std::shared_ptr<VarnelFrame>> kept;
};

// What the playback side must return for one recorded frame.
struct Expected {
  uint8_t type = 0;
  std::string bytes;
  int32_t date = 0;
  int32_t time = 0;
  uint8_t motion = 0;
  size_t part = 0;  // index of the camera part
};

class MainRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("VARNEL_REGISTRY")) oldRegistry = old;
    hivePath = scratch.file("registry.hive");
    recFolder = scratch.file("Cam1") + "/";
    std::filesystem::create_directories(recFolder);
    ::setenv("VARNEL_REGISTRY", hivePath.c_str(), 1);

    ASSERT_TRUE(cam.start());
    RegUtils reg(hivePath);
    const std::vector<std::pair<std::string, std::string>> values = {
        {"Address", "127.0.0.1"},
        {"Port", std::to_string(cam.port())},
        {"Url", "video.cgi"},
        {"Streaming", "1"},
        {"DoSave", "1"},
        {"SaveInterval", "10"},  // keep every frame the detector passes
        {"FileLimitValue", "1"},
        {"FileLimitType", "0"},  // 1 MB recordings: the run rolls over
        {"PreAllocationBlock", "1"},
        {"SrcID", std::to_string(kSrcId)},
        {"DBPath", recFolder},
        {"ViewInterval", "50"},
    };
    for (const auto& [name, value] : values) ASSERT_EQ(reg.Registry_Set(kSourceKey, name, value), 0) << name;

    // The square's place in each picture (negative: a text or event part).
    // It moves in the left half, stands still twice, jumps into the right
    // half at part 11 and moves on there; the still pictures before the last
    // event keep the saver's stamps of the pictures before it (a saved frame
    // is stamped when it is saved) clear of that event's own stamp.
    const int xs[] = {16,  48,  80,  112, 112, 112, -2,  144, 176, 176, -3, 400,
                      432, 464, 496, 496, 400, -4,  432, 432, 432, 432, -5};
    for (const int x : xs) {
      switch (x) {
        case -2:
          steps.push_back({"text/plain", "RECEIPT 1001 Total 12.50 EUR"});
          break;
        case -3:
          steps.push_back({"text/x-varnel-event", "door opened\x1bi"});
          break;
        case -4:
          steps.push_back({"text/plain", "RECEIPT 1002 total 3.10 eur"});
          break;
        case -5:
          steps.push_back({"text/x-varnel-event", "drawer open"});
          break;  // no end marker: stays open
        default:
          steps.push_back({"image/jpeg", picture(x), x});
          break;
      }
    }
    size_t jpegBytes = 0;
    for (const auto& s : steps) {
      cam.options.parts.push_back({s.contentType, s.body});
      if (s.contentType == "image/jpeg") jpegBytes += s.body.size();
    }
    ASSERT_GT(jpegBytes, 1500000u);                       // more than one recording's worth
    cam.options.parts.push_back({"text/keepalive", ""});  // closes the last part
    cam.options.partIntervalMs = 100;

    // The source's filter chain as the host builds it: a motion detector on
    // the chain's shared decoders, then a probe that sees what the engine keeps.
    auto detector = createFrameFilter(kFilterTypeMotionDetector);
    ASSERT_TRUE(detector);
    auto* md = dynamic_cast<VFFMotionDetector*>(detector.get());
    ASSERT_NE(md, nullptr);
    ASSERT_TRUE(md->init(decoders));
    VarnelFrameFilterSettings settings;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"Compression", "8"}, {"FullArea", "1"}, {"Noise", "10"}, {"Trigger", "1"}, {"ReferenceTrigger", "0"}})
      settings.setSettingValue(name, value);
    ASSERT_TRUE(detector->loadSettings(settings));
    chain->addFilter(detector);
    chain->addFilter(probe);
    probe->onFrame = [this](VarnelFrame& f) { seenMotion.emplace_back(f.getMotionLevel(), f.getMotionFlags()); };

    db->Open(kSrcId, recFolder, 0, -1);
    log.attach(player);
  }

  void TearDown() override {
    if (engine && !engine->IsFree()) engine->ReleaseNGN();
    if (oldRegistry) {
      ::setenv("VARNEL_REGISTRY", oldRegistry->c_str(), 1);
    } else {
      ::unsetenv("VARNEL_REGISTRY");
    }
  }

  // The host's feed of the source's index from its engine.
  void feed() {
    if (engine->IsFree() || engine->GetSrcID() <= 0) return;
    int32_t sd = 0, st = 0, sf = 0, ed = 0, et = 0, ef = 0, size = 0;
    std::string name;
    engine->GetCurrentID2Data(sd, st, sf, ed, et, ef, name, size);
    if (sd <= 0) return;
    db->UpdateSegmentInfo(engine->GetSrcID(), sd, st, sf, ed, et, ef, name, size / 1048576);
    uint8_t type = 0;
    std::string data;
    double date = 0, time = 0;
    if (engine->GetPartialFrame(type, data, date, time)) {
      db->SetBufferedFrame(std::move(data), type, packedDate(date), packedTime(time));
    } else {
      db->ClearBufferedFrame();
    }
    ++feeds;
  }

  // Records until every part came through the chain, saving every 100 ms
  // and feeding the index after every save or once a second.
  void record(bool feedAfterEverySave) {
    engine->InitEngineFromReg("Cam1", kRoot);
    engine->PrepareEngine();
    engine->setFilterChain(chain);
    engine->Connect();
    using Clock = std::chrono::steady_clock;
    auto lastSave = Clock::now();
    auto lastFeed = Clock::now();
    const size_t parts = steps.size();
    ASSERT_TRUE(platform::runEventLoopUntil(
        [&] {
          const auto now = Clock::now();
          if (now - lastSave >= std::chrono::milliseconds(100)) {
            engine->ForcedSave();
            lastSave = now;
            if (feedAfterEverySave) feed();
          }
          if (!feedAfterEverySave && now - lastFeed >= std::chrono::seconds(1)) {
            feed();
            lastFeed = now;
          }
          return probe->seen.size() >= parts;
        },
        std::chrono::seconds(30)));
    engine->ForcedSave();
    feed();
  }

  // Waits for the playback control's timer to load the pending frame.
  bool waitForLoad() {
    const int before = log.dataReady + log.sameData;
    return platform::runEventLoopUntil([&] { return log.dataReady + log.sameData > before; }, std::chrono::seconds(5));
  }
  const EventLog::Complete& waitForSearch() {
    const size_t before = log.completes.size();
    EXPECT_TRUE(platform::runEventLoopUntil([&] { return log.completes.size() > before; }, std::chrono::seconds(20)));
    static const EventLog::Complete none{-9, -9, -9, -9, false, {}};
    return log.completes.size() > before ? log.completes.back() : none;
  }

  // The whole road, with the index fed after every save or once a second
  // while recording.
  void run(bool feedAfterEverySave);

  ScratchFolder scratch;
  std::string hivePath;
  std::string recFolder;
  std::optional<std::string> oldRegistry;
  FakeCamera cam;
  std::vector<Step> steps;
  std::shared_ptr<MDImageDecoderMgr> decoders = std::make_shared<MDImageDecoderMgr>();
  std::shared_ptr<VarnelFrameFilterChain> chain = std::make_shared<VarnelFrameFilterChain>();
  std::shared_ptr<KeepingProbe> probe = std::make_shared<KeepingProbe>();
  std::vector<std::pair<uint8_t, uint32_t>> seenMotion;
  std::unique_ptr<Flowrec> engine = std::make_unique<Flowrec>();
  std::shared_ptr<VarnelDB> db = std::make_shared<VarnelDB>();
  int feeds = 0;
  Rewindle player;
  EventLog log;
};

void MainRoadTest::run(bool feedAfterEverySave) {
  ASSERT_EQ(db->GetFileCount(), 0);  // the host opens the index before anything is recorded
  ASSERT_NO_FATAL_FAILURE(record(feedAfterEverySave));
  EXPECT_GE(feeds, 2);

  // What came through the chain is what the camera sent, in order.
  ASSERT_EQ(probe->seen.size(), steps.size());
  ASSERT_EQ(seenMotion.size(), steps.size());
  std::vector<Expected> expected;
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& seen = probe->seen[i];
    // The stamp the frame was saved with: the saver spreads the frames of
    // each save over the time since the save before.
    const int32_t savedDate = packedDate(probe->kept[i]->getDate());
    const int32_t savedTime = packedTime(probe->kept[i]->getTime());
    ASSERT_TRUE(seen.data == steps[i].body) << i;
    const auto [level, flags] = seenMotion[i];
    if (steps[i].contentType == "image/jpeg") {
      ASSERT_EQ(seen.type, FrameDataType::kJpegImage) << i;
      // The detector passes exactly the pictures whose square moved since
      // the picture before (texts and events do not count).
      const Step* before = nullptr;
      for (size_t j = i; j-- > 0;) {
        if (steps[j].contentType == "image/jpeg") {
          before = &steps[j];
          break;
        }
      }
      const bool moved = before == nullptr || before->squareX != steps[i].squareX;
      EXPECT_TRUE((flags & VarnelFrame::kMotionChecked) != 0) << i;
      EXPECT_EQ((flags & VarnelFrame::kMotionFound) != 0, moved) << i;
      if (i == 0) {
        EXPECT_EQ(level, VFFMotionDetector::kNoComparison);
      }
      if (flags & VarnelFrame::kMotionFound) expected.push_back({1, seen.data, savedDate, savedTime, level, i});
    } else if (steps[i].contentType == "text/plain") {
      ASSERT_EQ(seen.type, FrameDataType::kText) << i;
      expected.push_back({2, seen.data, savedDate, savedTime, 0, i});
    } else {
      ASSERT_EQ(seen.type, FrameDataType::kEventText) << i;
      if (i + 1 < steps.size())  // the last one is still open
        expected.push_back({7, eventEntry(seen.data, seen.date, seen.time), savedDate, savedTime, 0, i});
    }
  }
  ASSERT_EQ(expected.size(), 15u);  // 12 pictures, 2 receipts, 1 event; 4 still pictures left out

  // The recordings rolled over, and the index learnt of each of them from
  // the feed alone; the hive names the newest one.
  std::vector<std::string> bases;
  for (const auto& e : std::filesystem::directory_iterator(recFolder))
    if (e.path().extension() == ".id2") bases.push_back(e.path().stem().string());
  std::sort(bases.begin(), bases.end());
  ASSERT_GE(bases.size(), 2u);
  EXPECT_EQ(db->GetFileCount(), static_cast<int32_t>(bases.size()));
  EXPECT_EQ(RegUtils(hivePath).Registry_Get(kSourceKey, "File", ""), bases.back());
  EXPECT_EQ(db->GetFileName(db->GetFileCount()), recFolder + bases.back());

  // Each block of the index ends where its recording's segment record ends
  // (record numbers at bytes 4 and 16 of the 28-byte `.id2` record).
  ASSERT_EQ(db->GetBlockCount(), static_cast<int32_t>(bases.size()));
  for (int32_t block = 1; block <= db->GetBlockCount(); ++block) {
    const FileBlockRecord b = db->GetFileBlock(block);
    const std::string id2 = testing::slurpFile(db->GetFileName(b.fileId) + ".id2");
    ASSERT_GE(id2.size(), static_cast<size_t>(b.segmentIndex + 1) * 28) << "block " << block;
    const size_t at = static_cast<size_t>(b.segmentIndex) * 28;
    EXPECT_EQ(b.firstRecord, testing::rd32(id2, at + 4)) << "block " << block;
    EXPECT_EQ(b.lastRecord, testing::rd32(id2, at + 16)) << "block " << block;
  }

  player.InitEngine(1, "Cam1");
  ASSERT_TRUE(player.Connect(db));
  EXPECT_EQ(player.engineID(), kSrcId);

  // Every recorded frame by its own stamp, and by a moment just before the
  // next one: bytes, type, stamp and motion level as sent and stamped.
  for (size_t k = 0; k < expected.size(); ++k) {
    const Expected& e = expected[k];
    // A millisecond earlier the frame before answers: the saved stamp is exact.
    if (k > 0 && expected[k - 1].date == e.date && expected[k - 1].time < e.time - 1) {
      int32_t ref = -1;
      std::string data;
      uint8_t type = 0;
      player.GetTimeFrameData(e.date, e.time - 1, ref, data, type);
      EXPECT_TRUE(data == expected[k - 1].bytes) << "part " << e.part << " at " << e.time - 1;
    }
    std::vector<std::pair<int32_t, int32_t>> moments = {{e.date, e.time}};
    if (k + 1 < expected.size() && expected[k + 1].time > e.time + 1 && expected[k + 1].date == e.date)
      moments.emplace_back(e.date, expected[k + 1].time - 1);
    for (const auto& [d, t] : moments) {
      int32_t ref = -1;
      std::string data;
      uint8_t type = 0;
      player.GetTimeFrameData(d, t, ref, data, type);
      EXPECT_EQ(type, e.type) << "part " << e.part << " at " << t;
      EXPECT_TRUE(data == e.bytes) << "part " << e.part << " at " << t << ": " << data.size() << " bytes";
      int32_t fd = 0, ft = 0;
      player.GetCurrentFrameDateTime(fd, ft);  // the moment asked for
      EXPECT_EQ(std::make_pair(fd, ft), std::make_pair(d, t)) << "part " << e.part;
      uint8_t gType = 0, motion = 0;
      std::string gData;
      player.GetData(gType, gData, motion);
      if (e.type == 1) {
        EXPECT_EQ(motion, e.motion) << "part " << e.part;
      }
      // Asked again with the frame's id, the data is not sent twice.
      const int32_t id = ref;
      player.GetTimeFrameData(d, t, ref, data, type);
      EXPECT_EQ(ref, id);
      EXPECT_TRUE(data.empty()) << "part " << e.part;
    }
  }

  // A load through the control's own timer, as a client's frame request does.
  const Expected& receipt = expected[4];
  ASSERT_EQ(receipt.type, 2);
  player.LoadTimeFrame(receipt.date, receipt.time);
  ASSERT_TRUE(waitForLoad());
  {
    uint8_t type = 0, motion = 0;
    std::string data;
    player.GetData(type, data, motion);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(data, receipt.bytes);
  }

  const Expected& first = expected.front();
  int32_t nowDate = 0, nowTime = 0;
  {
    const auto now = platform::Clock::system()->now();
    nowDate = packedDate(now.day);
    nowTime = packedTime(std::floor(now.seconds * 1000) / 1000);
  }
  const auto stampOf = [&](size_t part) {
    for (const auto& e : expected)
      if (e.part == part) return std::make_pair(e.date, e.time);
    return std::make_pair(-1, -1);
  };

  // Text searches: a receipt past the first one, an event's text (case
  // folded), and a text nobody sent.
  player.SearchText(first.date, first.time, nowDate, nowTime, true, "RECEIPT 1002", true);
  {
    const auto& c = waitForSearch();
    EXPECT_EQ(c.type, 1);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(std::make_pair(c.date, c.time), stampOf(17));
    uint8_t type = 0, motion = 0;
    std::string data;
    player.GetData(type, data, motion);
    EXPECT_EQ(data, steps[17].body);
  }
  player.SearchText(first.date, first.time, nowDate, nowTime, false, "DOOR OPENED", false);
  {
    const auto& c = waitForSearch();
    EXPECT_EQ(c.code, 0);
    // An event is found at its own moment.
    const auto& event = probe->seen[10];
    EXPECT_EQ(std::make_pair(c.date, c.time), std::make_pair(packedDate(event.date), packedTime(event.time)));
  }
  player.SearchText(first.date, first.time, nowDate, nowTime, false, "no such receipt", false);
  EXPECT_EQ(waitForSearch().time, -1);

  // Motion search over the right half: the square first enters it with the
  // jump; over the whole picture the second recorded picture already moved.
  player.SearchMotion(first.date, first.time, nowDate, nowTime, 0, 8, 50, 0, 50, 100, 10, 1);
  {
    const auto& c = waitForSearch();
    EXPECT_EQ(c.type, 2);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(std::make_pair(c.date, c.time), stampOf(11));
  }
  player.SearchMotion(first.date, first.time, nowDate, nowTime, 0, 8, 0, 0, 100, 100, 10, 1);
  {
    const auto& c = waitForSearch();
    EXPECT_EQ(std::make_pair(c.date, c.time), stampOf(1));
  }

  // The open event text is in no file yet: the index holds it from the feed,
  // and a request for the present moment is served from it.
  const auto& open = probe->seen.back();
  ASSERT_TRUE(db->HasBufferedFrame());
  const std::string openBytes = eventEntry(open.data, open.date, open.time);
  {
    const auto now = platform::Clock::system()->now();
    int32_t ref = -1;
    std::string data;
    uint8_t type = 0;
    player.GetTimeFrameData(packedDate(now.day), packedTime(std::floor(now.seconds * 1000) / 1000), ref, data, type);
    EXPECT_EQ(type, FrameDataType::kEventList);
    EXPECT_TRUE(data == openBytes) << data.size() << " bytes";
    // From its stamp on, not before.
    ref = -1;
    player.GetTimeFrameData(packedDate(open.date), packedTime(open.time), ref, data, type);
    EXPECT_TRUE(data == openBytes);
    ref = -1;
    player.GetTimeFrameData(packedDate(open.date), packedTime(open.time) - 1, ref, data, type);
    EXPECT_TRUE(data == expected.back().bytes);
  }
  // Just before it, the newest recorded frame answers.
  {
    int32_t ref = -1;
    std::string data;
    uint8_t type = 0;
    player.GetTimeFrameData(expected.back().date, expected.back().time, ref, data, type);
    EXPECT_TRUE(data == expected.back().bytes);
  }

  // Released, the engine writes the open event away; an index opened on the
  // folder afterwards serves it from the files.
  engine->ReleaseNGN();
  auto reopened = std::make_shared<VarnelDB>();
  EXPECT_EQ(reopened->Open(kSrcId, recFolder, 0, -1), static_cast<int32_t>(bases.size()));
  Rewindle later;
  later.InitEngine(2, "Cam1");
  ASSERT_TRUE(later.Connect(reopened));
  int32_t ref = -1;
  std::string data;
  uint8_t type = 0;
  later.GetTimeFrameData(packedDate(probe->kept.back()->getDate()), packedTime(probe->kept.back()->getTime()), ref,
                         data, type);
  EXPECT_EQ(type, FrameDataType::kEventList);
  EXPECT_TRUE(data == openBytes) << data.size() << " bytes";
  EXPECT_GT(ref, 0);  // from a file, not from a buffer
  later.GetTimeFrameData(first.date, first.time, ref, data, type);
  EXPECT_TRUE(data == first.bytes);
}

// A host that feeds the index after every save call: each recording's
// last state reaches the index before the engine moves to the next one.
TEST_F(MainRoadTest, IndexFedAfterEverySave) { run(true); }

// The server feeds the index once a second.
TEST_F(MainRoadTest, IndexFedOnceASecondAsTheServerDoes) { run(false); }

}  // namespace
}  // namespace varnel
