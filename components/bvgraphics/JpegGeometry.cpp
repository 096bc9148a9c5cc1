/*
 * Walks the marker segments of a JPEG stream from its start to the first scan header, checking
 * each length against the data before reading the segment. A frame header on the way supplies the
 * picture size and sampling factors, and the scan header then selects the component whose padded
 * plane size is computed. The result is written at that last step, so a false return leaves out
 * unchanged.
 */
#include "components/bvgraphics/JpegGeometry.h"

#include <algorithm>
#include <array>

namespace varnel {
namespace {

// One component of the frame header: its id, its horizontal and vertical sampling factors (1 to 4)
// and its quantization table index (0 to 3).
struct Component {
  uint8_t id = 0;
  int h = 0;
  int v = 0;
  int tq = 0;
};

// Big-endian 16-bit value; the caller must make sure that at + 1 lies inside d. The casts keep
// bytes above 127 from turning negative.
int be16(std::string_view d, std::size_t at) {
  return (static_cast<unsigned char>(d[at]) << 8) | static_cast<unsigned char>(d[at + 1]);
}

}  // namespace

bool JpegGeometry::read(std::string_view data, JpegGeometry& out) {
  if (data.size() < 4 || static_cast<unsigned char>(data[0]) != 0xFF || static_cast<unsigned char>(data[1]) != 0xD8) {
    return false;
  }
  std::array<Component, 4> components{};
  int componentCount = 0;
  int32_t width = 0;
  int32_t height = 0;
  int hmax = 0;
  int vmax = 0;

  std::size_t pos = 2;
  for (;;) {
    // Next marker: one or more FF, then the code.
    if (pos >= data.size() || static_cast<unsigned char>(data[pos]) != 0xFF) return false;
    while (pos < data.size() && static_cast<unsigned char>(data[pos]) == 0xFF) ++pos;
    if (pos >= data.size()) return false;
    const auto code = static_cast<unsigned char>(data[pos++]);
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length
    if (code == 0xD8 || code == 0xD9) return false;
    if (pos + 2 > data.size()) return false;
    // The length counts its own two bytes but not the marker, so the smallest valid value is 2,
    // and the payload is two bytes shorter.
    const int length = be16(data, pos);
    if (length < 2 || pos + static_cast<std::size_t>(length) > data.size()) return false;
    const std::string_view seg = data.substr(pos + 2, static_cast<std::size_t>(length - 2));
    // Moved on before the payload is examined, so for the scan header pos already points at the
    // entropy-coded data.
    pos += static_cast<std::size_t>(length);

    // C4, C8 and CC lie in the frame range but are not frame headers, so they are skipped by
    // length like other segments.
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {  // frame
      if (seg.size() < 6) return false;
      height = be16(seg, 1);
      width = be16(seg, 3);
      componentCount = static_cast<unsigned char>(seg[5]);
      // Six fixed bytes plus three per component: three components need at least 15.
      if (componentCount < 1 || componentCount > 4 || seg.size() < 6 + 3 * static_cast<std::size_t>(componentCount)) {
        return false;
      }
      hmax = 0;
      vmax = 0;
      for (int i = 0; i < componentCount; ++i) {
        Component& c = components[static_cast<std::size_t>(i)];
        const std::size_t at = 6 + 3 * static_cast<std::size_t>(i);
        c.id = static_cast<uint8_t>(seg[at]);
        c.h = static_cast<unsigned char>(seg[at + 1]) >> 4;
        c.v = static_cast<unsigned char>(seg[at + 1]) & 15;
        c.tq = static_cast<unsigned char>(seg[at + 2]);
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3) return false;
        hmax = std::max(hmax, c.h);
        vmax = std::max(vmax, c.v);
      }
    } else if (code == 0xDA) {  // first scan: its first component fills the gray plane
      if (componentCount == 0 || width <= 0 || height <= 0 || seg.empty() || seg[0] == 0 || seg.size() < 2) {
        return false;
      }
      const auto selector = static_cast<uint8_t>(seg[1]);
      // The search stops at the components actually read. Unused entries have id 0 and would
      // otherwise match a selector of 0.
      const auto end = components.begin() + componentCount;
      const auto c = std::find_if(components.begin(), end, [&](const Component& x) { return x.id == selector; });
      if (c == end) return false;
      // An MCU is 8 * hmax pixels wide. For 100 pixels and hmax 2, (100 + 15) / 16 = 7 MCUs, so a
      // component with h = 2 gets a plane 8 * 2 * 7 = 112 wide.
      const int64_t mcusPerRow = (int64_t{width} + 8 * hmax - 1) / (8 * hmax);
      const int64_t mcuRows = (int64_t{height} + 8 * vmax - 1) / (8 * vmax);
      out.width = width;
      out.height = height;
      out.planeWidth = static_cast<int32_t>(8 * c->h * mcusPerRow);
      out.planeHeight = static_cast<int32_t>(8 * c->v * mcuRows);
      out.scanDataOffset = pos;
      return true;
    }
  }
}

}  // namespace varnel
