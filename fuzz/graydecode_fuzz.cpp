// Gray JPEG decoding for motion detection: header geometry and the decode at
// every compression over arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "components/bvgraphics/JpegDecoder.h"
#include "components/bvgraphics/JpegGeometry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  varnel::JpegGeometry geometry;
  // Large frames decode correctly but slowly; their header alone is checked.
  if (varnel::JpegGeometry::read(bytes, geometry) &&
      std::int64_t{geometry.planeWidth} * geometry.planeHeight > (1 << 20)) {
    return 0;
  }
  static varnel::JpegDecoder decoder;
  for (std::uint8_t compression : {1, 2, 4, 8}) {
    std::int32_t error = 0;
    decoder.decode(varnel::MemoryChunkPtr(const_cast<std::uint8_t*>(data), static_cast<std::int32_t>(size)),
                   compression, error);
    const auto image = decoder.getImage();
    if (error == 0 && (!image || image->getPixels().size() != image->getWidth() * image->getHeight())) __builtin_trap();
  }
  return 0;
}
