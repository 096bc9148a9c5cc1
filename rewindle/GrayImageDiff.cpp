/*
 * Both functions count the pixels whose absolute difference exceeds the noise and scale that count
 * to a percentage, of the whole buffer or of the cut area. Input that cannot be compared gives
 * 100, the same as a complete difference.
 */
#include "rewindle/GrayImageDiff.h"

#include <cstdlib>

namespace varnel {

double ImageDiffPercent(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint8_t noise) {
  if (a.size() != b.size() || a.size() <= 1) return 100;
  int64_t c = 0;
  for (size_t i = 0; i < a.size(); ++i) c += std::abs(a[i] - b[i]) > noise ? 1 : 0;
  return static_cast<double>(c) * 100.0 / static_cast<double>(a.size());
}

double ImageAreaDiffPercent(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t width, int32_t height,
                            uint8_t noise, int32_t left, int32_t top, int32_t aw, int32_t ah) {
  if (aw <= 0 || ah <= 0) return 100;
  if (left < 0) left = 0;
  if (left >= width) return 100;
  if (top < 0) top = 0;
  if (top >= height || width <= 0 || height <= 0) return 100;
  // The sum is taken in 64 bits so that a huge area width cannot overflow; with width 100, left 90
  // and aw 20, aw becomes 10.
  if (int64_t{left} + aw > width) aw = width - left;
  if (int64_t{top} + ah > height) ah = height - top;
  // The row arithmetic below relies on both buffers holding exactly width x height bytes.
  if (a.size() != static_cast<size_t>(int64_t{width} * height) || b.size() != a.size()) return 100;
  int64_t c = 0;
  for (int32_t y = top; y < top + ah; ++y) {
    const size_t row = static_cast<size_t>(int64_t{y} * width);
    for (int32_t x = left; x < left + aw; ++x) c += std::abs(a[row + x] - b[row + x]) > noise ? 1 : 0;
  }
  return static_cast<double>(c) * 100.0 / (static_cast<double>(aw) * ah);
}

}  // namespace varnel
