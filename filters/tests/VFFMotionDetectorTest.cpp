// The motion detector end to end on JPEG frames made with libjpeg-turbo: a
// bright square moves over a textured picture. Expected levels come from
// libjpeg-turbo's own decoding of the same frames and a plain count of the
// changed pixels inside the area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/bvgraphics/JpegDecoder.h"
#include "components/bvgraphics/tests/TestJpeg.h"
#include "components/linkvane/IPCPort.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "filters/MDImageDecoder.h"
#include "filters/MDImageDecoderMgr.h"
#include "filters/VFFMotionDetector.h"
#include "filters/VarnelFrameFilterChain.h"
#include "filters/VarnelFrameFilterResult.h"
#include "filters/VarnelFrameFilterSettings.h"
#include "filters/tests/FilterTestSupport.h"

namespace varnel {
namespace {

using FramePtr = std::shared_ptr<VarnelFrame>;
using filtertest::jpegFrame;
using filtertest::PortListener;
using filtertest::settingsOf;
using testjpeg::Gray;

// Drives the motion detector with JPEG frames and checks the level, the flags and the port
// messages it gives for each. The walk tests keep a reference picture of their own, work out the
// expected outcome by counting changed pixels, and compare it with the detector's answer frame by
// frame. The fixture tests then take up single rules, such as text frames, size changes, damaged
// data and empty areas, and the last tests cover settings and the sharing of decoders. A detector
// gets its decoder manager through init, then its settings, and only then frames; the reference it
// holds carries over from one frame to the next until Reset.
struct Area {
  bool full = true;
  int left = 0, top = 0, width = 100, height = 100;
};

// One set of values for both sides: settingsFor hands it to the detector and referenceOutcome
// judges by it, so the two cannot drift apart.
struct Config {
  // The divisor of the decoded size: at 8, a 640 by 480 frame is compared as 80 by 60 pixels.
  int compression = 8;
  Area area;
  // A pixel counts as changed only when it differs by more than this; a difference of exactly 5 is
  // still noise.
  int noise = 5;
  // The share of the area, in percent, that must change to make motion.
  int trigger = 1;
  bool optimisation = false;
  // The level a frame must reach to become the new reference. At 0 each measured frame replaces
  // it, so neighbouring frames are compared.
  int referenceTrigger = 0;
};

// Writes out each value as text, so the walk does not lean on the detector's defaults. Flags must
// be exactly "0" to be off, because any other text, even an empty one, turns them on.
VarnelFrameFilterSettings settingsFor(const Config& c) {
  VarnelFrameFilterSettings s;
  s.setSettingValue("Compression", std::to_string(c.compression));
  s.setSettingValue("FullArea", c.area.full ? "1" : "0");
  s.setSettingValue("Left", std::to_string(c.area.left));
  s.setSettingValue("Top", std::to_string(c.area.top));
  s.setSettingValue("Width", std::to_string(c.area.width));
  s.setSettingValue("Height", std::to_string(c.area.height));
  s.setSettingValue("Noise", std::to_string(c.noise));
  s.setSettingValue("Trigger", std::to_string(c.trigger));
  s.setSettingValue("TriggerOptimization", c.optimisation ? "1" : "0");
  s.setSettingValue("ReferenceTrigger", std::to_string(c.referenceTrigger));
  return s;
}

// The percentage cells of the area map onto pixels by their centres.
bool inArea(const Area& a, int x, int y, int w, int h) {
  if (a.full) return true;
  // Doubling both sides keeps the half-pixel centre in whole numbers. In a picture 80 wide, x = 39
  // gives 7900 / 160 = 49 and x = 40 gives 8100 / 160 = 50, so the right half starts at pixel 40.
  const int64_t cx = (2 * int64_t{x} + 1) * 100 / (2 * int64_t{w});
  const int64_t cy = (2 * int64_t{y} + 1) * 100 / (2 * int64_t{h});
  // The far edges are left out, so areas side by side share no pixel and a width of 0 takes in
  // none.
  return cx >= a.left && cx < a.left + a.width && cy >= a.top && cy < a.top + a.height;
}

// The percent is 0 to 100 for a real comparison and 101 when there was nothing to compare with.
struct Outcome {
  bool motion;
  int percent;
};

// Works out the level the slow and plain way: count the pixels of the area, count those that
// changed, then apply the trigger and the cap in the order the level depends on.
Outcome referenceOutcome(const Config& c, const Gray& now, const Gray& before) {
  // Pictures of different size have no matching pixels, so the frame counts as motion with 101,
  // above any share that can be measured.
  if (now.width != before.width || now.height != before.height) return {true, 101};
  int64_t total = 0;
  int64_t changed = 0;
  for (int y = 0; y < now.height; ++y) {
    for (int x = 0; x < now.width; ++x) {
      if (!inArea(c.area, x, y, now.width, now.height)) continue;
      ++total;
      if (std::abs(now.at(x, y) - before.at(x, y)) > c.noise) ++changed;
    }
  }
  // The threshold is a pixel count, rounded down: 1 % of 4800 pixels is 48.
  int64_t threshold = total * c.trigger / 100;
  // In a small area the share can round down to 0, and then a still picture would count as motion.
  // Trigger 0 keeps its threshold of 0, so there every frame is motion.
  if (c.trigger > 0 && threshold < 1) threshold = 1;
  // With the optimisation, pixels beyond the threshold do not add to the level, so it stays at
  // about the trigger however much has changed.
  if (c.optimisation) changed = std::min(changed, threshold);
  // An area without pixels gives 0 instead of a division by zero.
  int percent = total > 0 ? static_cast<int>(changed * 100 / total) : 0;
  const bool motion = changed >= threshold;
  // Rounding down twice can put the level below the trigger although the threshold was met. The
  // middle area at 80 by 60 has 1440 pixels; trigger 2 needs 28 of them, and 28 * 100 / 1440 is 1,
  // so it is raised to 2.
  if (motion) percent = std::max(percent, c.trigger);
  return {motion, percent};
}

// Square positions of a short walk: still, moving, still again, leaving.
const int kWalk[][2] = {{-1, 0}, {96, 160}, {96, 160}, {320, 160}, {352, 192}, {352, 192}, {600, 400}, {-1, 0}};

// The size is that of the encoded frame, before the decoder scales it down.
struct WalkCase {
  const char* name;
  int width;
  int height;
  Config config;
};

class MotionWalk : public ::testing::TestWithParam<WalkCase> {};

// Each case walks the square with a new detector, so no reference is left over from another case.
TEST_P(MotionWalk, LevelsFlagsAndMessagesFollowTheReference) {
  const WalkCase& wc = GetParam();
  // The walk cases use only compressions 1 and 8. A case with another one would need its own scale
  // here.
  const int scale = wc.config.compression >= 8 ? 8 : 1;
  auto mgr = std::make_shared<MDImageDecoderMgr>();
  VFFMotionDetector detector;
  ASSERT_TRUE(detector.init(mgr));
  ASSERT_TRUE(detector.loadSettings(settingsFor(wc.config)));
  // The listener must be there before the first frame, as that frame already sends a message.
  PortListener listener(*detector.getIPCPort());

  // Empty until the first frame, which therefore has nothing to compare with and is expected to
  // give motion at 101.
  std::optional<Gray> reference;
  int motionFrames = 0;
  int quietFrames = 0;
  for (const auto& pos : kWalk) {
    // At 640 wide the square has 64 pixels a side, or 8 at scale 8. It covers 64 of 4800 pixels,
    // just over the 48 that trigger 1 asks for.
    const int side = wc.width / 10;
    // The walk is written for 640 by 480 and scaled to the size of the case: at 320 wide, position
    // 96 becomes 48.
    const std::string jpeg =
        testjpeg::encode(testjpeg::scene(wc.width, wc.height, pos[0] * wc.width / 640, pos[1] * wc.height / 480, side));
    // Both sides start from the same JPEG bytes, so coding losses are equal and do not show up as
    // a difference.
    const Gray decoded = testjpeg::decodeReference(jpeg, scale);
    const Outcome expected = reference ? referenceOutcome(wc.config, decoded, *reference) : Outcome{true, 101};
    // The reference changes only after the comparison, or each frame would be measured against
    // itself. The first frame's 101 passes the reference triggers used here.
    if (expected.percent >= wc.config.referenceTrigger) reference = decoded;

    auto frame = jpegFrame(jpeg);
    auto result = detector.processNewFrame(frame);
    // The detector returns its one result object and does not make a new one per frame.
    ASSERT_EQ(result, detector.getResult());
    ASSERT_EQ(result->errorCode(), 0);
    EXPECT_EQ(result->resultFrame(), frame);
    EXPECT_EQ(result->resultType(), 1);
    // A measured frame is marked as checked even when it is quiet; the found flag tells the two
    // apart.
    EXPECT_TRUE(frame->hasMotionFlag(VarnelFrame::kMotionChecked));
    EXPECT_EQ(frame->hasMotionFlag(VarnelFrame::kMotionFound), expected.motion) << pos[0] << "," << pos[1];
    EXPECT_EQ(frame->getMotionLevel(), expected.percent) << pos[0] << "," << pos[1];
    // Exactly one message goes out per frame, 1 for motion and 0 for none. Draining inside the
    // loop ties each message to its frame.
    EXPECT_EQ(listener.drain(), std::vector<int32_t>{expected.motion ? 1 : 0});
    (expected.motion ? motionFrames : quietFrames) += 1;
  }
  // The walk must show both, or it tests nothing.
  EXPECT_GT(motionFrames, 1);
  EXPECT_GT(quietFrames, 0);
}

// Noise stays at its default of 5 in all cases.
Config cfg(int compression, Area area, bool optimisation, int trigger = 1, int referenceTrigger = 0) {
  Config c;
  c.referenceTrigger = referenceTrigger;
  c.compression = compression;
  c.area = area;
  c.optimisation = optimisation;
  c.trigger = trigger;
  return c;
}

const Area kFull{};
const Area kRightHalf{false, 50, 0, 50, 100};
// Columns from 10 up to 70 percent and rows from 20 up to 70 percent, the far edges not included.
const Area kMiddle{false, 10, 20, 60, 50};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores. The odd size, 333 by 250, does not divide by 8 and so tests the scaled
// picture's partly filled last column and row.
INSTANTIATE_TEST_SUITE_P(Compressions, MotionWalk,
                         ::testing::Values(WalkCase{"c8_full", 640, 480, cfg(8, kFull, false)},
                                           WalkCase{"c8_full_opt", 640, 480, cfg(8, kFull, true)},
                                           WalkCase{"c8_right_half", 640, 480, cfg(8, kRightHalf, false)},
                                           WalkCase{"c8_middle_opt", 640, 480, cfg(8, kMiddle, true, 2)},
                                           WalkCase{"c1_full", 320, 240, cfg(1, kFull, false)},
                                           WalkCase{"c1_full_opt", 320, 240, cfg(1, kFull, true)},
                                           WalkCase{"c1_right_half", 320, 240, cfg(1, kRightHalf, false)},
                                           WalkCase{"c1_middle_opt", 320, 240, cfg(1, kMiddle, true, 2)},
                                           WalkCase{"c8_odd_size", 333, 250, cfg(8, kMiddle, false)},
                                           // The reference is kept until a frame differs from it by 3 %.
                                           WalkCase{"c8_reference_trigger", 640, 480, cfg(8, kFull, false, 1, 3)},
                                           WalkCase{"c1_reference_trigger", 320, 240, cfg(1, kMiddle, false, 1, 3)}),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// Gives each test a detector that is ready for frames; tests that need other settings load them
// over the defaults.
class MotionDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(detector.init(mgr));
    // Empty settings mean the defaults: compression 8, full area, noise 5, trigger 1.
    ASSERT_TRUE(detector.loadSettings(VarnelFrameFilterSettings()));
  }
  // The square is 24 pixels a side. At the default size and scale 8 that is 9 of 300 pixels, or 3
  // %, so its coming or going is well above the default trigger.
  FramePtr frameWithSquare(int x, int w = 160, int h = 120) {
    return jpegFrame(testjpeg::encode(testjpeg::scene(w, h, x, 40, 24)));
  }

  std::shared_ptr<MDImageDecoderMgr> mgr = std::make_shared<MDImageDecoderMgr>();
  VFFMotionDetector detector;
};

TEST_F(MotionDetectorTest, TextFrameGetsLevelZeroAndNoMarks) {
  PortListener listener(*detector.getIPCPort());
  auto text = std::make_shared<VarnelFrame>();
  text->setData(FrameDataType::kText, "abc");
  // A level set beforehand shows that the detector writes 0 to a text frame and does not just
  // leave the level alone.
  text->setMotionLevel(50);
  auto result = detector.processNewFrame(text);
  EXPECT_EQ(result->errorCode(), 0);
  EXPECT_EQ(result->resultType(), 1);
  EXPECT_EQ(result->resultFrame(), text);
  EXPECT_EQ(text->getMotionLevel(), 0);
  EXPECT_EQ(text->getMotionFlags(), 0u);
  EXPECT_TRUE(listener.drain().empty());
}

TEST_F(MotionDetectorTest, FirstImageThenEqualImage) {
  PortListener listener(*detector.getIPCPort());
  const std::string jpeg = testjpeg::encode(testjpeg::scene(160, 120, 20, 20, 24));
  auto first = jpegFrame(jpeg);
  detector.processNewFrame(first);
  // 3 is the checked and the found flag together; the quiet frame below has 1, checked alone.
  EXPECT_EQ(first->getMotionFlags(), 3u);
  EXPECT_EQ(first->getMotionLevel(), 101);
  auto same = jpegFrame(jpeg);
  detector.processNewFrame(same);
  EXPECT_EQ(same->getMotionFlags(), 1u);
  EXPECT_EQ(same->getMotionLevel(), 0);
  EXPECT_EQ(listener.drain(), (std::vector<int32_t>{1, 0}));
  // Reset makes the next image a first one again.
  detector.Reset();
  auto again = jpegFrame(jpeg);
  detector.processNewFrame(again);
  EXPECT_EQ(again->getMotionLevel(), 101);
}

TEST_F(MotionDetectorTest, ReferenceTriggerAboveEveryShare) {
  VarnelFrameFilterSettings s;
  // Even the 101 of a first frame stays below 200, so no picture becomes the reference and each
  // frame counts as the first one, though all are equal.
  s.setSettingValue("ReferenceTrigger", "200");
  detector.loadSettings(s);
  PortListener listener(*detector.getIPCPort());
  for (int i = 0; i < 3; ++i) {
    auto frame = frameWithSquare(20);
    detector.processNewFrame(frame);
    EXPECT_EQ(frame->getMotionLevel(), 101);
    EXPECT_TRUE(frame->hasMotionFlag(VarnelFrame::kMotionFound));
  }
  EXPECT_EQ(listener.drain(), (std::vector<int32_t>{1, 1, 1}));
}

TEST_F(MotionDetectorTest, CompressionsTwoAndFourSeeTheMove) {
  // 3 and 6 are not scales of their own; scaleFor maps them to one, and the width check below
  // follows that.
  for (const char* compression : {"2", "3", "4", "6"}) {
    VarnelFrameFilterSettings s;
    s.setSettingValue("Compression", compression);
    ASSERT_TRUE(detector.loadSettings(s));
    // Without the reset, the first frame could be compared with the reference left by the previous
    // round.
    detector.Reset();
    detector.processNewFrame(frameWithSquare(10));
    auto still = frameWithSquare(10);
    detector.processNewFrame(still);
    auto moved = frameWithSquare(90);
    detector.processNewFrame(moved);
    EXPECT_EQ(still->getMotionFlags(), 1u) << compression;
    EXPECT_EQ(still->getMotionLevel(), 0) << compression;
    EXPECT_EQ(moved->getMotionFlags(), 3u) << compression;
    // The old and the new place of the square do not overlap: 2 * 576 of 19200 pixels is 6 %, so 3
    // leaves room for blurring at the edges.
    EXPECT_GE(moved->getMotionLevel(), 3) << compression;
    const int expectedWidth = 160 / JpegDecoder::scaleFor(static_cast<uint8_t>(std::stoi(compression)));
    EXPECT_EQ(detector.decoder()->getCurrentDecodedImage()->getWidth(), expectedWidth) << compression;
  }
}

TEST_F(MotionDetectorTest, SizeChangeIsMotionAndNewReference) {
  detector.processNewFrame(frameWithSquare(10));
  auto bigger = frameWithSquare(10, 200, 120);
  detector.processNewFrame(bigger);
  EXPECT_EQ(bigger->getMotionLevel(), 101);
  EXPECT_EQ(bigger->getMotionFlags(), 3u);
  auto same = frameWithSquare(10, 200, 120);
  // Level 0 shows that the bigger frame replaced the old reference; against the smaller one it
  // would be 101 again.
  detector.processNewFrame(same);
  EXPECT_EQ(same->getMotionLevel(), 0);
}

TEST_F(MotionDetectorTest, HigherLevelFromAnEarlierDetectorStays) {
  detector.processNewFrame(frameWithSquare(10));
  // A move by 24 pixels, the side of the square, changes about 6 % of the picture, far less than
  // the 60 set next.
  auto frame = frameWithSquare(34);
  frame->setMotionLevel(60);
  frame->addMotionFlags(VarnelFrame::kMotionFound);
  detector.processNewFrame(frame);
  // For an image the higher of the old and the measured level stays, so detectors in a row can add
  // to each other's findings. A text frame, by contrast, is set to 0.
  EXPECT_EQ(frame->getMotionLevel(), 60);
  EXPECT_TRUE(frame->hasMotionFlag(VarnelFrame::kMotionFound));
}

// A damaged frame reports the decoder's code, gets no mark and leaves the
// reference as it was; the next good frame compares with that reference. A
// frame cut short inside its scan data is damaged at every compression.
TEST_F(MotionDetectorTest, DamagedJpegGivesACodeAndKeepsTheReference) {
  const std::string jpeg = testjpeg::encode(testjpeg::scene(160, 120, 20, 20, 24));
  // FF DA opens the scan data and FF C0 the baseline frame header; the damage below is placed
  // relative to them.
  const std::size_t sos = jpeg.find("\xFF\xDA");
  const std::size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  std::string zeroHeight = jpeg;
  // After the two marker bytes come two of length and one of precision, so the height is at
  // offsets 5 and 6.
  zeroHeight[sof + 5] = 0;
  zeroHeight[sof + 6] = 0;
  // From a scan cut short to data that is no JPEG at all; the third entry is a start and an end
  // marker with nothing between.
  const std::string damaged[] = {jpeg.substr(0, sos + 30),
                                 jpeg.substr(0, jpeg.size() - 20),
                                 std::string("\xFF\xD8\xFF\xD9", 4),
                                 "",
                                 "not a jpeg",
                                 jpeg.substr(0, 200),
                                 zeroHeight};
  for (const char* compression : {"1", "2", "8"}) {
    ASSERT_TRUE(detector.loadSettings(settingsOf({{"Compression", compression}})));
    detector.Reset();
    PortListener listener(*detector.getIPCPort());
    // A good frame first sets the reference that the damaged ones must not disturb.
    ASSERT_EQ(detector.processNewFrame(jpegFrame(jpeg))->errorCode(), 0);
    // Takes out the good frame's message, so that the later check for an empty listener speaks of
    // the damaged frames alone.
    listener.drain();
    for (const auto& bytes : damaged) {
      auto frame = jpegFrame(bytes);
      auto result = detector.processNewFrame(frame);
      EXPECT_NE(result->errorCode(), 0) << compression << " " << bytes.size();
      EXPECT_EQ(result->errorCode() & MDImageDecoder::kDecoderErrorBit, MDImageDecoder::kDecoderErrorBit);
      EXPECT_EQ(result->resultFrame(), frame);
      // Not even the checked flag is set, so a damaged frame can be told from a quiet one.
      EXPECT_EQ(frame->getMotionFlags(), 0u) << compression << " " << bytes.size();
      EXPECT_EQ(frame->getMotionLevel(), 0);
    }
    // For a scan cut short the code is compared exactly, and it must be the same at each
    // compression.
    EXPECT_EQ(detector.processNewFrame(jpegFrame(jpeg.substr(0, sos + 30)))->errorCode(), 0x40000000 | 223)
        << compression;
    EXPECT_TRUE(listener.drain().empty());
    auto same = jpegFrame(jpeg);
    EXPECT_EQ(detector.processNewFrame(same)->errorCode(), 0);
    // With the reference lost or replaced, the same picture would not measure 0 here.
    EXPECT_EQ(same->getMotionLevel(), 0) << compression;
    EXPECT_EQ(same->getMotionFlags(), 1u) << compression;
    EXPECT_EQ(listener.drain(), std::vector<int32_t>{0});
  }
}

// An area that takes in no pixel measures 0: no motion at trigger 1, motion
// at trigger 0, never a division by zero.
TEST_F(MotionDetectorTest, EmptyAreaMeasuresZero) {
  // No pixel means 0 changed. Trigger 1 needs at least one pixel, so 0 >= 1 fails; trigger 0 has
  // threshold 0, and 0 >= 0 holds.
  for (const auto& [trigger, motion] : {std::pair{"1", false}, std::pair{"0", true}}) {
    ASSERT_TRUE(
        detector.loadSettings(settingsOf({{"FullArea", "0"}, {"Left", "30"}, {"Width", "0"}, {"Trigger", trigger}})));
    detector.Reset();
    detector.processNewFrame(frameWithSquare(10));
    auto moved = frameWithSquare(90);
    ASSERT_EQ(detector.processNewFrame(moved)->errorCode(), 0);
    EXPECT_EQ(moved->getMotionLevel(), 0) << trigger;
    EXPECT_EQ(moved->hasMotionFlag(VarnelFrame::kMotionFound), motion) << trigger;
  }
}

TEST(VFFMotionDetector, SettingsRangesAndFlags) {
  struct Case {
    const char* name;
    const char* value;
    int expected;
  };
  // A value out of range or not a number gives the default and is not clamped: Left 101 becomes 0,
  // not 100. The limits themselves are valid, as Noise 255 and Width 0 show.
  const Case cases[] = {
      {"Compression", "0", 8}, {"Compression", "300", 8},    {"Compression", "4", 4}, {"Width", "150", 100},
      {"Width", "0", 0},       {"Noise", "abc", 5},          {"Noise", "255", 255},   {"Trigger", "-1", 1},
      {"Left", "101", 0},      {"ReferenceTrigger", "7", 7},
  };
  for (const auto& c : cases) {
    VFFMotionDetector detector;
    VarnelFrameFilterSettings s;
    s.setSettingValue(c.name, c.value);
    EXPECT_TRUE(detector.loadSettings(s));
    const std::string name = c.name;
    // Any name not listed reads the reference trigger, so a case for a new setting needs its own
    // branch here.
    const int got = name == "Compression" ? detector.compression()
                    : name == "Width"     ? detector.width()
                    : name == "Noise"     ? detector.noise()
                    : name == "Trigger"   ? detector.triggerLevel()
                    : name == "Left"      ? detector.left()
                                          : detector.referenceTrigger();
    EXPECT_EQ(got, c.expected) << c.name << "=" << c.value;
  }
  // Only the exact text "0" is off. A setting that is present but empty is on, while a missing one
  // takes its default, which is off for TriggerOptimization.
  const std::pair<const char*, bool> flags[] = {{"0", false}, {"00", true}, {"1", true}, {"", true}, {"no", true}};
  for (const auto& [text, on] : flags) {
    VFFMotionDetector detector;
    VarnelFrameFilterSettings s;
    s.setSettingValue("FullArea", text);
    s.setSettingValue("TriggerOptimization", text);
    detector.loadSettings(s);
    EXPECT_EQ(detector.fullArea(), on) << "[" << text << "]";
    EXPECT_EQ(detector.triggerOptimization(), on) << "[" << text << "]";
  }
  VFFMotionDetector defaults;
  defaults.loadSettings(VarnelFrameFilterSettings());
  EXPECT_TRUE(defaults.fullArea());
  EXPECT_FALSE(defaults.triggerOptimization());
  EXPECT_EQ(defaults.height(), 100);
  EXPECT_EQ(defaults.MDType(), 1);
}

TEST(VFFMotionDetector, WithoutDecoderAnImageGivesACode) {
  VFFMotionDetector detector;
  // A failed init still leaves a detector that can be called: it answers with a code and does not
  // mark the frame.
  EXPECT_FALSE(detector.init(nullptr));
  auto frame = jpegFrame(testjpeg::encode(testjpeg::scene(32, 32, 0, 0, 8)));
  auto result = detector.processNewFrame(frame);
  EXPECT_EQ(result->errorCode(), VFFMotionDetector::kErrorNoDecoder);
  EXPECT_EQ(frame->getMotionFlags(), 0u);
}

// The detectors of a chain share the decoder for their compression: each
// frame is decoded once per distinct compression, and detectors with the same
// compression see the same image.
TEST(VFFMotionDetector, ChainSharesOneDecodePerCompression) {
  auto mgr = std::make_shared<MDImageDecoderMgr>();
  VarnelFrameFilterChain chain;
  std::vector<std::shared_ptr<VFFMotionDetector>> detectors;
  for (const char* compression : {"8", "8", "4", "8"}) {
    auto d = std::make_shared<VFFMotionDetector>();
    ASSERT_TRUE(d->init(mgr));
    VarnelFrameFilterSettings s;
    s.setSettingValue("Compression", compression);
    ASSERT_TRUE(d->loadSettings(s));
    chain.addFilter(d);
    detectors.push_back(d);
  }
  EXPECT_EQ(mgr->decoderCount(), 2u);
  EXPECT_EQ(detectors[0]->decoder(), detectors[1]->decoder());
  EXPECT_EQ(detectors[0]->decoder(), detectors[3]->decoder());
  // The square moves each time, so the three frames are different pictures.
  for (int x : {0, 40, 80}) {
    auto frame = jpegFrame(testjpeg::encode(testjpeg::scene(160, 120, x, 30, 32)));
    auto result = chain.processNewFrame(frame);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->errorCode(), 0);
    EXPECT_EQ(mgr->getDecoder(8)->getCurrentVarnelFrame(), frame);
    EXPECT_EQ(mgr->getDecoder(4)->getCurrentVarnelFrame(), frame);
  }
  // Three detectors use compression 8, yet three frames cost 3 decodes and not 9.
  EXPECT_EQ(mgr->getDecoder(8)->decodeCount(), 3);
  EXPECT_EQ(mgr->getDecoder(4)->decodeCount(), 3);
  EXPECT_EQ(mgr->getDecoder(8)->getCurrentDecodedImage()->getWidth(), 20);
  EXPECT_EQ(mgr->getDecoder(4)->getCurrentDecodedImage()->getWidth(), 40);
}

TEST(VFFMotionDetector, DefaultDecoderIsFetchedButOnlyTheConfiguredOneDecodes) {
  auto mgr = std::make_shared<MDImageDecoderMgr>();
  VFFMotionDetector detector;
  ASSERT_TRUE(detector.init(mgr));  // fetches the decoder for 8
  VarnelFrameFilterSettings s;
  s.setSettingValue("Compression", "4");
  detector.loadSettings(s);
  // The decoder for 8 stays with the manager after the settings switch to 4, but it does no work.
  EXPECT_EQ(mgr->decoderCount(), 2u);
  detector.processNewFrame(jpegFrame(testjpeg::encode(testjpeg::scene(64, 64, 0, 0, 16))));
  EXPECT_EQ(mgr->getDecoder(8)->decodeCount(), 0);
  EXPECT_EQ(mgr->getDecoder(4)->decodeCount(), 1);
  // Setting the compression directly also switches the decoder at once, without loading settings
  // again.
  detector.setCompression(2);
  EXPECT_EQ(detector.decoder(), mgr->getDecoder(2));
}

}  // namespace
}  // namespace varnel
