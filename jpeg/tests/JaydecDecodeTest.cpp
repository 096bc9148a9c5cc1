// Decoded pixels against libjpeg-turbo (accurate integer IDCT) and against the
// DC coefficients it reads, through the library's exports.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "jpeg/tests/JpegFixtures.h"

namespace varnel::jaydec::test {
namespace {

// Encodes small JPEGs, decodes them through the loaded library and compares the bytes with planes,
// DC values or RGB from the reference helpers. A decode takes initLib once, then readHeader before
// each fill call, because a fill uses up the header. Gray output covers the luma plane padded to
// whole MCUs, while colour output has the image's own size, so the two need different buffer
// sizes. At scale 8 a block shrinks to one sample, its DC as coded, without dequantisation. Later
// tests cover the shared gray buffer, missing tables, cut data and progressive files.
struct Geometry {
  int planeWidth;
  int planeHeight;
};

// Rounds the image up to whole MCUs, whose size follows the largest sampling factors of the three
// components. A 100 x 50 image with 2x2 luma has 16 x 16 MCUs, 7 across and 4 down, so its luma
// plane is 112 x 64.
Geometry lumaPlane(const EncodeOptions& o) {
  const int hmax = std::max({o.sampling[0][0], o.sampling[1][0], o.sampling[2][0]});
  const int vmax = std::max({o.sampling[0][1], o.sampling[1][1], o.sampling[2][1]});
  const int mcusPerRow = (o.width + 8 * hmax - 1) / (8 * hmax);
  const int mcuRows = (o.height + 8 * vmax - 1) / (8 * vmax);
  return {8 * o.sampling[0][0] * mcusPerRow, 8 * o.sampling[0][1] * mcuRows};
}

struct GrayCase {
  int width, height, quality;
  int yh, yv;  // luma sampling, chroma 1x1
  int restart;
  bool optimize;
};

EncodeOptions optionsFor(const GrayCase& c, unsigned seed) {
  EncodeOptions o;
  o.width = c.width;
  o.height = c.height;
  o.quality = c.quality;
  setSampling(o, c.yh, c.yv);
  o.restartInterval = c.restart;
  o.optimize = c.optimize;
  o.seed = seed;
  return o;
}

// Holds one loaded library for a test. planeW and planeH must describe the luma plane before
// decodeGray is called, since they set the size of its buffer; encodeCase sets them, and tests
// that encode directly set them by hand.
class JaydecDecode : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lib.initLib(), 0); }

  // Gray plane at scale 1 (or 8); asserts the answer.
  Bytes decodeGray(const Bytes& jpeg, int scale, int expectedAnswer = 0) {
    std::int32_t dims[2] = {0, 0};
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_EQ(lib.readHeader(jpeg.data(), static_cast<std::int32_t>(jpeg.size()), dims), 0);
    // The 0xAA filling marks bytes the decoder never wrote, which the test of cut data relies on.
    // At scale 8 a 112 x 64 plane needs 112 bytes.
    Bytes out(static_cast<std::size_t>(planeW * planeH / (scale * scale)), 0xAA);
    EXPECT_EQ(lib.fillDIBits(out.data(), static_cast<std::int32_t>(out.size()), scale, -1), expectedAnswer);
    return out;
  }

  // The case's JPEG; planeW and planeH become its luminance plane.
  Bytes encodeCase(const GrayCase& c, unsigned seed) {
    const EncodeOptions o = optionsFor(c, seed);
    const Geometry g = lumaPlane(o);
    planeW = g.planeWidth;
    planeH = g.planeHeight;
    return encodeJpeg(o);
  }

  JaydecLib lib;
  int planeW = 0;
  int planeH = 0;
};

std::string describe(const GrayCase& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " q" + std::to_string(c.quality) + " Y" +
         std::to_string(c.yh) + "x" + std::to_string(c.yv) + " rst" + std::to_string(c.restart) +
         (c.optimize ? " opt" : "");
}

// The sizes include ones that don't fill their last MCU, down to a single pixel, so the padding at
// the right and bottom edges is exercised along with sampling, restarts and optimised coding.
const std::vector<GrayCase>& grayCases() {
  static const std::vector<GrayCase> cases{
      {64, 48, 75, 2, 2, 0, false},  {16, 16, 75, 2, 2, 0, false},  {1, 1, 90, 2, 2, 0, false},
      {7, 13, 50, 2, 2, 0, false},   {100, 50, 30, 2, 2, 0, false}, {100, 50, 100, 2, 2, 0, false},
      {33, 17, 85, 1, 1, 0, false},  {65, 31, 95, 2, 1, 0, false},  {70, 22, 60, 4, 1, 0, false},
      {128, 96, 75, 2, 2, 4, false}, {99, 41, 80, 2, 1, 3, true},   {120, 64, 100, 1, 1, 7, true},
      {57, 57, 40, 4, 1, 1, false},  {200, 120, 92, 2, 2, 0, true}, {8, 200, 75, 2, 2, 2, false},
      {300, 9, 75, 4, 1, 5, true},
  };
  return cases;
}

TEST_F(JaydecDecode, GrayScale1EqualsLibjpegTurboAccurateIdct) {
  unsigned seed = 1;
  for (const GrayCase& c : grayCases()) {
    SCOPED_TRACE(describe(c));
    const Bytes jpeg = encodeCase(c, seed++);
    const Bytes ours = decodeGray(jpeg, 1);
    const Bytes ref = referenceGray(jpeg);
    int mismatches = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // The two buffers have different strides: ours is the padded plane, the reference is the
        // image. Samples in the padding are left out of the comparison.
        if (ours[static_cast<std::size_t>(y * planeW + x)] != ref[static_cast<std::size_t>(y * c.width + x)])
          ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(JaydecDecode, GrayScale8IsTheCodedDcOfEveryBlock) {
  unsigned seed = 100;
  for (const GrayCase& c : grayCases()) {
    SCOPED_TRACE(describe(c));
    const Bytes jpeg = encodeCase(c, seed++);
    const Bytes ours = decodeGray(jpeg, 8);
    const DcGrid grid = referenceDc(jpeg)[0];
    // The reference grid includes the padding blocks too. Checking both sides, and not just the
    // total, makes sure that index i means the same block in both arrays.
    ASSERT_EQ(grid.blocksWide, planeW / 8);
    ASSERT_EQ(grid.blocksHigh, planeH / 8);
    ASSERT_EQ(ours.size(), grid.dc.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      ASSERT_EQ(ours[i], signedByte(grid.dc[i])) << "block " << i;
    }
  }
}

TEST_F(JaydecDecode, SixteenBySixteenFourTwoZero) {
  EncodeOptions o;
  o.width = o.height = 16;
  const Bytes jpeg = encodeJpeg(o);
  // With 2x2 luma this image is exactly one MCU, so plane and image coincide and whole buffers can
  // be compared.
  planeW = planeH = 16;
  const Bytes full = decodeGray(jpeg, 1);
  EXPECT_EQ(full.size(), 256u);
  EXPECT_EQ(full, referenceGray(jpeg));  // top row first
  const Bytes small = decodeGray(jpeg, 8);
  ASSERT_EQ(small.size(), 4u);
  const DcGrid grid = referenceDc(jpeg)[0];
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(small[i], signedByte(grid.dc[i]));
}

TEST_F(JaydecDecode, FlatBlocksAtBothScales) {
  // A level of 148 lies 20 above the middle, which makes a DC of 160, coded as 160 / 16 = 10. Full
  // scale gives back 10 * 16 / 8 + 128 = 148, but scale 8 skips the quantiser and gives 10 + 128 =
  // 138.
  struct Flat {
    int level;
    int full;
    int eighth;
  };
  // Level 148 with every quantisation value 16: DC coded as 10.
  for (const Flat f : {Flat{128, 128, 128}, Flat{148, 148, 138}}) {
    SCOPED_TRACE(f.level);
    EncodeOptions o;
    o.width = o.height = 16;
    o.flatGray = f.level;
    o.flatQuant = 16;
    const Bytes jpeg = encodeJpeg(o);
    planeW = planeH = 16;
    const Bytes full = decodeGray(jpeg, 1);
    EXPECT_TRUE(std::all_of(full.begin(), full.end(), [&](std::uint8_t b) { return b == f.full; }));
    const Bytes eighth = decodeGray(jpeg, 8);
    EXPECT_TRUE(std::all_of(eighth.begin(), eighth.end(), [&](std::uint8_t b) { return b == f.eighth; }));
  }
}

TEST_F(JaydecDecode, RestartIntervalsDecodeAsWithout) {
  EncodeOptions o;
  o.width = 128;
  o.height = 64;
  const Geometry g = lumaPlane(o);
  planeW = g.planeWidth;
  planeH = g.planeHeight;
  const Bytes plain = decodeGray(encodeJpeg(o), 1);
  const Bytes plain8 = decodeGray(encodeJpeg(o), 8);
  o.restartInterval = 4;  // RST0..RST7 cycle several times over 32 MCUs
  const Bytes jpeg = encodeJpeg(o);
  int markers = 0;
  // Within the scan a data byte of 0xFF is followed by a stuffed 0, so these pairs there are real
  // markers. The 32 MCUs form eight intervals with a marker between neighbours, hence seven.
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) ++markers;
  EXPECT_EQ(markers, 7);
  EXPECT_EQ(decodeGray(jpeg, 1), plain);
  EXPECT_EQ(decodeGray(jpeg, 8), plain8);
}

// The colour bitmap from libjpeg-turbo's component planes and the conversion
// formulas: B = Y + 1.772 Cb, G = Y - 0.34414 Cb - 0.71414 Cr, R = Y + 1.402 Cr,
// each term truncated, each sum clamped; bottom row first.
Bytes expectedColour(const std::vector<Plane>& planes, int width, int height, int scale, std::size_t size) {
  const int hmax = std::max({planes[0].h, planes[1].h, planes[2].h});
  const int vmax = std::max({planes[0].v, planes[1].v, planes[2].v});
  // The cast truncates toward zero, so negative terms round up: 1.402 * -128 is -179.456 and
  // becomes -179. Rounding or flooring would differ by one from the decoder's tables.
  auto term = [](double k, int s) { return static_cast<int>(k * (s - 128)); };
  const int ow = width / scale, oh = height / scale;
  Bytes out(size, 0xAA);
  for (int y = 0; y < oh; ++y) {
    // Image row 0 lands at the end of the buffer and the last row at its start. Rows are packed at
    // three bytes a pixel, with no padding to a multiple of four.
    std::uint8_t* row = out.data() + size - static_cast<std::size_t>(3 * ow) * (y + 1);
    for (int x = 0; x < ow; ++x) {
      int s[3];
      for (int c = 0; c < 3; ++c) {
        const Plane& p = planes[static_cast<std::size_t>(c)];
        // Chroma is repeated, not interpolated: with 2x2 luma, pixels 4 and 5 of a row both read
        // chroma sample 2.
        s[c] = p.samples[static_cast<std::size_t>((y * p.v / vmax) * p.width + x * p.h / hmax)];
      }
      row[3 * x] = static_cast<std::uint8_t>(std::clamp(s[0] + term(1.772, s[1]), 0, 255));
      // The two terms are truncated separately before they are subtracted. For Y 100, Cb 255 and
      // Cr 0 this gives 100 - 43 + 91 = 148; truncating their sum could give another value.
      row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(s[0] - term(0.34414, s[1]) - term(0.71414, s[2]), 0, 255));
      row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(s[0] + term(1.402, s[2]), 0, 255));
    }
  }
  return out;
}

// Planes at one sample per block: the DC as coded.
std::vector<Plane> dcPlanes(const Bytes& jpeg) {
  std::vector<Plane> planes;
  std::vector<Plane> full = referencePlanes(jpeg);
  std::vector<DcGrid> grids = referenceDc(jpeg);
  for (std::size_t c = 0; c < 3; ++c) {
    Plane p;
    // The sampling factors still come from the full planes, because the ratio between components
    // is the same at one sample per block. That lets expectedColour serve both scales.
    p.h = full[c].h;
    p.v = full[c].v;
    p.width = grids[c].blocksWide;
    p.height = grids[c].blocksHigh;
    for (int dc : grids[c].dc) p.samples.push_back(signedByte(dc));
    planes.push_back(p);
  }
  return planes;
}

TEST_F(JaydecDecode, ColourFollowsTheConversionFormulas) {
  struct ColourCase {
    int width, height, yh, yv;
  };
  const std::vector<ColourCase> cases{{64, 48, 2, 2}, {48, 32, 1, 1}, {64, 24, 2, 1},
                                      {96, 16, 4, 1}, {37, 21, 2, 2}, {64, 64, 2, 2}};
  for (const ColourCase& c : cases) {
    for (int scale : {1, 8}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " Y" + std::to_string(c.yh) + "x" +
                   std::to_string(c.yv) + " scale " + std::to_string(scale));
      EncodeOptions o;
      o.width = c.width;
      o.height = c.height;
      setSampling(o, c.yh, c.yv);
      const Bytes jpeg = encodeJpeg(o);
      const std::int64_t bytes = std::int64_t{c.width} * c.height * 3;
      // A reduced size must come out whole. Of these cases this skips just 37 x 21 at scale 8,
      // where 2331 bytes don't divide by 64.
      if (bytes % (scale * scale) != 0) continue;
      std::int32_t dims[2];
      ASSERT_EQ(lib.readHeader(jpeg.data(), static_cast<std::int32_t>(jpeg.size()), dims), 0);
      const auto size = static_cast<std::size_t>(bytes / (scale * scale));
      Bytes ours(size, 0xAA);
      ASSERT_EQ(lib.fillDIBits(ours.data(), static_cast<std::int32_t>(size), scale, 0), 0);
      const Bytes expected =
          expectedColour(scale == 1 ? referencePlanes(jpeg) : dcPlanes(jpeg), c.width, c.height, scale, size);
      EXPECT_EQ(ours, expected);
    }
  }
}

TEST_F(JaydecDecode, ColourIsBgrBottomUpCloseToLibjpegTurbo) {
  for (int yh : {1, 2}) {
    EncodeOptions o;
    o.width = 48;
    o.height = 32;
    setSampling(o, yh, yh);
    const Bytes jpeg = encodeJpeg(o);
    std::int32_t dims[2];
    ASSERT_EQ(lib.readHeader(jpeg.data(), static_cast<std::int32_t>(jpeg.size()), dims), 0);
    Bytes ours(48 * 32 * 3);
    ASSERT_EQ(lib.fillDIBits(ours.data(), static_cast<std::int32_t>(ours.size()), 1, 0), 0);
    const Bytes rgb = referenceRgb(jpeg);
    int worst = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 48; ++x) {
        // Undoes both differences in layout: 31 - y turns the bottom-up rows round, and 2 - k
        // below pairs our B, G, R with the reference's R, G, B.
        const std::uint8_t* px = ours.data() + ((31 - y) * 48 + x) * 3;
        const std::uint8_t* ref = rgb.data() + (y * 48 + x) * 3;
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(px[k]) - int(ref[2 - k])));
      }
    }
    // Truncated terms against libjpeg-turbo's rounded fixed point.
    EXPECT_LE(worst, 2) << "sampling " << yh;
  }
}

TEST_F(JaydecDecode, GrayScaleBufferVariant) {
  EncodeOptions o;
  o.width = 64;
  o.height = 32;
  const Bytes jpeg = encodeJpeg(o);
  const Geometry g = lumaPlane(o);
  std::int32_t dims[2];
  // After a gray fillDIBits the flag stays on: the chroma blocks are decoded
  // but not written, so the buffer holds the luma plane alone.
  planeW = g.planeWidth;
  planeH = g.planeHeight;
  const Bytes gray = decodeGray(jpeg, 1);
  ASSERT_EQ(lib.readHeader(jpeg.data(), static_cast<std::int32_t>(jpeg.size()), dims), 0);
  Bytes buffer(gray.size());
  EXPECT_EQ(lib.fillGrayScaleBuffer(buffer.data(), static_cast<std::int32_t>(buffer.size()), 1), 0);
  EXPECT_EQ(buffer, gray);
  // At scale 8 every component writes its DC bytes into the one buffer: the
  // chroma planes (8 x 2 blocks at the start of their rows) overwrite luma.
  ASSERT_EQ(lib.readHeader(jpeg.data(), static_cast<std::int32_t>(jpeg.size()), dims), 0);
  Bytes small(gray.size() / 64);
  EXPECT_EQ(lib.fillGrayScaleBuffer(small.data(), static_cast<std::int32_t>(small.size()), 8), 0);
  const std::vector<DcGrid> grids = referenceDc(jpeg);
  // Components are laid over one another from index 0 in their own order. Luma has 32 blocks and
  // each chroma component 8, so entries 0 to 7 end as the third component's DC and the rest remain
  // luma.
  Bytes expected(small.size());
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t i = 0; i < grids[c].dc.size(); ++i) expected[i] = signedByte(grids[c].dc[i]);
  EXPECT_EQ(small, expected);
  // Wrong size or scale: -1.
  ASSERT_EQ(lib.readHeader(jpeg.data(), static_cast<std::int32_t>(jpeg.size()), dims), 0);
  EXPECT_EQ(lib.fillGrayScaleBuffer(small.data(), static_cast<std::int32_t>(small.size()), 1), -1);
  ASSERT_EQ(lib.readHeader(jpeg.data(), static_cast<std::int32_t>(jpeg.size()), dims), 0);
  EXPECT_EQ(lib.fillGrayScaleBuffer(buffer.data(), static_cast<std::int32_t>(buffer.size()), 2), -1);
  // Size and scale are right here. The call still fails because the refused scale just before has
  // used up the header.
  EXPECT_EQ(lib.fillGrayScaleBuffer(buffer.data(), static_cast<std::int32_t>(buffer.size()), 1), -1);
}

TEST(JaydecGrayScaleBuffer, EveryComponentWritesIntoTheOneBuffer) {
  // A fresh library: the gray-only flag is off, so every component is
  // transformed and placed in the buffer by its own plane geometry, MCU by
  // MCU in scan order (later writes win).
  JaydecLib lib;
  ASSERT_EQ(lib.initLib(), 0);
  EncodeOptions o;
  o.width = 64;
  o.height = 32;
  const Bytes jpeg = encodeJpeg(o);
  const std::vector<Plane> planes = referencePlanes(jpeg);
  Bytes expected(64 * 32, 0);
  // The order of these loops decides the result. Chroma rows are 32 bytes apart, so the first
  // MCU's second chroma row lands on bytes 32 to 39, which are luma row 0 of the third MCU and get
  // overwritten when that one is placed. Going component by component would leave chroma there.
  for (int mcuRow = 0; mcuRow < 2; ++mcuRow) {
    for (int mcuCol = 0; mcuCol < 4; ++mcuCol) {
      for (const Plane& p : planes) {
        for (int y = 0; y < 8 * p.v; ++y) {
          for (int x = 0; x < 8 * p.h; ++x) {
            const int py = mcuRow * 8 * p.v + y, px = mcuCol * 8 * p.h + x;
            expected[static_cast<std::size_t>(py * p.width + px)] =
                p.samples[static_cast<std::size_t>(py * p.width + px)];
          }
        }
      }
    }
  }
  std::int32_t dims[2];
  ASSERT_EQ(lib.readHeader(jpeg.data(), static_cast<std::int32_t>(jpeg.size()), dims), 0);
  // Luma covers the whole buffer, so no 0xAA should survive; the expected buffer starts from 0 to
  // tell a skipped byte apart.
  Bytes buffer(64 * 32, 0xAA);
  EXPECT_EQ(lib.fillGrayScaleBuffer(buffer.data(), 64 * 32, 1), 0);
  EXPECT_EQ(buffer, expected);
}

TEST_F(JaydecDecode, GrayScaleBufferRefusesAPlaneLargerThanTheBuffer) {
  // Chroma sampled finer than luma: the first component's plane is 16 x 8,
  // the second one's 32 x 16, four times the buffer that the first one's
  // size asks for. Writing it would run past the caller's buffer, so the
  // call is refused and the buffer left untouched; the gray fill of the same
  // image still decodes.
  EncodeOptions o;
  o.width = 32;
  o.height = 16;
  setSampling(o, 1, 1);
  o.sampling[1][0] = o.sampling[1][1] = 2;
  const Bytes jpeg = encodeJpeg(o);
  std::int32_t dims[2];
  for (int scale : {1, 8}) {
    SCOPED_TRACE(scale);
    ASSERT_EQ(lib.readHeader(jpeg.data(), static_cast<std::int32_t>(jpeg.size()), dims), 0);
    // Sized for the first component: 128 bytes at scale 1 and 2 at scale 8. The second component
    // would need 512 and 8.
    Bytes buffer(static_cast<std::size_t>(16 * 8 / (scale * scale)), 0xAA);
    EXPECT_EQ(lib.fillGrayScaleBuffer(buffer.data(), static_cast<std::int32_t>(buffer.size()), scale), -1);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xAA; }));
  }
  planeW = 16;
  planeH = 8;
  EXPECT_EQ(decodeGray(jpeg, 1), referencePlanes(jpeg)[0].samples);
}

TEST_F(JaydecDecode, ImageWithoutTablesUsesTheEarlierOnes) {
  EncodeOptions o;
  o.width = 32;
  o.height = 32;
  const Bytes jpeg = encodeJpeg(o);
  planeW = planeH = 32;
  // This decode must come first: it leaves the Huffman and quantisation tables in the library for
  // the stripped file to use.
  const Bytes normal = decodeGray(jpeg, 1);
  // Drop every DHT and DQT segment.
  Bytes stripped(jpeg.begin(), jpeg.begin() + 2);
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size()) {
    const std::uint8_t code = jpeg[pos + 1];
    // The length is big-endian and counts its own two bytes but not the marker's, so the next
    // segment starts at pos + 2 + len. A length of 0x0043 is 67, which makes 69 bytes in the file.
    const std::size_t len = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    if (code != 0xC4 && code != 0xDB)
      stripped.insert(stripped.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos),
                      jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 2 + len));
    pos += 2 + len;
    // Entropy-coded data follows the scan header without a length of its own, so the walk can't go
    // on and the remainder is copied whole.
    if (code == 0xDA) {
      stripped.insert(stripped.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos), jpeg.end());
      break;
    }
  }
  ASSERT_LT(stripped.size(), jpeg.size());
  EXPECT_EQ(decodeGray(stripped, 1), normal);
}

TEST_F(JaydecDecode, DataEndingInTheScan) {
  EncodeOptions o;
  o.width = 64;
  o.height = 64;
  const Bytes jpeg = encodeJpeg(o);
  const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 2 / 3));
  planeW = planeH = 64;
  const Bytes full = decodeGray(jpeg, 8);
  const Bytes partial = decodeGray(cut, 8, 223);
  // The blocks decoded before the data ran out are written.
  EXPECT_EQ(partial[0], full[0]);
  // Decoding stops at the MCU where the data ran out: later blocks untouched.
  EXPECT_EQ(partial.back(), 0xAA);
  // The same cut file answers 0 at scale 1, where running out of data isn't reported; the pixels
  // aren't compared.
  decodeGray(cut, 1, 0);
}

TEST_F(JaydecDecode, ProgressiveHeaderIsReadAndDecodesWithoutError) {
  EncodeOptions o;
  o.progressive = true;
  const Bytes jpeg = encodeJpeg(o);
  // These must agree with the luma plane of the default options, because a buffer of another size
  // is refused. The samples themselves aren't checked.
  planeW = 64;
  planeH = 48;
  decodeGray(jpeg, 1, 0);
}

}  // namespace
}  // namespace varnel::jaydec::test
