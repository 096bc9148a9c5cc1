/*
 * Checks a requested size before changing any member, so a size that reshape rejects leaves the
 * image as it was.
 */
#include "components/bvgraphics/BvImage.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace varnel {

namespace {

void checkSize(int32_t width, int32_t height, int64_t capacity) {
  // The product is taken in 64 bits, since 65536 * 65536 would overflow 32.
  if (width < 0 || height < 0 || int64_t{width} * height > BvImage::kMaxPixels || capacity > 2 * BvImage::kMaxPixels) {
    throw std::invalid_argument("BvImage: size outside 0 .. 2^26 pixels");
  }
}

}  // namespace

BvImage::BvImage(int32_t width, int32_t height) {
  checkSize(width, height, 0);
  if (width == 0 || height == 0) return;
  m_width = width;
  m_height = height;
  m_capacity = int64_t{width} * height;
  m_pixels.resize(width * height, false);
}

void BvImage::reshape(int32_t width, int32_t height, int64_t capacity) {
  checkSize(width, height, capacity);
  if (width == 0 || height == 0) width = height = 0;
  const int64_t pixels = int64_t{width} * height;
  capacity = std::max(capacity, pixels);
  // Shrinking must not give the storage back.
  m_pixels.setBufferOptimizationMaxSize(std::numeric_limits<int32_t>::max());
  // The array grows to the full capacity before it is cut to the pixel count: 6 x 4 with capacity
  // 32 goes to 32 bytes, then 24.
  if (capacity > m_capacity) {
    m_pixels.resize(static_cast<int32_t>(capacity), false);
    m_capacity = capacity;
  }
  m_pixels.resize(static_cast<int32_t>(pixels), false);
  m_width = width;
  m_height = height;
}

}  // namespace varnel
