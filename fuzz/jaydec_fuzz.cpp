// JPEG decoder: header parsing and every kind of fill over arbitrary bytes.
// An input holding a second SOI is taken as two images for one decoder, the
// way a camera stream reaches it: the second one meets the tables, headers
// and state that the first one left (a pending header, kept tables, a frame
// header refused half way).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg/JaydecDecoder.h"

using varnel::jaydec::JaydecDecoder;

namespace {

struct Image {
  const std::uint8_t* data;
  std::int32_t length;
};

// Every fill of one image whose planes are small enough; the header is read
// again before each.
void decodeAllWays(JaydecDecoder& decoder, const Image& image) {
  std::int32_t dims[2];
  if (decoder.readHeader(image.data, image.length, dims) != 0 ||
      decoder.state() != varnel::jaydec::DecoderState::HeaderRead)
    return;
  const auto& scan = decoder.scan();
  const std::int64_t plane = std::int64_t{scan.components[0].planeWidth} * scan.components[0].planeHeight;
  const std::int64_t colour = std::int64_t{scan.width} * scan.height * 3;
  // Large frames decode correctly but slowly; the header alone is checked.
  if (plane > (1 << 20) || colour > (3 << 20)) return;
  struct Mode {
    std::int64_t size;
    int scale;
    int gray;
    bool oneBuffer;
  };
  const Mode modes[] = {{plane, 1, 1, false},       {plane / 64, 8, 1, false}, {colour, 1, 0, false},
                        {colour / 64, 8, 0, false}, {plane, 1, 0, true},       {plane / 64, 8, 0, true}};
  for (const Mode& m : modes) {
    if (decoder.readHeader(image.data, image.length, dims) != 0) return;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(m.size));
    const auto n = static_cast<std::int32_t>(m.size);
    if (m.oneBuffer) {
      decoder.fillGrayScaleBuffer(buffer.data(), n, m.scale);
    } else {
      decoder.fillDIBits(buffer.data(), n, m.scale, m.gray);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::uint8_t* end = data + size;
  const std::uint8_t soi[] = {0xFF, 0xD8};
  const std::uint8_t* second = size > 2 ? std::search(data + 2, end, soi, soi + 2) : end;
  auto decoder = std::make_unique<JaydecDecoder>();
  decoder->initLib();
  if (second == end) {
    decodeAllWays(*decoder, Image{data, static_cast<std::int32_t>(size)});
    return 0;
  }
  // The first image's header is left pending for the second one to meet.
  std::int32_t dims[2];
  const Image first{data, static_cast<std::int32_t>(second - data)};
  const Image next{second, static_cast<std::int32_t>(end - second)};
  decodeAllWays(*decoder, first);
  decoder->readHeader(first.data, first.length, dims);
  decodeAllWays(*decoder, next);
  return 0;
}
