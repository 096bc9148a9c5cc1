/*
 * Makes reproducible gray pictures, encodes them through the project's JPEG fixtures and decodes
 * them with libjpeg-turbo for comparison. A test usually draws a scene, passes it to encode, and
 * gives the resulting bytes both to the decoder under test and to decodeReference.
 */
#include "components/bvgraphics/tests/TestJpeg.h"

#include "jpeg/tests/JpegFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace varnel::testjpeg {

void addNoise(Gray& picture, int amplitude) {
  // The state restarts at the same value on every call, which makes the noise repeatable. It must
  // not be 0, because xorshift would then stay at 0.
  uint32_t h = 2463534242u;  // xorshift32
  for (auto& p : picture.pixels) {
    h ^= h << 13;
    h ^= h >> 17;
    h ^= h << 5;
    // For amplitude 3 the remainder runs from 0 to 6, which gives -3 to 3.
    const int noise = static_cast<int>(h % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
    p = static_cast<uint8_t>(std::clamp(static_cast<int>(p) + noise, 0, 255));
  }
}

Gray scene(int width, int height, int sx, int sy, int square) {
  Gray g;
  g.width = width;
  g.height = height;
  g.pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Smooth gradients plus a coarse checker: realistic, well compressible.
      int v = 60 + (x * 80) / std::max(width, 1) + (y * 40) / std::max(height, 1);
      if (((x / 32) + (y / 32)) % 2 == 0) v += 20;
      // The sum stays below 60 + 80 + 40 + 20 = 200, so it fits in a byte and the square at 240
      // stands out.
      g.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<uint8_t>(v);
    }
  }
  if (sx >= 0) {
    // Clips the square to the picture. A negative sy cuts off its top, while a negative sx was
    // already ruled out above.
    for (int y = std::max(sy, 0); y < std::min(sy + square, height); ++y) {
      for (int x = sx; x < std::min(sx + square, width); ++x) g.pixels[static_cast<std::size_t>(y) * width + x] = 240;
    }
  }
  return g;
}

std::string encode(const Gray& picture, const EncodeOptions& options) {
  jaydec::test::EncodeOptions o;
  o.width = picture.width;
  o.height = picture.height;
  o.quality = options.quality;
  o.restartInterval = options.restartInterval;
  // The fixture's own sampling setting stays in place unless 4:4:4 is asked for.
  if (!options.subsample420) jaydec::test::setSampling(o, 1, 1);
  // Equal red, green and blue give neutral chroma, so the luma plane carries the gray values.
  jaydec::test::Bytes rgb(picture.pixels.size() * 3);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i)
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = picture.pixels[i];
  const jaydec::test::Bytes jpeg = jaydec::test::encodeRgb(rgb, o);
  return std::string(jpeg.begin(), jpeg.end());
}

Gray decodeReference(const std::string& jpeg, int denom) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  // The standard error handler ends the process on a fatal error, so the throw below covers just a
  // header result other than OK.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    throw std::runtime_error("reference decoder: bad header");
  }
  // These settings must come after jpeg_read_header, which fills in defaults, and before
  // jpeg_start_decompress, which works out the output size from them.
  cinfo.out_color_space = JCS_GRAYSCALE;
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned int>(denom);
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  Gray g;
  g.width = static_cast<int>(cinfo.output_width);
  g.height = static_cast<int>(cinfo.output_height);
  g.pixels.resize(static_cast<std::size_t>(g.width) * g.height);
  // jpeg_read_scanlines advances output_scanline, which ends the loop and also selects the row to
  // fill.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {g.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * g.width};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return g;
}

}  // namespace varnel::testjpeg
