// Damaged and hostile streams: every answer is one of the library's codes,
// and the sanitizer build checks that nothing reads or writes out of bounds.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>

#include "jpeg/JaydecDecoder.h"
#include "jpeg/tests/JpegFixtures.h"

namespace varnel::jaydec::test {
namespace {

// A stream cut into its marker segments up to the scan, and the rest.
struct Segment {
  std::uint8_t code;
  Bytes payload;  // after the length field
};

struct Stream {
  std::vector<Segment> segments;  // SOI excluded, SOS last
  Bytes entropy;                  // everything after the SOS segment

  static Stream split(const Bytes& jpeg) {
    Stream s;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
      const std::uint8_t code = jpeg[pos + 1];
      const std::size_t len = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
      s.segments.push_back({code, Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                        jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 2 + len))});
      pos += 2 + len;
      if (code == 0xDA) break;
    }
    s.entropy.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(pos), jpeg.end());
    return s;
  }

  Segment& find(std::uint8_t code) {
    for (Segment& seg : segments)
      if (seg.code == code) return seg;
    throw std::runtime_error("no such segment");
  }

  Bytes join() const {
    Bytes out{0xFF, 0xD8};
    for (const Segment& seg : segments) {
      const std::size_t len = seg.payload.size() + 2;
      out.insert(out.end(),
                 {0xFF, seg.code, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len & 0xFF)});
      out.insert(out.end(), seg.payload.begin(), seg.payload.end());
    }
    out.insert(out.end(), entropy.begin(), entropy.end());
    return out;
  }

  std::size_t scanStart() const { return join().size() - entropy.size(); }
};

class Malformed : public ::testing::Test {
 protected:
  void SetUp() override {
    decoder = std::make_unique<JaydecDecoder>();
    decoder->initLib();
  }

  std::int32_t header(const Bytes& data) {
    std::int32_t dims[2];
    return decoder->readHeader(data.data(), static_cast<std::int32_t>(data.size()), dims);
  }

  // Runs every kind of fill on the image whose header has just been read
  // (the header is read again before each), when its planes are small;
  // answers the set of results.
  std::set<std::int32_t> decodeAllWays(const Bytes& data) {
    std::set<std::int32_t> results;
    const ScanHeader scan = decoder->scan();
    const std::int64_t plane = std::int64_t{scan.components[0].planeWidth} * scan.components[0].planeHeight;
    const std::int64_t colour = std::int64_t{scan.width} * scan.height * 3;
    if (plane > (1 << 20) || colour > (3 << 20)) return results;
    struct Mode {
      std::int64_t size;
      int scale;
      int gray;
      bool grayScaleBuffer;
    };
    const Mode modes[] = {{plane, 1, 1, false},       {plane / 64, 8, 1, false}, {colour, 1, 0, false},
                          {colour / 64, 8, 0, false}, {plane, 1, 0, true},       {plane / 64, 8, 0, true}};
    for (const Mode& m : modes) {
      if (m.size * m.scale * m.scale != (m.gray || m.grayScaleBuffer ? plane : colour)) continue;
      if (header(data) != 0) break;
      Bytes buffer(static_cast<std::size_t>(m.size));
      const auto size = static_cast<std::int32_t>(m.size);
      results.insert(m.grayScaleBuffer ? decoder->fillGrayScaleBuffer(buffer.data(), size, m.scale)
                                       : decoder->fillDIBits(buffer.data(), size, m.scale, m.gray));
    }
    return results;
  }

  std::unique_ptr<JaydecDecoder> decoder;
};

Bytes sampleImage(int restart, int yh, int yv, bool optimize = false) {
  EncodeOptions o;
  o.width = 40;
  o.height = 24;
  setSampling(o, yh, yv);
  o.restartInterval = restart;
  o.optimize = optimize;
  return encodeJpeg(o);
}

TEST_F(Malformed, EveryTruncationOfAValidFile) {
  for (int restart : {0, 2}) {
    SCOPED_TRACE(restart);
    const Bytes jpeg = sampleImage(restart, 2, 2);
    const std::size_t scanStart = Stream::split(jpeg).scanStart();
    const std::size_t eoi = jpeg.size() - 2;
    ASSERT_EQ(jpeg[eoi], 0xFF);
    ASSERT_EQ(jpeg[eoi + 1], 0xD9);
    const ScanHeader scan = [&] {
      EXPECT_EQ(header(jpeg), 0);
      return decoder->scan();
    }();
    const std::int32_t small = scan.components[0].planeWidth * scan.components[0].planeHeight / 64;
    for (std::size_t n = 0; n <= jpeg.size(); ++n) {
      SCOPED_TRACE(n);
      const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(n));
      if (n < scanStart) {
        EXPECT_EQ(header(cut), -1);
        continue;
      }
      ASSERT_EQ(header(cut), 0);
      Bytes buffer(static_cast<std::size_t>(small));
      EXPECT_EQ(decoder->fillDIBits(buffer.data(), small, 8, 1), n < eoi ? 223 : 0);
      const std::set<std::int32_t> all = decodeAllWays(cut);
      for (std::int32_t r : all) EXPECT_TRUE(r == 0 || r == 223) << r;
    }
  }
}

TEST_F(Malformed, RandomMutationsAnswerLibraryCodes) {
  const std::vector<Bytes> bases{sampleImage(0, 2, 2), sampleImage(3, 2, 1, true), sampleImage(1, 1, 1),
                                 sampleImage(0, 4, 1, true)};
  std::mt19937 rng(20240611);
  const std::set<std::int32_t> fillCodes{0, 223};
  for (int round = 0; round < 2500; ++round) {
    Bytes data = bases[static_cast<std::size_t>(round) % bases.size()];
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % data.size();
      switch (rng() % 4) {
        case 0:
          data[at] = static_cast<std::uint8_t>(rng());
          break;
        case 1:
          data[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          break;
        case 2:
          data.erase(data.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        default:
          data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), 0xFF);
          break;
      }
      if (data.empty()) data.push_back(0xFF);
    }
    const std::int32_t r = header(data);
    // -1, 0, 204 or a marker code byte.
    ASSERT_TRUE(r == -1 || (r >= 0 && r <= 255)) << r;
    if (r != 0 || decoder->state() != DecoderState::HeaderRead) continue;
    for (std::int32_t f : decodeAllWays(data)) ASSERT_TRUE(fillCodes.count(f)) << f;
  }
}

TEST_F(Malformed, HugeDimensions) {
  Stream s = Stream::split(sampleImage(0, 2, 2));
  Segment& sof = s.find(0xC0);
  struct Dim {
    int width, height;
    std::int32_t answer;
  };
  for (const Dim d :
       {Dim{65535, 65535, -1}, Dim{8193, 8192, -1}, Dim{8192, 8192, 0}, Dim{65535, 1024, 0}, Dim{65535, 1025, -1}}) {
    SCOPED_TRACE(std::to_string(d.width) + "x" + std::to_string(d.height));
    sof.payload[1] = static_cast<std::uint8_t>(d.height >> 8);
    sof.payload[2] = static_cast<std::uint8_t>(d.height);
    sof.payload[3] = static_cast<std::uint8_t>(d.width >> 8);
    sof.payload[4] = static_cast<std::uint8_t>(d.width);
    const Bytes data = s.join();
    ASSERT_EQ(header(data), d.answer);
    if (d.answer != 0) continue;
    // The short scan data runs out early: scale 8 stops with 223.
    const ScanHeader scan = decoder->scan();
    const std::int64_t small = std::int64_t{scan.components[0].planeWidth} * scan.components[0].planeHeight / 64;
    Bytes buffer(static_cast<std::size_t>(small));
    EXPECT_EQ(decoder->fillDIBits(buffer.data(), static_cast<std::int32_t>(small), 8, 1), 223);
  }
}

TEST_F(Malformed, BadSegments) {
  const Bytes base = sampleImage(0, 2, 2);
  struct Case {
    const char* name;
    std::uint8_t code;
    std::function<void(Bytes&)> edit;
    std::int32_t answer;
  };
  const std::vector<Case> cases{
      {"SOF one component", 0xC0, [](Bytes& p) { p[5] = 1; }, -1},
      {"SOF precision 12", 0xC0, [](Bytes& p) { p[0] = 12; }, -1},
      {"SOF height 0", 0xC0, [](Bytes& p) { p[1] = p[2] = 0; }, -1},
      {"SOF width 0", 0xC0, [](Bytes& p) { p[3] = p[4] = 0; }, -1},
      {"SOF H = 0", 0xC0, [](Bytes& p) { p[7] = 0x02; }, -1},
      {"SOF V = 5", 0xC0, [](Bytes& p) { p[7] = 0x25; }, -1},
      {"SOF table 4", 0xC0, [](Bytes& p) { p[8] = 4; }, -1},
      {"SOF one byte longer", 0xC0, [](Bytes& p) { p.push_back(0); }, -1},
      {"DHT class 1 table 2", 0xC4, [](Bytes& p) { p[0] = 0x12; }, -1},
      {"DHT class 2", 0xC4, [](Bytes& p) { p[0] = 0x20; }, -1},
      {"DHT counts past the segment", 0xC4, [](Bytes& p) { p[16] = 200; }, -1},
      {"DHT trailing bytes", 0xC4,
       [](Bytes& p) {
         p.insert(p.end(), {1, 2, 3});
       },
       -1},
      {"DQT table 4", 0xDB, [](Bytes& p) { p[0] = 4; }, -1},
      {"DQT short by one", 0xDB, [](Bytes& p) { p.pop_back(); }, -1},
      {"SOS unknown selector", 0xDA, [](Bytes& p) { p[1] = 99; }, -1},
      {"SOS DC table 2", 0xDA, [](Bytes& p) { p[2] = 0x20; }, -1},
      {"SOS AC table 3", 0xDA, [](Bytes& p) { p[4] = 0x03; }, -1},
      {"SOS one component", 0xDA, [](Bytes& p) { p[0] = 1; }, -1},
      {"SOS same selector thrice", 0xDA, [](Bytes& p) { p[3] = p[5] = p[1]; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s = Stream::split(base);
    c.edit(s.find(c.code).payload);
    const Bytes data = s.join();
    EXPECT_EQ(header(data), c.answer);
    if (c.answer == 0) {
      for (std::int32_t f : decodeAllWays(data)) EXPECT_TRUE(f == 0 || f == 223) << f;
    }
  }
}

TEST_F(Malformed, HuffmanTableLimits) {
  // Counts adding up to 256: refused. Two tables in one segment: both built.
  Bytes dht{0xFF, 0xD8, 0xFF, 0xC4};
  Bytes payload{0x10};
  for (int l = 1; l <= 16; ++l) payload.push_back(l == 8 ? 255 : (l == 9 ? 1 : 0));
  payload.resize(payload.size() + 256, 7);
  const std::size_t len = payload.size() + 2;
  dht.insert(dht.end(), {static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
  dht.insert(dht.end(), payload.begin(), payload.end());
  dht.insert(dht.end(), {0xFF, 0xD9});
  EXPECT_EQ(header(dht), -1);

  // DC table 0 with one code of length 1 and AC table 1 with two of length 2.
  Bytes two{0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x27, 0x00};
  for (int l = 1; l <= 16; ++l) two.push_back(l == 1 ? 1 : 0);
  two.push_back(5);
  two.push_back(0x11);
  for (int l = 1; l <= 16; ++l) two.push_back(l == 2 ? 2 : 0);
  two.insert(two.end(), {0x21, 0x42, 0xFF, 0xD9});
  ASSERT_EQ(two.size(), 4u + 0x27 + 2);
  EXPECT_EQ(header(two), 217);
  const CodingTables& t = decoder->tables();
  EXPECT_EQ(t.dc[0].maxCode[1], 0);
  EXPECT_EQ(t.dc[0].values[0], 5);
  EXPECT_EQ(t.ac[1].maxCode[2], 1);
  EXPECT_EQ(t.ac[1].values[1], 0x42);
}

TEST_F(Malformed, UndecodableCodesStopScale8) {
  // A DC table with the single code "0": every 1 bit of the scan data starts
  // a string that matches no code.
  Stream s = Stream::split(sampleImage(0, 2, 2));
  for (Segment& seg : s.segments) {
    if (seg.code != 0xC4) continue;
    Bytes p{0x00};
    for (int l = 1; l <= 16; ++l) p.push_back(l == 1 ? 1 : 0);
    p.push_back(0);
    seg.payload = p;
    break;
  }
  const Bytes data = s.join();
  ASSERT_EQ(header(data), 0);
  const ScanHeader scan = decoder->scan();
  const std::int32_t plane = scan.components[0].planeWidth * scan.components[0].planeHeight;
  Bytes buffer(static_cast<std::size_t>(plane));
  EXPECT_EQ(decoder->fillDIBits(buffer.data(), plane / 64, 8, 1), 223);
  ASSERT_EQ(header(data), 0);
  EXPECT_EQ(decoder->fillDIBits(buffer.data(), plane, 1, 1), 0);
}

TEST_F(Malformed, DcCategoryAbove15IsRefusedLikeDataRunningOut) {
  // A DC table whose codes stand for categories 16 and 200: no difference of
  // that many bits exists, so the symbol stops scale 8 at the first MCU and
  // decodes as a zero difference at scale 1.
  for (std::uint8_t category : {std::uint8_t{16}, std::uint8_t{200}}) {
    SCOPED_TRACE(static_cast<int>(category));
    Stream s = Stream::split(sampleImage(0, 2, 2));
    Bytes p{0x00};
    for (int l = 1; l <= 16; ++l) p.push_back(l == 1 ? 2 : 0);
    p.insert(p.end(), {category, category});
    s.find(0xC4).payload = p;
    const Bytes data = s.join();
    ASSERT_EQ(header(data), 0);
    const ScanHeader scan = decoder->scan();
    const std::int32_t plane = scan.components[0].planeWidth * scan.components[0].planeHeight;
    Bytes buffer(static_cast<std::size_t>(plane / 64), 0xAA);
    EXPECT_EQ(decoder->fillDIBits(buffer.data(), plane / 64, 8, 1), 223);
    EXPECT_EQ(buffer[0], 128);       // the first MCU is written with prediction 0
    EXPECT_EQ(buffer.back(), 0xAA);  // and decoding stops there
    for (std::int32_t f : decodeAllWays(data)) EXPECT_TRUE(f == 0 || f == 223) << f;
  }
}

TEST_F(Malformed, NeverDefinedTablesDecodeWithoutError) {
  // A fresh decoder and an image carrying no DHT: the zeroed tables decode.
  Stream s = Stream::split(sampleImage(0, 2, 2));
  std::erase_if(s.segments, [](const Segment& seg) { return seg.code == 0xC4; });
  const Bytes data = s.join();
  ASSERT_EQ(header(data), 0);
  for (std::int32_t f : decodeAllWays(data)) EXPECT_TRUE(f == 0 || f == 223) << f;
}

TEST_F(Malformed, ScanBeforeAnyFrameHeader) {
  Stream s = Stream::split(sampleImage(0, 2, 2));
  std::erase_if(s.segments, [](const Segment& seg) { return seg.code == 0xC0; });
  EXPECT_EQ(header(s.join()), -1);
}

TEST_F(Malformed, RefusedFrameHeaderLeavesTheEarlierOneWhole) {
  // A frame header refused at its third component must not leave the first
  // fields of that header (a new size, new sampling) next to the earlier
  // header's planes: a later image that carries no frame header decodes with
  // the earlier one, as if the refused one had never come.
  const Bytes good = sampleImage(0, 2, 2);
  Stream refused = Stream::split(good);
  Bytes& sof = refused.find(0xC0).payload;
  sof[1] = 0x10;   // height 4096
  sof[3] = 0x10;   // width 4096
  sof[7] = 0x44;   // first component 4x4
  sof[13] = 0x03;  // third component H = 0
  Stream noFrame = Stream::split(good);
  std::erase_if(noFrame.segments, [](const Segment& seg) { return seg.code == 0xC0; });
  const Bytes later = noFrame.join();

  std::int32_t dims[2] = {0, 0};
  ASSERT_EQ(decoder->readHeader(good.data(), static_cast<std::int32_t>(good.size()), dims), 0);
  Bytes expected(48 * 32);
  ASSERT_EQ(decoder->fillDIBits(expected.data(), 48 * 32, 1, 1), 0);

  EXPECT_EQ(header(refused.join()), -1);
  ASSERT_EQ(decoder->readHeader(later.data(), static_cast<std::int32_t>(later.size()), dims), 0);
  EXPECT_EQ(dims[0], 24);
  EXPECT_EQ(dims[1], 40);
  EXPECT_EQ(decoder->scan().components[0].planeWidth, 48);
  EXPECT_EQ(decoder->scan().mcusPerRow, 3);
  Bytes gray(48 * 32);
  ASSERT_EQ(decoder->fillDIBits(gray.data(), 48 * 32, 1, 1), 0);
  EXPECT_EQ(gray, expected);
}

TEST_F(Malformed, LongZeroRunsStayInsideTheBlock) {
  // An AC table whose only symbols are ZRL (F0) and a run of 15 with one bit
  // (F1), and scan data of all zero bits: runs pile up past position 63.
  Stream s = Stream::split(sampleImage(0, 1, 1));
  Bytes dc{0x00, 0, 1};
  dc.resize(17, 0);
  dc.push_back(0);  // DC: one code "00" for category 0
  Bytes ac{0x10, 0, 2};
  ac.resize(17, 0);
  ac.insert(ac.end(), {0xF0, 0xF1});  // "00" = ZRL, "01" = run 15 size 1
  std::erase_if(s.segments, [](const Segment& seg) { return seg.code == 0xC4; });
  s.segments.insert(s.segments.begin(), Segment{0xC4, dc});
  s.segments.insert(s.segments.begin(), Segment{0xC4, ac});
  Bytes ac1 = ac;
  ac1[0] = 0x11;
  Bytes dc1 = dc;
  dc1[0] = 0x01;
  s.segments.insert(s.segments.begin(), Segment{0xC4, ac1});
  s.segments.insert(s.segments.begin(), Segment{0xC4, dc1});
  for (std::uint8_t pattern : {std::uint8_t{0x00}, std::uint8_t{0x55}, std::uint8_t{0x15}}) {
    s.entropy.assign(4000, pattern);
    s.entropy.insert(s.entropy.end(), {0xFF, 0xD9});
    const Bytes data = s.join();
    ASSERT_EQ(header(data), 0);
    for (std::int32_t f : decodeAllWays(data)) EXPECT_TRUE(f == 0 || f == 223) << f;
  }
}

}  // namespace
}  // namespace varnel::jaydec::test
