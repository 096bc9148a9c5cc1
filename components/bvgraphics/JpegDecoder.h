#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/MemoryChunkPtr.h"
#include "components/bvgraphics/BvImage.h"

namespace varnel {

namespace jaydec {
class JaydecDecoder;
}  // namespace jaydec

// Decodes a JPEG frame into a gray image at a reduced scale for motion
// detection, on the project's JPEG decoder core (its header parser, scan
// decoder and bit reader, not the shared library's exports). Compression c
// decodes at 1/c of the size in each direction for c of 1, 2, 4 and 8; other
// values use the nearest smaller of these (above 8: 8; 0 as 1). The image has
// the picture's real size at that scale (rounded up), not the size padded to
// whole JPEG blocks. At 1/8 every pixel is the mean of its 8 x 8 block as its
// DC term gives it; at 1/2 and 1/4 the mean of its 2 x 2 or 4 x 4 pixels.
//
// A frame whose scan data end before its last block gives error 223 at every
// scale. Every successful decode gives an image object of its own, so an
// image handed out earlier keeps its pixels.
class JpegDecoder {
 public:
  // Error codes besides those of the JPEG library.
  static constexpr int32_t kErrorEmptyImage = -100;  // no data, or a side of 0 pixels
  static constexpr int32_t kErrorTooLarge = -101;    // a sample plane beyond 2^27 bytes

  // Each decoder has a JPEG decoder state of its own (the project's decoder
  // core, not the process-wide state of the shared library's exports).
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // error gets 0 on success, else the JPEG library's code or one above; a
  // failed decode keeps the image of the last successful one.
  void decode(const MemoryChunkPtr& data, const uint8_t& compression, int32_t& error);
  // The image of the last successful decode; null before the first.
  std::shared_ptr<const BvImage> getImage() const { return m_image; }

  // The scale divisor (1, 2, 4 or 8) used for a compression value.
  static int32_t scaleFor(uint8_t compression);

 private:
  // A fresh image, or the one before the current image when nobody else
  // holds it any more (then its storage is reused).
  std::shared_ptr<BvImage> takeImage();

  // Decodes the gray plane at full size (decodeScale 1) or its DC terms
  // straight into block means (8); answers the bit reader's error, 223 when
  // the data ran out.
  int32_t decodeGrayPlane(const uint8_t* data, int32_t length, std::size_t scanOffset, int32_t decodeScale,
                          uint8_t* out, int32_t stride);

  std::unique_ptr<jaydec::JaydecDecoder> m_jaydec;
  std::shared_ptr<BvImage> m_image;
  std::shared_ptr<BvImage> m_spare;
  // The decoded plane when it cannot go straight into the image; kept from
  // frame to frame.
  std::vector<uint8_t> m_scratch;
};

}  // namespace varnel
