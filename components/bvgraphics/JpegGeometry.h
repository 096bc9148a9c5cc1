#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnel {

// What the gray decoding needs to know of a JPEG stream beyond what the
// decoder core reports: where the first scan's entropy-coded data start, and
// the size of the plane it fills (padded to whole MCUs) to check the core's
// reading against.
struct JpegGeometry {
  int32_t width = 0;
  int32_t height = 0;
  // The first scan component's sample plane.
  int32_t planeWidth = 0;
  int32_t planeHeight = 0;
  // Offset of the first scan's entropy-coded data (just past its header).
  std::size_t scanDataOffset = 0;

  // Reads the headers from SOI up to the first SOS; false for a stream whose
  // headers are missing, cut off or inconsistent.
  static bool read(std::string_view data, JpegGeometry& out);
};

}  // namespace varnel
