// JPEG decoder: header parsing and every kind of fill over arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg/JaydecDecoder.h"

using varnel::jaydec::JaydecDecoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const auto length = static_cast<std::int32_t>(size);
  auto decoder = std::make_unique<JaydecDecoder>();
  decoder->initLib();
  std::int32_t dims[2];
  if (decoder->readHeader(data, length, dims) != 0 ||
      decoder->state() != varnel::jaydec::DecoderState::HeaderRead)
    return 0;
  const auto& scan = decoder->scan();
  const std::int64_t plane =
      std::int64_t{scan.components[0].planeWidth} * scan.components[0].planeHeight;
  const std::int64_t colour = std::int64_t{scan.width} * scan.height * 3;
  // Large frames decode correctly but slowly; the header alone is checked.
  if (plane > (1 << 20) || colour > (3 << 20)) return 0;
  struct Mode {
    std::int64_t size;
    int scale;
    int gray;
    bool oneBuffer;
  };
  const Mode modes[] = {{plane, 1, 1, false},      {plane / 64, 8, 1, false},
                        {colour, 1, 0, false},     {colour / 64, 8, 0, false},
                        {plane, 1, 0, true},       {plane / 64, 8, 0, true}};
  for (const Mode& m : modes) {
    if (decoder->readHeader(data, length, dims) != 0) return 0;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(m.size));
    const auto n = static_cast<std::int32_t>(m.size);
    if (m.oneBuffer) {
      decoder->fillGrayScaleBuffer(buffer.data(), n, m.scale);
    } else {
      decoder->fillDIBits(buffer.data(), n, m.scale, m.gray);
    }
  }
  return 0;
}
