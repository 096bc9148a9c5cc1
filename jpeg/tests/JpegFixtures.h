#pragma once

// Test fixtures: JPEG files made with libjpeg-turbo, its decoded output as the
// reference, and the Jaydec library loaded by name the way its callers load it.

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::jaydec::test {

using Bytes = std::vector<std::uint8_t>;

struct EncodeOptions {
  int width = 64;
  int height = 48;
  int quality = 75;
  // Sampling factors (h, v) of Y, Cb, Cr.
  int sampling[3][2] = {{2, 2}, {1, 1}, {1, 1}};
  int restartInterval = 0;  // in MCUs
  bool optimize = false;
  bool progressive = false;
  unsigned seed = 1;
  // When >= 0, every pixel is this gray level (R = G = B).
  int flatGray = -1;
  // When > 0, every quantisation value of table 0 and 1 is this.
  int flatQuant = 0;
};

// Sampling presets.
void setSampling(EncodeOptions& o, int yh, int yv);  // chroma 1x1

Bytes makeRgb(int width, int height, unsigned seed);
Bytes encodeJpeg(const EncodeOptions& o);
// The given width x height RGB pixels encoded with the options' settings
// (their pixel options, seed, flatGray, are not used).
Bytes encodeRgb(const Bytes& rgb, const EncodeOptions& o);

// libjpeg-turbo's gray decode with the accurate integer IDCT: width x height.
Bytes referenceGray(const Bytes& jpeg);
// libjpeg-turbo's RGB decode (accurate IDCT, sample replication).
Bytes referenceRgb(const Bytes& jpeg);

// One component's samples as libjpeg-turbo decodes them (raw output,
// accurate IDCT), in a plane of the MCU-padded size; samples outside the
// component's blocks stay 0.
struct Plane {
  Bytes samples;
  int width = 0;
  int height = 0;
  int h = 1;
  int v = 1;
};
std::vector<Plane> referencePlanes(const Bytes& jpeg);

// Quantised DC coefficient of every block of a component, MCU-padded grid,
// row by row (blocksWide x blocksHigh).
struct DcGrid {
  std::vector<int> dc;
  int blocksWide = 0;
  int blocksHigh = 0;
};
std::vector<DcGrid> referenceDc(const Bytes& jpeg);

// The level-shift and clamp table the decoder's outputs pass through.
std::uint8_t signedByte(std::int32_t value);

// The library loaded from a private copy of libJaydec.so, so each instance
// starts with the state of a freshly loaded library.
class JaydecLib {
 public:
  JaydecLib();
  ~JaydecLib();
  JaydecLib(const JaydecLib&) = delete;
  JaydecLib& operator=(const JaydecLib&) = delete;

  std::int32_t (*initLib)() = nullptr;
  std::int32_t (*readHeader)(const std::uint8_t*, std::int32_t, std::int32_t*) = nullptr;
  std::int32_t (*fillDIBits)(std::uint8_t*, std::int32_t, std::int32_t, std::int32_t) = nullptr;
  std::int32_t (*fillGrayScaleBuffer)(std::uint8_t*, std::int32_t, std::int32_t) = nullptr;
  void (*resetDecoder)() = nullptr;
  void (*slowIDCT)(const std::int32_t*, std::uint8_t*, const std::int32_t*, std::int32_t) = nullptr;
  std::int32_t (*compareDataBuffersByMap)(const std::uint8_t*, const std::uint8_t*, const std::int32_t*, std::int32_t,
                                          std::int32_t, std::int32_t) = nullptr;
  std::int32_t (*DllMain)(void*, std::uint32_t, void*) = nullptr;

  void* handle() const { return handle_; }
  static std::string libraryPath();

 private:
  void* handle_ = nullptr;
};

}  // namespace varnel::jaydec::test
