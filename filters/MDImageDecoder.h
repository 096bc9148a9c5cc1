#pragma once

#include <cstdint>
#include <memory>

#include "components/bvgraphics/BvImage.h"
#include "components/bvgraphics/JpegDecoder.h"

namespace varnel {

class VarnelFrame;

// Turns JPEG frames into gray images at one compression value and remembers
// the last frame it decoded, so that the motion detectors of a chain that
// look at the same frame decode it once.
class MDImageDecoder {
 public:
  // Answer for a frame that is not a JPEG image.
  static constexpr int32_t kNotAnImage = 1;
  // Bit set on the JPEG decoder's own error codes.
  static constexpr int32_t kDecoderErrorBit = 0x40000000;

  // The frame of the last successful decode (held, so it cannot be confused
  // with a later frame at the same address); null before the first.
  const std::shared_ptr<VarnelFrame>& getCurrentVarnelFrame() const { return m_currentFrame; }
  const std::shared_ptr<const BvImage>& getCurrentDecodedImage() const { return m_currentImage; }
  // 0 and imgData = the frame's gray image; kNotAnImage for a frame that is
  // not an image; the decoder's code with kDecoderErrorBit for one it could
  // not decode. On failure imgData and the remembered pair stay.
  int32_t decodeImage(const std::shared_ptr<VarnelFrame>& newFrame, std::shared_ptr<const BvImage>& imgData);

  uint8_t compression() const { return m_compression; }
  // Does not forget the remembered frame.
  void setCompression(uint8_t value) { m_compression = value; }

  // How often the JPEG decoder has been asked to decode.
  int64_t decodeCount() const { return m_decodeCount; }

 private:
  std::shared_ptr<const BvImage> m_currentImage;
  uint8_t m_compression = 0;
  std::shared_ptr<VarnelFrame> m_currentFrame;
  // The data the remembered image was decoded from: a frame given new data
  // since then is decoded again.
  const void* m_currentData = nullptr;
  int32_t m_currentLength = 0;
  JpegDecoder m_jpegDecoder;
  int64_t m_decodeCount = 0;
};

}  // namespace varnel
