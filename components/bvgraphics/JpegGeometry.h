#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnel {

// What the gray decoding needs to know of a JPEG stream beyond what the
// decoder library reports: the size of the plane it fills (padded to whole
// MCUs) and the DC quantisation value of that plane's component.
struct JpegGeometry {
  int32_t width = 0;
  int32_t height = 0;
  // The first scan component's sample plane.
  int32_t planeWidth = 0;
  int32_t planeHeight = 0;
  // Its DC quantisation value as defined in this stream; -1 when the stream
  // defines none (the decoder then keeps an earlier image's table).
  int32_t dcQuant = -1;
  // Offset of the first scan's entropy-coded data (just past its header).
  std::size_t scanDataOffset = 0;

  // Reads the headers from SOI up to the first SOS; false for a stream whose
  // headers are missing, cut off or inconsistent.
  static bool read(std::string_view data, JpegGeometry& out);
};

}  // namespace varnel
