/*
 * Scales the planes by repeating samples and converts each pixel with table lookups. Column
 * indices are worked out once, then every output row selects its three plane rows and adds the
 * chroma terms to luma, clamped to a byte. The caller supplies planes covering the scaled
 * coordinates and a buffer for all rows.
 */
#include "jpeg/ColourConverter.h"

#include <algorithm>
#include <vector>

namespace varnel::jaydec {

namespace {

inline std::uint8_t clampByte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

void ColourConverter::convert(const std::array<PlaneView, 3>& planes, int hmax, int vmax, std::int32_t outWidth,
                              std::int32_t outHeight, std::uint8_t* buffer, std::int64_t size) const {
  if (outWidth <= 0 || outHeight <= 0) return;
  // Column of each component's sample for every output x, computed once.
  std::array<std::vector<std::int32_t>, 3> columns;
  for (std::size_t c = 0; c < 3; ++c) {
    columns[c].resize(static_cast<std::size_t>(outWidth));
    // With h 1 and hmax 2, x = 0..3 reads samples 0, 0, 1, 1.
    for (std::int32_t x = 0; x < outWidth; ++x)
      columns[c][static_cast<std::size_t>(x)] =
          static_cast<std::int32_t>(static_cast<std::int64_t>(x) * planes[c].h / hmax);
  }
  const std::int64_t rowBytes = std::int64_t{3} * outWidth;
  for (std::int32_t y = 0; y < outHeight; ++y) {
    std::array<const std::uint8_t*, 3> rows{};
    for (std::size_t c = 0; c < 3; ++c) {
      const std::int64_t py = static_cast<std::int64_t>(y) * planes[c].v / vmax;
      rows[c] = planes[c].data + py * planes[c].width;
    }
    // Row 0 lands last: for 2 x 2 pixels and size 20, rows start at 14 and 8, leaving bytes 0 to 7
    // untouched.
    std::uint8_t* out = buffer + size - rowBytes * (y + 1);
    for (std::int32_t x = 0; x < outWidth; ++x) {
      const auto xs = static_cast<std::size_t>(x);
      const std::int32_t lum = rows[0][columns[0][xs]];
      const std::uint8_t cb = rows[1][columns[1][xs]];
      const std::uint8_t cr = rows[2][columns[2][xs]];
      out[0] = clampByte(lum + tables_.t4[cb]);
      out[1] = clampByte(lum + tables_.t3[cb] + tables_.t2[cr]);
      out[2] = clampByte(lum + tables_.t1[cr]);
      out += 3;
    }
  }
}

}  // namespace varnel::jaydec
