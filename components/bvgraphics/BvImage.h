#pragma once

#include <cstdint>

#include "base/ByteArray.h"

namespace varnel {

// A gray image: width x height bytes, one gray value 0..255 per pixel, row
// after row from the top.
class BvImage {
 public:
  // Largest number of pixels an image may hold.
  static constexpr int64_t kMaxPixels = int64_t{1} << 26;

  BvImage() = default;
  // All pixels 0. Throws std::invalid_argument for a negative size or one
  // above kMaxPixels.
  BvImage(int32_t width, int32_t height);

  // Gives the image a new size without clearing it (its pixels are then
  // unspecified) and keeps storage for at least `capacity` bytes, so that a
  // decoder can fill padded rows in place and an image can be reused for
  // the next frame without a new allocation. Throws like the constructor.
  void reshape(int32_t width, int32_t height, int64_t capacity = 0);
  // The first byte of the storage: capacity bytes, of which the first
  // width x height are the pixels.
  uint8_t* storage() { return data(); }
  int64_t capacity() const { return m_capacity; }

  int32_t getWidth() const { return m_width; }
  int32_t getHeight() const { return m_height; }
  bool isEmpty() const { return m_width == 0 || m_height == 0; }
  const ByteArray& getPixels() const { return m_pixels; }

  // Row y's first pixel; y must lie inside the image.
  uint8_t* row(int32_t y) { return data() + static_cast<int64_t>(y) * m_width; }
  const uint8_t* row(int32_t y) const { return data() + static_cast<int64_t>(y) * m_width; }
  uint8_t pixel(int32_t x, int32_t y) const { return row(y)[x]; }

 private:
  uint8_t* data() { return static_cast<uint8_t*>(m_pixels.getPointer()); }
  const uint8_t* data() const { return m_pixels.data(); }

  int32_t m_width = 0;
  int32_t m_height = 0;
  int64_t m_capacity = 0;
  ByteArray m_pixels;
};

}  // namespace varnel
