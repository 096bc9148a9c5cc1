#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "components/bvgraphics/JpegDecoder.h"

namespace varnel {

// The images that the motion search compares: one pixel per 8 x 8 block of
// a JPEG frame's gray plane, the block's true mean brightness, as the live
// motion detector's decoder gives it at compression 8. (The decoder
// library's 1/8 export gives the blocks' coded DC values instead, which
// follow the brightness only near quality 75.)
class BlockMeanDecoder {
 public:
  // 0 and pixels = dims[1] x dims[0] bytes, rows top first, dims[0] the
  // height and dims[1] the width in blocks (partial blocks included); else
  // the decoder's error code, and pixels and dims are unspecified.
  int32_t decode(std::string_view data, std::vector<uint8_t>& pixels, int32_t dims[2]);

 private:
  JpegDecoder m_decoder;
};

}  // namespace varnel
