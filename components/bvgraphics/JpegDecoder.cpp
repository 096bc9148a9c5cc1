#include "components/bvgraphics/JpegDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "components/bvgraphics/JpegGeometry.h"
#include "jpeg/Jaydec.h"

namespace varnel {
namespace {

// The library's tables must be built once before the first decode.
void ensureLibraryReady() {
  static const int32_t ready = initLib();
  (void)ready;
}

// A scratch plane reused from decode to decode on this thread.
std::vector<uint8_t>& scratchPlane() {
  thread_local std::vector<uint8_t> plane;
  return plane;
}

// At 1/8 the library gives each block's DC value as coded (plus 128). With a
// DC quantisation value of 8 or more that value never leaves -128..127, so
// the block mean follows exactly as the inverse transform would give it.
std::array<uint8_t, 256> blockMeanTable(int32_t dcQuant) {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const int32_t mean = (((b - 128) * dcQuant + 4) >> 3) + 128;
    table[static_cast<std::size_t>(b)] = static_cast<uint8_t>(std::clamp(mean, 0, 255));
  }
  return table;
}

// Mean of each s x s cell of the plane, for the out image's size.
void boxMeans(const uint8_t* plane, int32_t planeWidth, int32_t s, BvImage& out) {
  const int32_t area = s * s;
  for (int32_t y = 0; y < out.getHeight(); ++y) {
    uint8_t* dst = out.row(y);
    const uint8_t* top = plane + static_cast<int64_t>(y) * s * planeWidth;
    for (int32_t x = 0; x < out.getWidth(); ++x) {
      int32_t sum = 0;
      const uint8_t* cell = top + static_cast<int64_t>(x) * s;
      for (int32_t r = 0; r < s; ++r) {
        const uint8_t* p = cell + static_cast<int64_t>(r) * planeWidth;
        for (int32_t c = 0; c < s; ++c) sum += p[c];
      }
      dst[x] = static_cast<uint8_t>((sum + area / 2) / area);
    }
  }
}

int32_t ceilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

}  // namespace

JpegDecoder::JpegDecoder() { ensureLibraryReady(); }

JpegDecoder::~JpegDecoder() = default;

std::shared_ptr<BvImage> JpegDecoder::takeImage() {
  if (m_spare && m_spare.use_count() == 1) return std::move(m_spare);
  return std::make_shared<BvImage>();
}

int32_t JpegDecoder::scaleFor(uint8_t compression) {
  if (compression >= 8) return 8;
  if (compression >= 4) return 4;
  if (compression >= 2) return 2;
  return 1;
}

void JpegDecoder::decode(const MemoryChunkPtr& data, const uint8_t& compression, int32_t& error) {
  error = 0;
  const std::string_view bytes = data.view();
  if (bytes.empty()) {
    error = kErrorEmptyImage;
    return;
  }
  std::array<int32_t, 2> dims{};
  error = readHeader(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), dims.data());
  if (error != 0) return;
  JpegGeometry geometry;
  if (!JpegGeometry::read(bytes, geometry) || geometry.height != dims[0] || geometry.width != dims[1]) {
    resetDecoder();
    error = -1;
    return;
  }
  if (geometry.width <= 0 || geometry.height <= 0 || geometry.planeWidth <= 0 || geometry.planeHeight <= 0) {
    error = kErrorEmptyImage;
    return;
  }
  const int64_t planeArea = int64_t{geometry.planeWidth} * geometry.planeHeight;
  if (planeArea > BvImage::kMaxPixels * 2) {
    error = kErrorTooLarge;
    return;
  }

  const int32_t scale = scaleFor(compression);
  // Exact block means come from the DC values only while these cannot clip.
  const bool dcExact = geometry.dcQuant >= 8;
  const int32_t decodeScale = (scale == 8 && dcExact) ? 8 : 1;
  const int64_t planeBytes = planeArea / (int64_t{decodeScale} * decodeScale);

  // Full size with unpadded rows: the library fills the image in place (the
  // padding rows lie past its pixels, inside its storage).
  const bool direct = decodeScale == 1 && scale == 1 && geometry.planeWidth == geometry.width;
  std::shared_ptr<BvImage> image = takeImage();
  image->reshape(ceilDiv(geometry.width, scale), ceilDiv(geometry.height, scale), direct ? planeBytes : 0);
  std::vector<uint8_t>& scratch = scratchPlane();
  uint8_t* plane = nullptr;
  if (direct) {
    plane = image->storage();
  } else {
    if (scratch.size() < static_cast<std::size_t>(planeBytes)) scratch.resize(static_cast<std::size_t>(planeBytes));
    plane = scratch.data();
  }
  error = fillDIBits(plane, static_cast<int32_t>(planeBytes), decodeScale, 1);
  if (error != 0) {
    m_spare = std::move(image);
    return;
  }

  const int32_t planeStride = geometry.planeWidth / decodeScale;
  if (decodeScale == 8) {
    const std::array<uint8_t, 256> mean = blockMeanTable(geometry.dcQuant);
    for (int32_t y = 0; y < image->getHeight(); ++y) {
      const uint8_t* src = plane + static_cast<int64_t>(y) * planeStride;
      uint8_t* dst = image->row(y);
      for (int32_t x = 0; x < image->getWidth(); ++x) dst[x] = mean[src[x]];
    }
  } else if (scale == 1) {
    if (!direct) {
      for (int32_t y = 0; y < image->getHeight(); ++y) {
        std::memcpy(image->row(y), plane + static_cast<int64_t>(y) * planeStride,
                    static_cast<std::size_t>(image->getWidth()));
      }
    }
  } else {
    boxMeans(plane, planeStride, scale, *image);
  }
  m_spare = std::move(m_image);
  m_image = std::move(image);
}

}  // namespace varnel
