/*
 * Turns one JPEG frame into block means by running the member decoder at compression 8 and copying
 * its image out.
 */
#include "rewindle/BlockMeanDecoder.h"

#include <climits>
#include <cstring>

#include "base/MemoryChunkPtr.h"

namespace varnel {

int32_t BlockMeanDecoder::decode(std::string_view data, std::vector<uint8_t>& pixels, int32_t dims[2]) {
  // Checked first because the length is narrowed to int32_t below.
  if (data.size() > static_cast<size_t>(INT32_MAX)) return JpegDecoder::kErrorTooLarge;
  int32_t error = 0;
  const uint8_t eighth = 8;
  // The decoder only reads the frame's bytes.
  m_decoder.decode(MemoryChunkPtr(const_cast<char*>(data.data()), static_cast<int32_t>(data.size())), eighth, error);
  if (error != 0) return error;
  const std::shared_ptr<const BvImage> image = m_decoder.getImage();
  if (!image || image->isEmpty()) return JpegDecoder::kErrorEmptyImage;
  dims[0] = image->getHeight();
  dims[1] = image->getWidth();
  // Multiplied in 64 bits to avoid int overflow; 1920 x 1080 gives 135 * 240 = 32400.
  const auto size = static_cast<size_t>(int64_t{dims[0]} * dims[1]);
  pixels.resize(size);
  // A single copy relies on rows being contiguous, without padding.
  std::memcpy(pixels.data(), image->row(0), size);
  return 0;
}

}  // namespace varnel
