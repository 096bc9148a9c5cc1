/*
 * Answers from the remembered image while the frame, its data pointer and its length all match,
 * and otherwise runs the JPEG decoder and remembers the new result.
 */
#include "filters/MDImageDecoder.h"

#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"

namespace varnel {

int32_t MDImageDecoder::decodeImage(const std::shared_ptr<VarnelFrame>& newFrame,
                                    std::shared_ptr<const BvImage>& imgData) {
  if (!newFrame || newFrame->getDataType() != FrameDataType::kJpegImage) return kNotAnImage;
  const MemoryChunkPtr data = newFrame->getDataPtr();
  if (newFrame == m_currentFrame && data.getPointer() == m_currentData && data.getLength() == m_currentLength) {
    imgData = m_currentImage;
    return 0;
  }
  int32_t error = 0;
  ++m_decodeCount;
  m_jpegDecoder.decode(data, m_compression, error);
  // Leaves before the remembered fields change, so they still belong together; asking for the
  // failed frame again decodes again.
  if (error != 0) return error | kDecoderErrorBit;
  m_currentFrame = newFrame;
  m_currentData = data.getPointer();
  m_currentLength = data.getLength();
  m_currentImage = m_jpegDecoder.getImage();
  imgData = m_currentImage;
  return 0;
}

}  // namespace varnel
