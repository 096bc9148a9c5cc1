#pragma once

// JPEG fixtures made at test time with libjpeg-turbo, and its decoding as the
// reference for gray pixels.

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::testjpeg {

struct Gray {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row after row

  uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

struct EncodeOptions {
  int quality = 75;
  bool subsample420 = true;  // else 4:4:4
  int restartInterval = 0;   // in MCUs, 0 = none
};

// A textured background (so blocks differ) with a bright square of side
// `square` at (sx, sy); sx < 0 draws none.
Gray scene(int width, int height, int sx, int sy, int square);

// Adds a fixed noise of -amplitude..amplitude to every pixel (held to
// 0..255): the same picture always gets the same bytes.
void addNoise(Gray& picture, int amplitude);

// Encodes the gray picture as a three-component YCbCr baseline JPEG, as a
// camera sends it (R = G = B = gray).
std::string encode(const Gray& picture, const EncodeOptions& options = {});

// libjpeg-turbo's gray output at 1/denom (denom 1, 2, 4 or 8).
Gray decodeReference(const std::string& jpeg, int denom);

}  // namespace varnel::testjpeg
