// Gray decoding at reduced scales, compared with libjpeg-turbo's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "components/bvgraphics/JpegDecoder.h"
#include "components/bvgraphics/JpegGeometry.h"
#include "components/bvgraphics/tests/TestJpeg.h"

namespace varnel {
namespace {

using testjpeg::Gray;

// Passes the string's own buffer and length, so the string must stay alive during the decode. The
// const_cast adapts the type; decode reads through a const pointer.
MemoryChunkPtr view(const std::string& bytes) {
  return MemoryChunkPtr(const_cast<char*>(bytes.data()), static_cast<int32_t>(bytes.size()));
}

// Largest difference between our image and the reference.
int maxDifference(const BvImage& image, const Gray& ref) {
  // Walks the reference's size, so the image must be at least as large in both directions.
  int worst = 0;
  for (int y = 0; y < ref.height; ++y) {
    for (int x = 0; x < ref.width; ++x) worst = std::max(worst, std::abs(image.pixel(x, y) - ref.at(x, y)));
  }
  return worst;
}

TEST(JpegDecoder, CompressionSelectsTheScale) {
  // Covers both sides of the steps between scales, with 0 and 255 as the ends of the byte range.
  const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {7, 4}, {8, 8}, {9, 8}, {255, 8}};
  for (const auto& [compression, scale] : cases) {
    EXPECT_EQ(JpegDecoder::scaleFor(static_cast<uint8_t>(compression)), scale) << compression;
  }
}

// One picture to encode and compare at all four scales.
struct ScaleCase {
  int width;
  int height;
  bool subsample420;
  int quality;
};

class JpegDecoderScales : public ::testing::TestWithParam<ScaleCase> {};

// Full size and 1/8 match libjpeg-turbo exactly (the same integer inverse
// transform; at 1/8 the DC term as its 1x1 transform gives it, at every
// quality); 1/2 and 1/4 are box means of the full image, within a few
// levels of libjpeg-turbo's scaled transforms.
TEST_P(JpegDecoderScales, MatchesLibjpegTurbo) {
  const ScaleCase c = GetParam();
  // The square's place and side follow the picture size, with at least 4 pixels a side: 17 x 9
  // gets a square of 4 at (5, 2).
  const Gray picture = testjpeg::scene(c.width, c.height, c.width / 3, c.height / 4, std::max(4, c.width / 5));
  const std::string jpeg = testjpeg::encode(picture, {c.quality, c.subsample420, 0});
  // One decoder serves all scales, so its buffers are reused at changing sizes: by the third pass
  // the image of the first is free again and is reshaped from full size to a quarter.
  JpegDecoder decoder;
  for (int scale : {1, 2, 4, 8}) {
    // A starting value that is not 0 shows that decode itself reports the success.
    int32_t error = -99;
    const auto compression = static_cast<uint8_t>(scale);
    decoder.decode(view(jpeg), compression, error);
    ASSERT_EQ(error, 0) << scale;
    const auto& image = decoder.getImage();
    ASSERT_NE(image, nullptr);
    const Gray ref = testjpeg::decodeReference(jpeg, scale);
    // Sizes are asserted before the pixels are compared, since maxDifference relies on them.
    ASSERT_EQ(image->getWidth(), ref.width) << scale;
    ASSERT_EQ(image->getHeight(), ref.height) << scale;
    const bool exact = scale == 1 || scale == 8;
    EXPECT_LE(maxDifference(*image, ref), exact ? 0 : 4) << "scale 1/" << scale << " quality " << c.quality;
  }
}

// The sizes reach different paths in decode. 640 x 480 fills the image directly at full size and
// 1/8; 100 x 50 pads to 112 x 64 and needs the scratch plane. 333 x 211 pads to a width of 336, so
// it needs the scratch plane at full size, but at 1/8 both widths are 42 and it goes direct.
INSTANTIATE_TEST_SUITE_P(Sizes, JpegDecoderScales,
                         ::testing::Values(ScaleCase{640, 480, true, 75}, ScaleCase{100, 50, true, 75},
                                           ScaleCase{17, 9, false, 75}, ScaleCase{333, 211, true, 50},
                                           ScaleCase{160, 120, true, 95}, ScaleCase{160, 120, true, 90},
                                           ScaleCase{64, 48, false, 100}, ScaleCase{160, 120, true, 100}));

TEST(JpegDecoder, RestartIntervalsDecodeAlike) {
  const Gray picture = testjpeg::scene(200, 120, 50, 40, 30);
  const std::string plain = testjpeg::encode(picture, {75, true, 0});
  const std::string restarts = testjpeg::encode(picture, {75, true, 3});
  // Makes sure that the interval of 3 MCUs really changed the stream; otherwise the test would
  // compare a file with itself.
  ASSERT_NE(plain, restarts);
  // 1 runs the full decode and 8 the DC decode, so restart handling is exercised in both.
  for (uint8_t compression : {1, 8}) {
    JpegDecoder a;
    JpegDecoder b;
    int32_t ea = -1;
    int32_t eb = -1;
    a.decode(view(plain), compression, ea);
    b.decode(view(restarts), compression, eb);
    ASSERT_EQ(ea, 0);
    ASSERT_EQ(eb, 0);
    EXPECT_EQ(a.getImage()->getPixels().size(), b.getImage()->getPixels().size());
    EXPECT_EQ(maxDifference(*a.getImage(), testjpeg::decodeReference(restarts, compression)), 0);
  }
}

TEST(JpegDecoder, EveryDecodeGivesAnImageOfItsOwn) {
  // Pixel (4, 4) lies in the bright square (240) of the first picture and in the background (60 +
  // 5 + 2 + 20 = 87) of the second, far enough apart to survive compression.
  const std::string first = testjpeg::encode(testjpeg::scene(64, 64, 0, 0, 16));
  const std::string second = testjpeg::encode(testjpeg::scene(64, 64, 40, 40, 16));
  JpegDecoder decoder;
  int32_t error = 0;
  decoder.decode(view(first), 1, error);
  ASSERT_EQ(error, 0);
  // Holding this pointer raises the use count to 2 when the image becomes the spare, which stops
  // takeImage from reusing it.
  const auto kept = decoder.getImage();
  const uint8_t corner = kept->pixel(4, 4);
  decoder.decode(view(second), 1, error);
  ASSERT_EQ(error, 0);
  EXPECT_NE(decoder.getImage(), kept);
  EXPECT_EQ(kept->pixel(4, 4), corner);
  EXPECT_NE(decoder.getImage()->pixel(4, 4), corner);
  // An image somebody still holds is never reused for a later frame...
  for (int i = 0; i < 3; ++i) {
    decoder.decode(view(i % 2 ? first : second), 1, error);
    ASSERT_EQ(error, 0);
    EXPECT_NE(decoder.getImage(), kept);
  }
  EXPECT_EQ(kept->pixel(4, 4), corner);
  // ...while one nobody holds lends its storage to the frame after next.
  const BvImage* before = decoder.getImage().get();
  // before is a raw pointer and does not count as a holder. This decode turns that image into the
  // spare, and the next one takes it up again.
  decoder.decode(view(first), 1, error);
  decoder.decode(view(second), 1, error);
  EXPECT_EQ(decoder.getImage().get(), before);
}

// Damaged or empty input gives a code, and the image of the last good decode
// stays in place rather than being half overwritten.
TEST(JpegDecoder, DamagedInputGivesACode) {
  const std::string good = testjpeg::encode(testjpeg::scene(96, 64, 10, 10, 20));
  const std::size_t sos = good.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  std::string zeroWidth = good;
  const std::size_t sof = good.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // The width sits 7 bytes after the start of the frame marker: two for the marker, two for the
  // length, one for the precision and two for the height.
  zeroWidth[sof + 7] = 0;
  zeroWidth[sof + 8] = 0;

  struct Case {
    const char* what;
    std::string data;
    uint8_t compression;
    int32_t code;  // 0: any non-zero code
  };
  // Strings with zero bytes are given an explicit length, since a plain literal would end at the
  // first zero. The scan header of three components takes 14 bytes, so a cut at sos + 40 leaves 26
  // bytes of scan data.
  const Case cases[] = {
      {"empty", "", 8, JpegDecoder::kErrorEmptyImage},
      {"not a JPEG", "hello world", 8, -1},
      {"only SOI", "\xFF\xD8", 8, 0},
      {"arithmetic coding", std::string("\xFF\xD8\xFF\xCC\x00\x04\x00\x00", 8), 8, 204},
      {"EOI before the scan", std::string("\xFF\xD8\xFF\xD9", 4), 8, 217},
      {"cut inside the headers", good.substr(0, sos - 20), 8, 0},
      {"cut inside the scan at 1/8", good.substr(0, sos + 40), 8, 223},
      {"cut inside the scan at full size", good.substr(0, sos + 40), 1, 223},
      {"cut inside the scan at 1/2", good.substr(0, sos + 40), 2, 223},
      {"cut inside the scan at 1/4", good.substr(0, sos + 40), 4, 223},
      {"last scan bytes missing at full size", good.substr(0, good.size() - 12), 1, 223},
      {"zero width", zeroWidth, 8, 0},
      {"zero width at full size", zeroWidth, 1, 0},
  };
  JpegDecoder decoder;
  int32_t error = 0;
  // A good decode comes first, so there is an image that the failures below could disturb.
  decoder.decode(view(good), 8, error);
  ASSERT_EQ(error, 0);
  const auto last = decoder.getImage();
  for (const auto& c : cases) {
    // Reset to 0, so a failure that leaves error unwritten is noticed.
    error = 0;
    decoder.decode(view(c.data), c.compression, error);
    if (c.code != 0) {
      EXPECT_EQ(error, c.code) << c.what;
    } else {
      EXPECT_NE(error, 0) << c.what;
    }
    // Compares pointers: after a failure getImage must return the same object, not merely an equal
    // picture.
    EXPECT_EQ(decoder.getImage(), last) << c.what;
  }
}

TEST(JpegGeometry, PlaneOfTheFirstScanComponent) {
  struct Case {
    int w, h;
    bool subsample420;
    int planeW, planeH;
  };
  // With 4:2:0 both sides round up to multiples of 16, so 1080 becomes 68 * 16 = 1088. Without
  // subsampling they round to multiples of 8, so 100 x 50 becomes 104 x 56.
  const Case cases[] = {
      {640, 480, true, 640, 480}, {100, 50, true, 112, 64}, {100, 50, false, 104, 56}, {1920, 1080, true, 1920, 1088}};
  for (const auto& c : cases) {
    JpegGeometry g;
    const std::string jpeg = testjpeg::encode(testjpeg::scene(c.w, c.h, -1, 0, 0), {50, c.subsample420, 0});
    ASSERT_TRUE(JpegGeometry::read(jpeg, g));
    const std::size_t sos = jpeg.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    const std::size_t sosLength =
        static_cast<unsigned char>(jpeg[sos + 2]) * 256u + static_cast<unsigned char>(jpeg[sos + 3]);
    // The length field leaves out the two marker bytes, hence the extra 2.
    EXPECT_EQ(g.scanDataOffset, sos + 2 + sosLength);
    EXPECT_EQ(g.width, c.w);
    EXPECT_EQ(g.height, c.h);
    EXPECT_EQ(g.planeWidth, c.planeW);
    EXPECT_EQ(g.planeHeight, c.planeH);
  }
  JpegGeometry g;
  EXPECT_FALSE(JpegGeometry::read("", g));
  // The segment claims 8 bytes but ends after its length field; the next case claims 65535.
  EXPECT_FALSE(JpegGeometry::read(std::string("\xFF\xD8\xFF\xDA\x00\x08", 6), g));
  EXPECT_FALSE(JpegGeometry::read(std::string("\xFF\xD8\xFF\xDB\xFF\xFF", 6), g));
}

}  // namespace
}  // namespace varnel
