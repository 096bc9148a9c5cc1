#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <tuple>

#include <jpeglib.h>

#include "common/PackedDateTime.h"
#include "components/bvgraphics/tests/TestJpeg.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "filters/MDImageDecoderMgr.h"
#include "filters/VFFMotionDetector.h"
#include "filters/VarnelFrameFilterSettings.h"
#include "rewindle/JaydecLibrary.h"
#include "rewindle/Rewindle.h"
#include "rewindle/tests/PlaybackFixture.h"

namespace varnel {
namespace {

using namespace testing;

class GraphTest : public ::testing::Test {
 protected:
  GraphTest() : rec(sourceRecording()) {
    db = rec.open();
    control.InitEngine(1, "g");
    control.Connect(db);
  }
  const SourceRecording& rec;
  std::shared_ptr<VarnelDB> db;
  Rewindle control;
};

// The motion graph from the rules: slot i holds the frames after boundary
// i-1 up to boundary i; levels above 100 are left out; a slot of the walk
// that uses up a block, or moves on to the next, is 0, 0, 0.
TEST_F(GraphTest, MotionGraphOfFramesInsideBlocksEqualsBruteForce) {
  // A range inside block 1 (no gaps): the slots are plain sums over frames.
  const int32_t sd = kDate, st = 100010000, ed = kDate, et = 100400000;
  const int16_t n = 39;
  std::vector<uint8_t> mx, mn, mid;
  ASSERT_EQ(control.BuildMotionGraphData(sd, st, ed, et, n, mx, mn, mid), 0);
  ASSERT_EQ(mx.size(), static_cast<size_t>(n) + 1);
  const double s = YMDAndHMSToDate(sd, st);
  const double e = YMDAndHMSToDate(ed, et);
  const int located = rec.ref->atOrBefore(sd, st);
  size_t g = static_cast<size_t>(located);
  for (int i = 1; i <= n; ++i) {
    int32_t bd = 0, bt = 0;
    DateTimeToYMDAndHMS(s + (e - s) * i / n, bd, bt);
    int count = 0, hi = 0, lo = 100;
    int64_t sum = 0;
    for (; g < rec.ref->frames.size() && !rec.ref->frames[g].laterThan(bd, bt); ++g) {
      const int m = rec.ref->frames[g].motion;
      if (m > 100) continue;
      ++count;
      sum += m;
      hi = std::max(hi, m);
      lo = std::min(lo, m);
    }
    SCOPED_TRACE(i);
    if (count == 0) {
      EXPECT_EQ(std::vector<int>({mx[i], mn[i], mid[i]}), std::vector<int>({0, 0, 0}));
    } else {
      EXPECT_EQ(mx[i], hi);
      EXPECT_EQ(mn[i], lo);
      EXPECT_EQ(mid[i], static_cast<int>(std::nearbyint(static_cast<double>(sum) / count)));
    }
  }
  EXPECT_EQ(control.busyKind(), 0);
}

// Slot values of both graphs by a walk over the recorded frames, segment by
// segment, from the slot rules: a slot that uses up a block (or steps to the
// next one) counts as recorded; slots before a block's first frame do not.
struct GraphSlots {
  std::vector<std::array<int, 3>> motion, data;
};

GraphSlots referenceGraphs(const Reference& ref, int32_t sd, int32_t st, int32_t ed, int32_t et, int n) {
  const auto& frames = ref.frames;
  const int segments = static_cast<int>(ref.segments.size());
  // Frames of segment k are frames[begin[k] .. begin[k + 1] - 1].
  std::vector<int> begin(static_cast<size_t>(segments) + 1, static_cast<int>(frames.size()));
  for (int i = static_cast<int>(frames.size()) - 1; i >= 0; --i) begin[static_cast<size_t>(frames[i].segment)] = i;
  const auto firstOf = [&](int k) -> const RefFrame& { return frames[static_cast<size_t>(begin[k])]; };
  const auto lastOf = [&](int k) -> const RefFrame& { return frames[static_cast<size_t>(begin[k + 1] - 1)]; };
  const auto laterPair = [](int32_t d1, int32_t t1, int32_t d2, int32_t t2) {
    return d1 > d2 || (d1 == d2 && t1 > t2);
  };
  // The first segment whose last frame is not earlier than a moment; -1 none.
  const auto nextSegment = [&](int32_t d, int32_t t) {
    for (int k = 0; k < segments; ++k) {
      if (!laterPair(d, t, lastOf(k).date, lastOf(k).time)) return k;
    }
    return -1;
  };
  int seg = -1;
  int g = -1;
  const int located = ref.atOrBefore(sd, st);
  if (located >= 0) {
    seg = frames[static_cast<size_t>(located)].segment;
    g = located;
  } else if ((seg = nextSegment(sd, st)) >= 0) {
    g = begin[static_cast<size_t>(seg)];
  }
  const double s = YMDAndHMSToDate(sd, st);
  const double e = YMDAndHMSToDate(ed, et);
  GraphSlots out;
  int prev = nextSegment(sd, st);
  for (int i = 1; i <= n; ++i) {
    int32_t pd = 0, pt = 0, bd = 0, bt = 0;
    DateTimeToYMDAndHMS(s + (e - s) * (i - 1) / n, pd, pt);
    DateTimeToYMDAndHMS(s + (e - s) * i / n, bd, bt);
    bool found = false;
    int count = 0, hi = 0, lo = 100;
    int64_t sum = 0;
    if (seg >= 0 && !laterPair(firstOf(seg).date, firstOf(seg).time, bd, bt)) {
      while (true) {
        if (g < begin[static_cast<size_t>(seg) + 1]) {
          found = true;
          const RefFrame& f = frames[static_cast<size_t>(g)];
          if (f.laterThan(bd, bt)) break;
          if (f.motion <= 100) {
            ++count;
            sum += f.motion;
            hi = std::max(hi, f.motion);
            lo = std::min(lo, f.motion);
          }
          ++g;
        } else if (!laterPair(pd, pt, lastOf(seg).date, lastOf(seg).time)) {
          found = true;
          break;
        } else if (++seg >= segments) {
          seg = -1;
          break;
        } else {
          g = begin[static_cast<size_t>(seg)];
        }
      }
    }
    if (!found) {
      out.motion.push_back({255, 255, 255});
    } else if (count == 0) {
      out.motion.push_back({0, 0, 0});
    } else {
      const int mean = static_cast<int>(std::nearbyint(static_cast<double>(sum) / count));
      out.motion.push_back({hi, lo, mean});
    }
    const int blk = nextSegment(bd, bt);
    const bool empty = prev == -1 || (prev == blk && laterPair(firstOf(blk).date, firstOf(blk).time, bd, bt));
    out.data.push_back(empty ? std::array<int, 3>{255, 255, 255} : std::array<int, 3>{0, 0, 0});
    prev = blk;
  }
  return out;
}

// Whole days of the fixture: two blocks with a gap, a second recording, the
// time between recordings, midnight and the time after all of them.
TEST_F(GraphTest, GraphsOverGapsFilesAndMidnightEqualBruteForce) {
  struct Range {
    int32_t sd, st, ed, et;
    int16_t n;
  };
  const std::vector<Range> ranges = {
      {kDate, 95000000, kNextDate, 1000000, 97},  {kDate, 100300000, kDate, 102100000, 41},
      {kDate, 235800000, kNextDate, 200000, 13},  {kDate, 0, kNextDate, 235959999, 400},
      {kDate, 100459000, kDate, 101600000, 1000},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(std::to_string(r.st) + " n=" + std::to_string(r.n));
    const GraphSlots want = referenceGraphs(*rec.ref, r.sd, r.st, r.ed, r.et, r.n);
    if (r.n == 97) {  // the whole-fixture range meets every kind of slot
      const auto has = [&](std::array<int, 3> v) { return std::count(want.motion.begin(), want.motion.end(), v) > 0; };
      EXPECT_TRUE(has({255, 255, 255}));
      EXPECT_TRUE(has({0, 0, 0}));
      EXPECT_GT(
          std::count_if(want.motion.begin(), want.motion.end(), [](const auto& v) { return v[0] > 0 && v[0] < 255; }),
          3);
    }
    std::vector<uint8_t> mx, mn, mid;
    ASSERT_EQ(control.BuildMotionGraphData(r.sd, r.st, r.ed, r.et, r.n, mx, mn, mid), 0);
    for (int i = 1; i <= r.n; ++i) {
      const std::array<int, 3> got{mx[i], mn[i], mid[i]};
      ASSERT_EQ(got, want.motion[static_cast<size_t>(i - 1)]) << "motion slot " << i;
    }
    ASSERT_EQ(control.BuildDataGraphData(r.sd, r.st, r.ed, r.et, r.n, mx, mn, mid), 0);
    for (int i = 1; i <= r.n; ++i) {
      const std::array<int, 3> got{mx[i], mn[i], mid[i]};
      ASSERT_EQ(got, want.data[static_cast<size_t>(i - 1)]) << "data slot " << i;
    }
  }
}

TEST_F(GraphTest, DataGraphMarksGapsAndTheTimeAfterAllRecordings) {
  // 10:00 to 10:20 in 20 slots: block 1 runs 10:00-10:05, block 2 10:15-10:20.
  std::vector<uint8_t> mx, mn, mid;
  ASSERT_EQ(control.BuildDataGraphData(kDate, 100000000, kDate, 102000000, 20, mx, mn, mid), 0);
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE(i);
    // Slot i covers minute i-1 .. i after 10:00.
    const bool recorded = i <= 5 || i >= 15;  // block 2's first frame is boundary 15 itself
    EXPECT_EQ(mx[i], recorded ? 0 : 255);
    EXPECT_EQ(mn[i], mx[i]);
    EXPECT_EQ(mid[i], mx[i]);
  }
  ASSERT_EQ(control.BuildDataGraphData(kNextDate, 100000, kNextDate, 200000, 4, mx, mn, mid), 0);
  EXPECT_EQ(mx, std::vector<uint8_t>({0, 255, 255, 255, 255}));
  // The motion graph counts the frame at or before the start into the first slot.
  ASSERT_EQ(control.BuildMotionGraphData(kNextDate, 100000, kNextDate, 200000, 4, mx, mn, mid), 0);
  const RefFrame& last = rec.ref->frames.back();
  EXPECT_EQ(mx, std::vector<uint8_t>({0, static_cast<uint8_t>(last.motion), 255, 255, 255}));
}

TEST_F(GraphTest, RefusedArgumentsLeaveTheArrays) {
  std::vector<uint8_t> mx = {7}, mn = {7}, mid = {7};
  EXPECT_EQ(control.BuildDataGraphData(kDate, 100000000, kDate, 100000000, 5, mx, mn, mid), -1);
  EXPECT_EQ(control.BuildMotionGraphData(kDate, 100000000, kDate, 110000000, 0, mx, mn, mid), -1);
  EXPECT_EQ(mx, std::vector<uint8_t>{7});
}

// --- the motion search over 1080-row pictures ---

std::string encodeGray(int width, int height, const std::function<uint8_t(int, int)>& pixel) {
  testjpeg::Gray picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture.pixels[static_cast<size_t>(y) * width + x] = pixel(x, y);
  return testjpeg::encode(picture, {.quality = 90});
}

// A dark 1920 x 1080 picture with a bright square of side 160 at (x, y).
std::string frameWithSquare(int sx, int sy) {
  return encodeGray(1920, 1080, [&](int x, int y) {
    return static_cast<uint8_t>(x >= sx && x < sx + 160 && y >= sy && y < sy + 160 ? 230 : 20);
  });
}

TEST(MotionSearchTest, DecodesPicturesThatAreNotWholeMcus) {
  const std::string jpeg = frameWithSquare(320, 480);
  std::vector<uint8_t> pixels;
  int32_t dims[2] = {0, 0};
  ASSERT_EQ(DecodeJpegToGray(jpeg, pixels, 8, dims), 0);
  EXPECT_EQ(dims[0], 135);
  EXPECT_EQ(dims[1], 240);
  ASSERT_EQ(pixels.size(), 135u * 240u);
  // Block means: inside the square bright, outside dark (rows top first).
  EXPECT_GE(pixels[static_cast<size_t>(65 * 240 + 45)], 200);
  EXPECT_LE(pixels[static_cast<size_t>(10 * 240 + 10)], 40);
  EXPECT_LE(pixels[static_cast<size_t>(134 * 240 + 239)], 40);
  int32_t pw = 0, ph = 0;
  ASSERT_TRUE(JpegPaddedPlane(jpeg, pw, ph));
  EXPECT_EQ(pw, 1920);
  EXPECT_EQ(ph, 1088);  // 4:2:0 rounds up to whole 16-row MCUs
  EXPECT_EQ(DecodeJpegToGray("not a jpeg", pixels, 8, dims) != 0, true);
  EXPECT_EQ(DecodeJpegToGray(jpeg, pixels, 0, dims), -10);
  // Cut or damaged streams answer an error or a picture, never more.
  for (size_t cut = 0; cut < jpeg.size(); cut += 997) {
    std::string damaged = jpeg.substr(0, cut);
    if (cut > 700) damaged[cut / 2] = static_cast<char>(0xFF);
    if (DecodeJpegToGray(damaged, pixels, 8, dims) == 0) {
      EXPECT_EQ(pixels.size(), static_cast<size_t>(dims[0] * dims[1]));
    }
  }
}

// The gray plane at one eighth against libjpeg: each pixel is the coded DC
// of its 8 x 8 block, which the block's mean in a full decode gives back, for
// sides that are and are not whole MCUs and whole blocks.
TEST(MotionSearchTest, EighthScalePlaneIsTheCodedDcOfEachBlock) {
  for (const auto& side : std::vector<std::pair<int, int>>{{1920, 1080}, {1916, 1076}, {200, 120}}) {
    const int width = side.first;  // plain names: the lambda below captures them
    const int height = side.second;
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::string jpeg = encodeGray(width, height, [&](int x, int y) {
      return static_cast<uint8_t>((x * 255 / width + (y / 8) * 37) % 256 / 2 + ((x / 8 + y / 8) % 2) * 100);
    });
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    const int q = d.quant_tbl_ptrs[d.comp_info[0].quant_tbl_no]->quantval[0];
    d.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    std::vector<unsigned char> full(static_cast<size_t>(width) * height);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = full.data() + static_cast<size_t>(d.output_scanline) * width;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);

    std::vector<uint8_t> pixels;
    int32_t dims[2] = {0, 0};
    ASSERT_EQ(DecodeJpegToGray(jpeg, pixels, 8, dims), 0);
    ASSERT_EQ(dims[0], height / 8);
    ASSERT_EQ(dims[1], width / 8);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(dims[0]) * dims[1]);
    int worst = 0;
    for (int by = 0; by < dims[0]; ++by) {
      for (int bx = 0; bx < dims[1]; ++bx) {
        int sum = 0;
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 8; ++x) sum += full[static_cast<size_t>(by * 8 + y) * width + bx * 8 + x];
        }
        // The block's coded DC, level-shifted and clamped: not dequantised.
        const double dc = (sum / 64.0 - 128) * 8 / q + 128;
        const int want = static_cast<int>(std::clamp(std::lround(dc), 0L, 255L));
        worst = std::max(worst, std::abs(pixels[static_cast<size_t>(by) * dims[1] + bx] - want));
      }
    }
    EXPECT_LE(worst, 4);  // a mean off by one sample is 8 / q coded steps
  }
}

// A recording of JPEG frames of a dark 1080p picture with a bright square
// at the given x (y 480), a second apart from 08:00:00; x < 0 is a text.
std::shared_ptr<VarnelDB> squareRecording(const TempFolder& folder, const std::vector<int>& xs) {
  RecordingBuilder b(folder.path());
  b.newFile(kDay, 8 * 3600);
  for (size_t i = 0; i < xs.size(); ++i) {
    const double t = 8 * 3600 + static_cast<double>(i);
    if (xs[i] < 0) {
      b.add(2, "between", kDay, t);
    } else {
      b.add(1, frameWithSquare(xs[i], 480), kDay, t);
    }
  }
  b.finish();
  auto db = std::make_shared<VarnelDB>();
  db->Open(3, folder.path(), 0, -1);
  return db;
}

struct MotionCase {
  const char* what;
  uint8_t type, left, top, width, height, noise, trigger;
  int32_t hitTime;  // -1: none
};

void expectMotionHits(const std::shared_ptr<VarnelDB>& db, const std::vector<MotionCase>& cases) {
  Rewindle control;
  EventLog log;
  log.attach(control);
  control.InitEngine(1, "m");
  control.Connect(db);
  for (const MotionCase& c : cases) {
    SCOPED_TRACE(c.what);
    control.SearchMotion(kDate, 80000000, kDate, 90000000, c.type, 8, c.left, c.top, c.width, c.height, c.noise,
                         c.trigger);
    control.BigFunctionTimer_Timer();
    ASSERT_FALSE(log.completes.empty());
    const auto& done = log.completes.back();
    EXPECT_EQ(std::make_tuple(done.type, done.code, done.time, done.doLoad), std::make_tuple(2, 0, c.hitTime, false));
  }
}

TEST(MotionSearchTest, FindsTheFirstFrameThatMoves) {
  TempFolder folder;
  // Still, still, a text, still, moved (square 320 px right), moved again.
  const auto db = squareRecording(folder, {320, 320, -1, 320, 640, 960});
  // The moved square changes 2 x 400 of 32400 blocks (2.5 %).
  expectMotionHits(
      db, {
              {"whole picture", 0, 0, 0, 100, 100, 10, 2, 80004000},
              {"nothing moves that much", 0, 0, 0, 100, 100, 10, 3, -1},
              {"lower right quarter: only when the square reaches x 960", 0, 50, 50, 100, 100, 10, 1, 80005000},
              {"left half", 0, 0, 0, 50, 100, 10, 5, 80004000},
              {"trigger 0: the second decoded frame", 0, 0, 0, 100, 100, 10, 0, 80001000},
              {"an area whose left is 100 is all change", 1, 100, 0, 10, 10, 10, 100, 80001000},
              // Noise past 100 % is held at the top of the value range: no change counts.
              {"noise 200", 0, 0, 0, 100, 100, 200, 1, -1},
              {"noise 200, trigger 0", 0, 0, 0, 100, 100, 200, 0, 80001000},
          });
}

// Three recordings ten minutes apart; the middle one, where the square
// jumps, is forgotten by the index or its files vanish. The search passes
// over its time: C's first frame matches A's picture, its second moves.
TEST(MotionSearchTest, PassesOverARecordingThatIsGone) {
  for (const bool forget : {true, false}) {
    SCOPED_TRACE(forget ? "forgotten" : "files vanished");
    TempFolder folder;
    RecordingBuilder b(folder.path());
    const std::vector<std::vector<int>> xs = {{320, 320}, {960, 960}, {320, 640}};
    for (size_t k = 0; k < xs.size(); ++k) {
      const double start = 8 * 3600 + 600 * static_cast<double>(k);
      b.newFile(kDay, start - 5);
      for (size_t i = 0; i < xs[k].size(); ++i)
        b.add(1, frameWithSquare(xs[k][i], 480), kDay, start + static_cast<double>(i));
    }
    b.finish();
    auto db = std::make_shared<VarnelDB>();
    ASSERT_EQ(db->Open(3, folder.path(), 0, -1), 3);
    const std::string middle = db->GetFileName(2);
    if (forget) {
      ASSERT_TRUE(db->RemoveFileIndex(2));
    }
    for (const char* ext : {".bin", ".idx", ".id2"}) std::filesystem::remove(middle + ext);
    Rewindle control;
    EventLog log;
    log.attach(control);
    control.InitEngine(1, "m");
    control.Connect(db);
    control.SearchMotion(kDate, 80000000, kDate, 90000000, 0, 8, 0, 0, 100, 100, 10, 2);
    control.BigFunctionTimer_Timer();
    ASSERT_EQ(log.completes.size(), 1u);
    const auto& done = log.completes.back();
    EXPECT_EQ(std::make_tuple(done.code, done.date, done.time), std::make_tuple(0, kDate, 82001000));
    for (const auto& [level, text] : log.debug) EXPECT_LT(level, 10) << text;
  }
}

// The square creeps one 8-pixel block a frame: each frame differs from the
// one before by 40 blocks (0.12 %, level 0), from the first by 40 more blocks
// a frame, level 1 at the fifth step.
TEST(MotionSearchTest, DriftIsFoundAgainstTheFirstImageOnly) {
  TempFolder folder;
  std::vector<int> xs;
  for (int k = 0; k <= 8; ++k) xs.push_back(320 + 8 * k);
  const auto db = squareRecording(folder, xs);
  expectMotionHits(db, {
                           {"each image against the one before", 0, 0, 0, 100, 100, 10, 1, -1},
                           {"every image against the first", 1, 0, 0, 100, 100, 10, 1, 80005000},
                       });
}

// A bright area brightens (gray 200 to 230 over 5 % of the picture) in
// the fourth of five frames. The search compares true block brightness, so
// it finds that frame at every JPEG quality, as the live motion detector
// does with the same noise and trigger.
TEST(MotionSearchTest, BrightAreaChangeIsFoundAtEveryQualityAsByTheLiveDetector) {
  const auto picture = [](bool changed) {
    testjpeg::Gray g;
    g.width = 640;
    g.height = 480;
    g.pixels.resize(640u * 480u);
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        const bool area = changed && x >= 160 && x < 320 && y >= 160 && y < 256;  // 5 %
        g.pixels[static_cast<size_t>(y) * 640 + x] = static_cast<uint8_t>(area ? 230 : 200 + (x / 8 + y / 8) % 3);
      }
    }
    return g;
  };
  const std::vector<bool> changedAt = {false, false, false, true, true};
  const uint8_t noise = 5;
  const uint8_t trigger = 3;
  for (const int quality : {50, 60, 75, 85, 90, 95, 100}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    std::vector<std::string> frames;
    for (const bool changed : changedAt) frames.push_back(testjpeg::encode(picture(changed), {quality, true, 0}));

    TempFolder folder;
    RecordingBuilder b(folder.path());
    b.newFile(kDay, 8 * 3600);
    for (size_t i = 0; i < frames.size(); ++i) b.add(1, frames[i], kDay, 8 * 3600 + static_cast<double>(i));
    b.finish();
    auto db = std::make_shared<VarnelDB>();
    db->Open(3, folder.path(), 0, -1);
    expectMotionHits(db, {{"whole picture", 0, 0, 0, 100, 100, noise, trigger, 80003000}});

    // The live detector: the first image is its reference (level 101).
    auto mgr = std::make_shared<MDImageDecoderMgr>();
    VFFMotionDetector detector;
    ASSERT_TRUE(detector.init(mgr));
    VarnelFrameFilterSettings settings;
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"Compression", "8"},
                                                          {"FullArea", "1"},
                                                          {"Noise", std::to_string(noise)},
                                                          {"Trigger", std::to_string(trigger)}}) {
      settings.setSettingValue(name, value);
    }
    ASSERT_TRUE(detector.loadSettings(settings));
    int firstMotion = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
      auto frame = std::make_shared<VarnelFrame>();
      frame->setData(FrameDataType::kJpegImage, frames[i]);
      detector.processNewFrame(frame);
      if (i > 0 && firstMotion < 0 && frame->hasMotionFlag(VarnelFrame::kMotionFound))
        firstMotion = static_cast<int>(i);
    }
    EXPECT_EQ(firstMotion, 3);
  }
}

}  // namespace
}  // namespace varnel
