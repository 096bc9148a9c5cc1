#pragma once

// Turns three component planes into a bottom-up 24-bit bitmap (B, G, R bytes,
// rows of 3 * width bytes without padding) written at the end of the buffer.

#include <array>
#include <cstdint>

#include "jpeg/JaydecTables.h"
#include "jpeg/StreamHeader.h"

namespace varnel::jaydec {

struct PlaneView {
  const std::uint8_t* data = nullptr;
  std::int32_t width = 0;  // samples per row
  int h = 1;               // sampling factors of the component
  int v = 1;
};

class ColourConverter {
 public:
  explicit ColourConverter(const OutputTables& tables) : tables_(tables) {}

  // Output of outWidth x outHeight pixels; each component's sample for
  // pixel (x, y) is the one at (x * h / hmax, y * v / vmax) of its plane.
  void convert(const std::array<PlaneView, 3>& planes, int hmax, int vmax, std::int32_t outWidth,
               std::int32_t outHeight, std::uint8_t* buffer, std::int64_t size) const;

 private:
  const OutputTables& tables_;
};

}  // namespace varnel::jaydec
