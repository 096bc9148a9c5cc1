/*
 * Turns one JPEG frame into a gray image in three steps: parse the headers twice and compare the
 * results, decode the first component's plane, then bring it to the output size. Scale 8 needs
 * just the DC terms, while 1, 2 and 4 decode the full plane, which boxMeans averages for 2 and 4.
 * Two image slots, m_image and m_spare, rotate after a success, so storage is reused without
 * touching an image a caller still holds. The header state in m_jaydec must belong to the frame
 * being decoded.
 */
#include "components/bvgraphics/JpegDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "components/bvgraphics/JpegGeometry.h"
#include "jpeg/BitReader.h"
#include "jpeg/JaydecDecoder.h"
#include "jpeg/ScanDecoder.h"

namespace varnel {
namespace {

// Mean of each s x s cell of the plane, for the out image's size.
void boxMeans(const uint8_t* plane, int32_t planeWidth, int32_t s, BvImage& out) {
  // Adding half the area before dividing rounds to nearest: for s = 2, a sum of 10 gives (10 + 2)
  // / 4 = 3. At the right and bottom edges a cell may take in padding samples, as with a picture
  // 17 wide in a plane 24 wide.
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

// Rounds up for a >= 0 and b > 0: 17 pixels at 1/8 give (17 + 7) / 8 = 3.
int32_t ceilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

}  // namespace

JpegDecoder::JpegDecoder() : m_jaydec(std::make_unique<jaydec::JaydecDecoder>()) { m_jaydec->initLib(); }

JpegDecoder::~JpegDecoder() = default;

std::shared_ptr<BvImage> JpegDecoder::takeImage() {
  // A count of 1 means the decoder is the sole holder. Moving it out leaves m_spare null, so the
  // same object cannot be handed out twice.
  if (m_spare && m_spare.use_count() == 1) return std::move(m_spare);
  return std::make_shared<BvImage>();
}

int32_t JpegDecoder::scaleFor(uint8_t compression) {
  if (compression >= 8) return 8;
  if (compression >= 4) return 4;
  if (compression >= 2) return 2;
  return 1;
}

int32_t JpegDecoder::decodeGrayPlane(const uint8_t* data, int32_t length, std::size_t scanOffset, int32_t decodeScale,
                                     uint8_t* out, int32_t stride) {
  // Starts at the first scan's data. The scan, tables and restart interval come from m_jaydec, so
  // readHeader must have succeeded on these same bytes.
  jaydec::BitReader reader(data, static_cast<std::size_t>(length), scanOffset);
  std::array<jaydec::ComponentTarget, 3> targets{};
  // Just the first component gets an output buffer; the other two targets stay value-initialized.
  targets[0] = jaydec::ComponentTarget{out, stride, true};
  jaydec::ScanDecoder decoder(m_jaydec->scan(), m_jaydec->tables(), m_jaydec->restartInterval(),
                              m_jaydec->outputTables());
  if (decodeScale == 1) {
    // Data running out counts as an error here too, as at 1/8: a frame cut
    // short would otherwise show a flat tail, read as motion and become the
    // reference.
    decoder.decodeFull(reader, targets);
  } else {
    decoder.decodeDcOnly(reader, targets, jaydec::ScanDecoder::DcSample::Mean);
  }
  return reader.error();
}

void JpegDecoder::decode(const MemoryChunkPtr& data, const uint8_t& compression, int32_t& error) {
  error = 0;
  const std::string_view bytes = data.view();
  if (bytes.empty()) {
    error = kErrorEmptyImage;
    return;
  }
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  std::array<int32_t, 2> dims{};
  error = m_jaydec->readHeader(raw, length, dims.data());
  if (error != 0) return;
  const jaydec::ScanComponent& gray = m_jaydec->scan().components[0];
  JpegGeometry geometry;
  // scanDataOffset comes from JpegGeometry, the tables from the decoder core. They are used
  // together once both agree on the picture and plane sizes; dims holds the height first, then the
  // width.
  if (!JpegGeometry::read(bytes, geometry) || geometry.height != dims[0] || geometry.width != dims[1] ||
      geometry.planeWidth != gray.planeWidth || geometry.planeHeight != gray.planeHeight) {
    error = -1;
    return;
  }
  if (geometry.width <= 0 || geometry.height <= 0 || gray.planeWidth <= 0 || gray.planeHeight <= 0) {
    error = kErrorEmptyImage;
    return;
  }
  // The limit applies to the padded plane at full size, whatever the scale, and is checked before
  // any pixel storage is requested.
  const int64_t planeArea = int64_t{gray.planeWidth} * gray.planeHeight;
  if (planeArea > BvImage::kMaxPixels * 2) {
    error = kErrorTooLarge;
    return;
  }

  const int32_t scale = scaleFor(compression);
  const int32_t decodeScale = scale == 8 ? 8 : 1;
  // Both plane sides are multiples of 8, so the division is exact: a 640 x 480 plane at 1/8 takes
  // 80 * 60 = 4800 bytes.
  const int64_t planeBytes = planeArea / (int64_t{decodeScale} * decodeScale);
  const int32_t planeStride = gray.planeWidth / decodeScale;

  std::shared_ptr<BvImage> image = takeImage();
  const int32_t outWidth = ceilDiv(geometry.width, scale);
  // Rows as wide as the plane's: the plane is filled in place (its padding
  // rows lie past the pixels, inside the image's storage).
  const bool direct = decodeScale == scale && planeStride == outWidth;
  // The plane can have more rows than the picture: 1920 x 1080 in 4:2:0 pads to 1088 rows, so at
  // 1/8 the decoder writes 136 rows of 240 bytes where the image shows 135. planeBytes makes room
  // for the extra row.
  image->reshape(outWidth, ceilDiv(geometry.height, scale), direct ? planeBytes : 0);
  uint8_t* plane = nullptr;
  if (direct) {
    plane = image->storage();
  } else {
    // Grows but does not shrink, so frames of a steady size allocate once.
    if (m_scratch.size() < static_cast<std::size_t>(planeBytes)) m_scratch.resize(static_cast<std::size_t>(planeBytes));
    plane = m_scratch.data();
  }
  error = decodeGrayPlane(raw, length, geometry.scanDataOffset, decodeScale, plane, planeStride);
  if (error != 0) {
    // m_image has not been touched yet, so the last good picture stays current and the half-filled
    // one becomes the spare.
    m_spare = std::move(image);
    return;
  }

  if (decodeScale == scale) {
    if (!direct) {
      // Drops the padding at the end of each row: 100 pixels in a 112-byte stride copy 100 bytes.
      for (int32_t y = 0; y < image->getHeight(); ++y) {
        std::memcpy(image->row(y), plane + static_cast<int64_t>(y) * planeStride,
                    static_cast<std::size_t>(image->getWidth()));
      }
    }
  } else {
    boxMeans(plane, planeStride, scale, *image);
  }
  // The order matters: the outgoing image must reach m_spare before m_image is overwritten.
  m_spare = std::move(m_image);
  m_image = std::move(image);
}

}  // namespace varnel
