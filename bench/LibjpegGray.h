#pragma once

// libjpeg-turbo's gray decoding, the reference that the decoder and motion
// benchmarks measure against: accurate integer IDCT, one decompressor kept
// for every frame.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace varnel::bench {

class LibjpegGray {
 public:
  LibjpegGray() {
    info_.err = jpeg_std_error(&err_);
    err_.error_exit = throwError;
    jpeg_create_decompress(&info_);
  }
  ~LibjpegGray() { jpeg_destroy_decompress(&info_); }
  LibjpegGray(const LibjpegGray&) = delete;
  LibjpegGray& operator=(const LibjpegGray&) = delete;

  // Decodes jpeg at 1/denom into out (resized to the picture); throws on
  // a damaged frame.
  void decode(const void* jpeg, std::size_t size, unsigned denom, std::vector<uint8_t>& out) {
    jpeg_mem_src(&info_, static_cast<const unsigned char*>(jpeg), static_cast<unsigned long>(size));
    jpeg_read_header(&info_, TRUE);
    info_.out_color_space = JCS_GRAYSCALE;
    info_.dct_method = JDCT_ISLOW;
    info_.scale_num = 1;
    info_.scale_denom = denom;
    jpeg_start_decompress(&info_);
    out.resize(static_cast<std::size_t>(info_.output_width) * info_.output_height);
    while (info_.output_scanline < info_.output_height) {
      JSAMPROW row = out.data() + static_cast<std::size_t>(info_.output_scanline) * info_.output_width;
      jpeg_read_scanlines(&info_, &row, 1);
    }
    jpeg_finish_decompress(&info_);
  }

 private:
  [[noreturn]] static void throwError(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    throw std::runtime_error(message);
  }

  jpeg_decompress_struct info_{};
  jpeg_error_mgr err_{};
};

}  // namespace varnel::bench
