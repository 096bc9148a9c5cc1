/*
 * Searches the decoders by their current compression and adds one if none matches, so detectors
 * with equal compression share a decoder and its remembered frame.
 */
#include "filters/MDImageDecoderMgr.h"

namespace varnel {

std::shared_ptr<MDImageDecoder> MDImageDecoderMgr::getDecoder(uint8_t compression) {
  for (const auto& decoder : m_decoders) {
    if (decoder->compression() == compression) return decoder;
  }
  auto decoder = std::make_shared<MDImageDecoder>();
  decoder->setCompression(compression);
  m_decoders.push_back(decoder);
  return decoder;
}

}  // namespace varnel
