#include "components/bvgraphics/BvImage.h"

#include <stdexcept>

namespace varnel {

BvImage::BvImage(int32_t width, int32_t height) {
  if (width < 0 || height < 0 || int64_t{width} * height > kMaxPixels) {
    throw std::invalid_argument("BvImage: size outside 0 .. 2^26 pixels");
  }
  if (width == 0 || height == 0) return;
  m_width = width;
  m_height = height;
  m_pixels.resize(width * height, false);
}

}  // namespace varnel
