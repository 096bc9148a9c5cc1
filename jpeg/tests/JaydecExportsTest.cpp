// The exported interface as callers see it: loaded by name, plain C calls,
// one decoder state per loaded library.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "jpeg/tests/JpegFixtures.h"

namespace varnel::jaydec::test {
namespace {

// Calls the exported functions directly and pins their return codes and side effects. The order
// they obey is initLib to fill the tables, readHeader to make an image pending, then one fill call
// that consumes it, whether it decodes or meets a bad scale. The tests walk through that state:
// fills without a header, a header that fails while another is pending, a rewind, and two loaded
// copies that share nothing. Most use this 640 x 480 image, whose sides are multiples of 16, so
// that its luma plane needs no padding.
Bytes sample640x480() {
  EncodeOptions o;
  o.width = 640;
  o.height = 480;
  return encodeJpeg(o);
}

// Callers that don't care about the dimensions get a local array, so the library is always handed
// somewhere to write.
std::int32_t readHeader(JaydecLib& lib, const Bytes& data, std::int32_t* dims = nullptr) {
  std::int32_t local[2] = {-7, -7};
  return lib.readHeader(data.data(), static_cast<std::int32_t>(data.size()), dims ? dims : local);
}

TEST(JaydecExports, OnlyTheDecoderFunctionsAreExported) {
  const std::string cmd = "nm -D --defined-only " + JaydecLib::libraryPath() + " 2>/dev/null";
  // The deleter closes the pipe on every way out, including the skip below; unique_ptr doesn't
  // call it for a null pointer.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    char type = 0;
    char name[400];
    unsigned long long addr = 0;
    // T, D and B are global code, initialised data and zeroed data. Other kinds, such as weak
    // symbols, are ignored, and lines without an address fail to give three fields.
    if (std::sscanf(line, "%llx %c %399s", &addr, &type, name) == 3 && (type == 'T' || type == 'D' || type == 'B'))
      names.insert(name);
  }
  if (names.empty()) GTEST_SKIP() << "nm not available";
  // The class's constructor appears in its complete and base-object forms.
  const std::set<std::string> expected{"initLib",
                                       "readHeader",
                                       "fillDIBits",
                                       "fillGrayScaleBuffer",
                                       "resetDecoder",
                                       "slowIDCT",
                                       "compareDataBuffersByMap",
                                       "DllMain",
                                       "_ZN7CJaydecC1Ev",
                                       "_ZN7CJaydecC2Ev"};
  // Comparing whole sets makes the test fail for an extra export as well as for a missing one.
  EXPECT_EQ(names, expected);
}

TEST(JaydecExports, EntryAndClassDoNothing) {
  JaydecLib lib;
  EXPECT_EQ(lib.DllMain(nullptr, 1, nullptr), 1);
  EXPECT_EQ(lib.DllMain(nullptr, 0, nullptr), 1);
  // The entry builds no table: a decode still gives zeros until initLib.
  const Bytes jpeg = sample640x480();
  std::int32_t dims[2] = {0, 0};
  ASSERT_EQ(readHeader(lib, jpeg, dims), 0);
  Bytes plane(640 * 480, 0x55);
  ASSERT_EQ(lib.fillDIBits(plane.data(), static_cast<std::int32_t>(plane.size()), 1, 1), 0);
  EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](std::uint8_t b) { return b == 0; }));

  void* ctor = dlsym(lib.handle(), "_ZN7CJaydecC1Ev");
  ASSERT_NE(ctor, nullptr);
  // The constructor is called as a plain function that takes the object's address. The preset
  // bytes show whether it writes to the object; the first one is checked.
  alignas(8) unsigned char object[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  reinterpret_cast<void (*)(void*)>(ctor)(object);
  EXPECT_EQ(object[0], 0x11);
}

TEST(JaydecExports, ReadHeaderAnswers) {
  JaydecLib lib;
  lib.initLib();
  std::int32_t dims[2] = {0, 0};
  EXPECT_EQ(readHeader(lib, sample640x480(), dims), 0);
  EXPECT_EQ(dims[0], 480);
  EXPECT_EQ(dims[1], 640);

  struct Case {
    const char* name;
    Bytes data;
    std::int32_t answer;
  };
  const std::vector<Case> cases{
      {"arithmetic coding", {0xFF, 0xD8, 0xFF, 0xCC, 0x00, 0x04}, 204},
      {"EOI before the scan", {0xFF, 0xD8, 0xFF, 0xD9}, 217},
      {"no SOI", {0xFF, 0xD9, 0xFF, 0xD8}, -1},
      {"one byte", {0xFF}, -1},
      {"empty", {}, -1},
      {"SOI only", {0xFF, 0xD8}, -1},
      {"byte other than FF after SOI", {0xFF, 0xD8, 0x00, 0xE0}, -1},
      {"FF 00 pseudo marker", {0xFF, 0xD8, 0xFF, 0x00}, 0},
      {"second SOI", {0xFF, 0xD8, 0xFF, 0xD8}, 0xD8},
      {"RST before the scan", {0xFF, 0xD8, 0xFF, 0xD3}, 0xD3},
      {"fill byte FF FF", {0xFF, 0xD8, 0xFF, 0xFF, 0xD8}, 0xFF},
      {"JPG extension F0", {0xFF, 0xD8, 0xFF, 0xF0, 0x00, 0x02}, 0xF0},
      {"APP0 past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A}, -1},
      {"COM then EOI", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x03, 0x41, 0xFF, 0xD9}, 217},
      {"DRI length 5", {0xFF, 0xD8, 0xFF, 0xDD, 0x00, 0x05, 0x00, 0x04}, -1},
      {"DRI then EOI", {0xFF, 0xD8, 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x04, 0xFF, 0xD9}, 217},
      {"DQT empty", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9}, 217},
      {"DQT short", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x05, 0x00, 1, 1}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The array is reset for each case so that -7 proves nothing was written. The FF 00 case
    // matters most here: it answers 0 although no dimensions were stored, so 0 alone doesn't mean
    // an image was found.
    std::int32_t d[2] = {-7, -7};
    EXPECT_EQ(readHeader(lib, c.data, d), c.answer);
    EXPECT_EQ(d[0], -7);  // dims are written only when the scan header was read
  }
  // Quantisation tables: 16-bit values and table number 4 are refused.
  for (std::uint8_t pqtq : {std::uint8_t{0x10}, std::uint8_t{0x04}}) {
    // The length 0x43 is 67: two bytes for itself, one for precision and table number, and 64
    // values. 0x10 asks for 16-bit values in table 0, and 0x04 for 8-bit values in table 4.
    Bytes dqt{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, pqtq};
    dqt.resize(dqt.size() + 64, 1);
    dqt.insert(dqt.end(), {0xFF, 0xD9});
    EXPECT_EQ(readHeader(lib, dqt), -1) << int(pqtq);
    // Index 6 follows the SOI, the marker and the length. Table 3 is accepted, so parsing goes on
    // to the EOI and answers 217, which shows that the byte alone caused the refusal.
    dqt[6] = 0x03;
    EXPECT_EQ(readHeader(lib, dqt), 217);
  }
}

TEST(JaydecExports, FillCallsFollowTheStateOfTheHeader) {
  JaydecLib lib;
  lib.initLib();
  const Bytes jpeg = sample640x480();
  Bytes gray(640 * 480);
  // No header yet.
  EXPECT_EQ(lib.fillDIBits(gray.data(), 640 * 480, 1, 1), -8);
  EXPECT_EQ(lib.fillGrayScaleBuffer(gray.data(), 640 * 480, 1), -1);
  // One fill per header.
  ASSERT_EQ(readHeader(lib, jpeg), 0);
  EXPECT_EQ(lib.fillDIBits(gray.data(), 640 * 480, 1, 1), 0);
  EXPECT_EQ(lib.fillDIBits(gray.data(), 640 * 480, 1, 1), -8);
  // A bad scale consumes the header.
  ASSERT_EQ(readHeader(lib, jpeg), 0);
  EXPECT_EQ(lib.fillDIBits(gray.data(), 640 * 480, 2, 1), -7);
  EXPECT_EQ(lib.fillDIBits(gray.data(), 640 * 480, 1, 1), -8);
  // Only the low byte of scale and gray flag counts: 0x101 is scale 1, 0x100 colour.
  ASSERT_EQ(readHeader(lib, jpeg), 0);
  EXPECT_EQ(lib.fillDIBits(gray.data(), 640 * 480, 0x101, 0x201), 0);
  ASSERT_EQ(readHeader(lib, jpeg), 0);
  EXPECT_EQ(lib.fillDIBits(gray.data(), 640 * 480, 1, 0x100), -1);  // colour needs w*h*3

  struct SizeCase {
    std::int32_t size, scale, gray, answer;
  };
  // The size must match exactly, and the code tells which check failed: -1 at scale 1, -5 for gray
  // and -6 for colour at scale 8, -7 for another scale. At scale 8 the right sizes are 4800 and
  // 14400 bytes.
  const std::vector<SizeCase> sizes{
      {640 * 480 - 1, 1, 1, -1},      {640 * 480 * 3 + 3, 1, 0, -1},
      {640 * 480 / 64 + 1, 8, 1, -5}, {640 * 480 * 3 / 64 - 1, 8, 0, -6},
      {640 * 480 / 64, 8, 1, 0},      {640 * 480 * 3 / 64, 8, 0, 0},
      {640 * 480 * 3, 1, 0, 0},       {-1, 1, 1, -1},
      {640 * 480, 3, 1, -7},
  };
  Bytes big(640 * 480 * 3);
  for (const SizeCase& c : sizes) {
    SCOPED_TRACE(std::to_string(c.size) + " scale " + std::to_string(c.scale));
    ASSERT_EQ(readHeader(lib, jpeg), 0);
    EXPECT_EQ(lib.fillDIBits(big.data(), c.size, c.scale, c.gray), c.answer);
  }
}

TEST(JaydecExports, FailedSizeCheckLeavesTheBufferUntouched) {
  JaydecLib lib;
  lib.initLib();
  const Bytes jpeg = sample640x480();
  // The buffer has the full size although the call is told 3 bytes fewer, so a write by a failed
  // call would stay inside it and be seen.
  Bytes buffer(640 * 480 * 3, 0x5A);
  ASSERT_EQ(readHeader(lib, jpeg), 0);
  EXPECT_EQ(lib.fillDIBits(buffer.data(), 640 * 480 * 3 - 3, 1, 0), -1);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0x5A; }));
}

TEST(JaydecExports, WithoutInitLibEverySampleIsZero) {
  JaydecLib lib;  // fresh copy: initLib never ran in it
  const Bytes jpeg = sample640x480();
  for (const auto& [scale, gray] : {std::pair{1, 1}, std::pair{8, 1}, std::pair{1, 0}, std::pair{8, 0}}) {
    const std::int32_t size = (gray ? 640 * 480 : 640 * 480 * 3) / (scale * scale);
    // A nonzero filling, so that the zeros found afterwards must have been written by the decoder.
    Bytes buffer(static_cast<std::size_t>(size), 0x77);
    ASSERT_EQ(readHeader(lib, jpeg), 0);
    EXPECT_EQ(lib.fillDIBits(buffer.data(), size, scale, gray), 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }))
        << "scale " << scale << " gray " << gray;
  }
}

TEST(JaydecExports, EachLoadedCopyHasItsOwnState) {
  JaydecLib a;
  JaydecLib b;
  a.initLib();
  b.initLib();
  const Bytes jpeg = sample640x480();
  Bytes gray(640 * 480);
  ASSERT_EQ(readHeader(a, jpeg), 0);
  EXPECT_EQ(b.fillDIBits(gray.data(), 640 * 480, 1, 1), -8);
  EXPECT_EQ(a.fillDIBits(gray.data(), 640 * 480, 1, 1), 0);
}

TEST(JaydecExports, FailedHeaderKeepsAPendingImage) {
  JaydecLib lib;
  lib.initLib();
  const Bytes jpeg = sample640x480();
  Bytes gray(640 * 480);
  ASSERT_EQ(readHeader(lib, jpeg), 0);
  const Bytes pseudo{0xFF, 0xD8, 0xFF, 0x00};
  // The answer is 0, but no scan header was read, so the earlier image stays pending.
  EXPECT_EQ(readHeader(lib, pseudo), 0);
  // The earlier header is still pending; it decodes whatever the data now is,
  // without error at scale 1.
  EXPECT_EQ(lib.fillDIBits(gray.data(), 640 * 480, 1, 1), 0);
  // Without a pending header the pseudo marker leaves nothing to decode.
  EXPECT_EQ(readHeader(lib, pseudo), 0);
  EXPECT_EQ(lib.fillDIBits(gray.data(), 640 * 480, 1, 1), -8);
}

TEST(JaydecExports, ResetDecoderRewindsThePendingImage) {
  JaydecLib lib;
  lib.initLib();
  const Bytes jpeg = sample640x480();
  // Scale 8 is used because there running out of data is reported as 223.
  Bytes gray(640 * 480 / 64);
  ASSERT_EQ(readHeader(lib, jpeg), 0);
  lib.resetDecoder();
  // The read position is back at the SOI: the scan data is the whole file,
  // which runs out before the last MCU.
  EXPECT_EQ(lib.fillDIBits(gray.data(), 640 * 480 / 64, 8, 1), 223);
}

TEST(JaydecExports, SlowIdct) {
  JaydecLib lib;
  lib.initLib();
  // The DC becomes 5 * 16 = 80, which adds 80 / 8 = 10 to the middle value 128 and gives 138
  // everywhere. With rows 10 bytes apart, columns 8 and 9 must keep 0xEE.
  std::int32_t coef[64] = {5};
  std::int32_t quant[64];
  std::fill(std::begin(quant), std::end(quant), 16);
  std::uint8_t out[10 * 8];
  std::fill(std::begin(out), std::end(out), 0xEE);
  lib.slowIDCT(coef, out, quant, 10);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 10; ++c) EXPECT_EQ(out[r * 10 + c], c < 8 ? 138 : 0xEE) << r << "," << c;
  }
}

TEST(JaydecExports, CompareDataBuffersByMap) {
  JaydecLib lib;
  const Bytes a{10, 20, 30}, b{10, 26, 30};
  const std::int32_t map[] = {0, 1, 2};
  // The middle bytes differ by 6. A limit of 5 reports a difference and a limit of 6 doesn't, so
  // the difference has to exceed it. 261 is 256 + 5 and acts as 5, and a last argument of 0 makes
  // the same data answer 0.
  EXPECT_EQ(lib.compareDataBuffersByMap(a.data(), b.data(), map, 3, 5, -1), 1);
  EXPECT_EQ(lib.compareDataBuffersByMap(a.data(), b.data(), map, 3, 6, -1), 0);
  EXPECT_EQ(lib.compareDataBuffersByMap(a.data(), b.data(), map, 3, 261, -1), 1);
  EXPECT_EQ(lib.compareDataBuffersByMap(a.data(), b.data(), map, 3, 5, 0), 0);
}

}  // namespace
}  // namespace varnel::jaydec::test
