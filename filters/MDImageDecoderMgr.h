#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filters/MDImageDecoder.h"

namespace varnel {

// Hands out one shared image decoder per compression value; one manager
// serves all motion detectors of a chain.
class MDImageDecoderMgr {
 public:
  // The decoder for this compression, made on first request.
  std::shared_ptr<MDImageDecoder> getDecoder(uint8_t compression);

  std::size_t decoderCount() const { return m_decoders.size(); }

 private:
  std::vector<std::shared_ptr<MDImageDecoder>> m_decoders;
};

}  // namespace varnel
