/*
 * Encodes synthetic RGB pictures with libjpeg, decodes JPEG streams with it into gray, RGB,
 * component planes or DC coefficients for use as expected results, and loads a shared library by
 * symbol name. The decoding functions share one path: a Decompressor parses the header, the
 * function picks its output settings, then drains the image and finishes. Those settings must fall
 * between header and start, because reading the header sets defaults and starting fixes the
 * pipeline. Errors libjpeg treats as fatal surface as std::runtime_error.
 */
#include "jpeg/tests/JpegFixtures.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <type_traits>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace varnel::jaydec::test {

namespace {

struct ErrorManager {
  jpeg_error_mgr base;
};

// libjpeg requires that error_exit never return to it, so the formatted message leaves as an
// exception instead of the default handler's process exit.
[[noreturn]] void throwError(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  throw std::runtime_error(message);
}

// Keeps the object in place and the input alive: info.err points at the err member beside it, and
// jpeg_mem_src reads the caller's bytes without copying them.
struct Decompressor {
  jpeg_decompress_struct info{};
  jpeg_error_mgr err{};
  explicit Decompressor(const Bytes& jpeg) {
    // The error table is attached before the create call, which may already report an error.
    // jpeg_std_error fills in every handler, so the override has to follow it.
    info.err = jpeg_std_error(&err);
    err.error_exit = throwError;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }
};

}  // namespace

void setSampling(EncodeOptions& o, int yh, int yv) {
  o.sampling[0][0] = yh;
  o.sampling[0][1] = yv;
  o.sampling[1][0] = o.sampling[1][1] = o.sampling[2][0] = o.sampling[2][1] = 1;
}

Bytes makeRgb(int width, int height, unsigned seed) {
  // Gradients, hard edges and noise so that blocks carry DC and many AC terms.
  std::mt19937 rng(seed);
  Bytes rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
      // Noise spans -20 to 20 and takes one draw per pixel in row order, so equal size and seed
      // give equal pixels.
      const int noise = static_cast<int>(rng() % 41) - 20;
      // Cells of 7x5 pixels form diagonal bands, one cell in three: x = 0 to 6 on row 0 is raised,
      // x = 7 to 20 is not, x = 21 is again.
      const bool edge = ((x / 7) + (y / 5)) % 3 == 0;
      const int r = (x * 255) / std::max(1, width - 1) + noise;
      const int g = (y * 255) / std::max(1, height - 1) - noise + (edge ? 60 : 0);
      // Blue wraps instead of clamping, which adds sharp jumps: outside an edge cell, x + y = 63
      // gives 252 and 64 gives 0.
      const int b = ((x + y) * 4 + (edge ? 200 : 0)) % 256;
      rgb[i] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
      rgb[i + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
      rgb[i + 2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
    }
  }
  return rgb;
}

Bytes encodeJpeg(const EncodeOptions& o) {
  if (o.flatGray >= 0) {
    return encodeRgb(Bytes(static_cast<std::size_t>(o.width) * o.height * 3, static_cast<std::uint8_t>(o.flatGray)), o);
  }
  return encodeRgb(makeRgb(o.width, o.height, o.seed), o);
}

Bytes encodeRgb(const Bytes& rgb, const EncodeOptions& o) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  err.error_exit = throwError;
  jpeg_create_compress(&info);
  // Starting from null makes libjpeg allocate the buffer and replace it as it grows. Pointer and
  // size are final only after jpeg_finish_compress, and the buffer is the caller's to free.
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&info, &out, &outSize);
  info.image_width = static_cast<JDIMENSION>(o.width);
  info.image_height = static_cast<JDIMENSION>(o.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Defaults depend on the input colour space set above and overwrite tables and sampling, so the
  // option overrides come afterwards.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, o.quality, TRUE);
  if (o.flatQuant > 0) {
    unsigned int table[64];
    for (unsigned int& v : table) v = static_cast<unsigned int>(o.flatQuant);
    // A scale of 100 percent keeps the values as given; TRUE limits them to 255 for baseline, so
    // 300 would become 255.
    jpeg_add_quant_table(&info, 0, table, 100, TRUE);
    jpeg_add_quant_table(&info, 1, table, 100, TRUE);
  }
  for (int c = 0; c < 3; ++c) {
    info.comp_info[c].h_samp_factor = o.sampling[c][0];
    info.comp_info[c].v_samp_factor = o.sampling[c][1];
  }
  info.restart_interval = static_cast<unsigned int>(o.restartInterval);
  info.optimize_coding = o.optimize ? TRUE : FALSE;
  info.dct_method = JDCT_ISLOW;
  if (o.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<JSAMPLE*>(rgb.data() + static_cast<std::size_t>(info.next_scanline) * o.width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  Bytes result(out, out + outSize);
  jpeg_destroy_compress(&info);
  std::free(out);
  return result;
}

Bytes referenceGray(const Bytes& jpeg) {
  Decompressor d(jpeg);
  d.info.out_color_space = JCS_GRAYSCALE;
  d.info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d.info);
  Bytes gray(static_cast<std::size_t>(d.info.output_width) * d.info.output_height);
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = gray.data() + static_cast<std::size_t>(d.info.output_scanline) * d.info.output_width;
    jpeg_read_scanlines(&d.info, &row, 1);
  }
  jpeg_finish_decompress(&d.info);
  return gray;
}

Bytes referenceRgb(const Bytes& jpeg) {
  Decompressor d(jpeg);
  d.info.out_color_space = JCS_RGB;
  d.info.dct_method = JDCT_ISLOW;
  d.info.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&d.info);
  const std::size_t stride = static_cast<std::size_t>(d.info.output_width) * 3;
  Bytes rgb(stride * d.info.output_height);
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = rgb.data() + static_cast<std::size_t>(d.info.output_scanline) * stride;
    jpeg_read_scanlines(&d.info, &row, 1);
  }
  jpeg_finish_decompress(&d.info);
  return rgb;
}

std::vector<Plane> referencePlanes(const Bytes& jpeg) {
  Decompressor d(jpeg);
  // Raw output skips upsampling and colour conversion, so each component arrives at its own
  // resolution.
  d.info.raw_data_out = TRUE;
  d.info.dct_method = JDCT_ISLOW;
  d.info.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&d.info);
  const int hmax = d.info.max_h_samp_factor;
  const int vmax = d.info.max_v_samp_factor;
  // Rounds up to whole MCUs: a 40x24 image at 2x2 has (40 + 15) / 16 = 3 per row and 2 rows,
  // giving a 48x32 luma plane and 24x16 chroma planes.
  const int mcusPerRow = (static_cast<int>(d.info.image_width) + 8 * hmax - 1) / (8 * hmax);
  const int mcuRows = (static_cast<int>(d.info.image_height) + 8 * vmax - 1) / (8 * vmax);
  std::vector<Plane> planes(3);
  for (int c = 0; c < 3; ++c) {
    Plane& p = planes[static_cast<std::size_t>(c)];
    p.h = d.info.comp_info[c].h_samp_factor;
    p.v = d.info.comp_info[c].v_samp_factor;
    // Room for whole blocks past the MCU padding too: libjpeg writes whole
    // blocks of the component's own grid.
    p.width = 8 * p.h * mcusPerRow;
    p.height = 8 * p.v * mcuRows;
    p.samples.assign(static_cast<std::size_t>(p.width) * (p.height + 8 * vmax), 0);
  }
  for (int mcuRow = 0; mcuRow < mcuRows; ++mcuRow) {
    std::vector<std::vector<JSAMPROW>> rows(3);
    JSAMPARRAY arrays[3];
    for (int c = 0; c < 3; ++c) {
      Plane& p = planes[static_cast<std::size_t>(c)];
      for (int r = 0; r < 8 * p.v; ++r) {
        rows[static_cast<std::size_t>(c)].push_back(p.samples.data() +
                                                    static_cast<std::size_t>(mcuRow * 8 * p.v + r) * p.width);
      }
      arrays[c] = rows[static_cast<std::size_t>(c)].data();
    }
    // Each call delivers one MCU row. The count is in luma-scale lines, 16 when vmax is 2, while a
    // component with v = 1 fills only 8 rows.
    jpeg_read_raw_data(&d.info, arrays, static_cast<JDIMENSION>(8 * vmax));
  }
  jpeg_finish_decompress(&d.info);
  // Drops the spare rows at the bottom; the row width is unchanged, so the kept samples stay where
  // they are.
  for (Plane& p : planes) p.samples.resize(static_cast<std::size_t>(p.width) * p.height);
  return planes;
}

std::vector<DcGrid> referenceDc(const Bytes& jpeg) {
  Decompressor d(jpeg);
  // Stops after entropy decoding, so values are still quantised. The arrays belong to the
  // decompressor and must be read before it finishes.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d.info);
  const int hmax = d.info.max_h_samp_factor;
  const int vmax = d.info.max_v_samp_factor;
  const int mcusPerRow = (static_cast<int>(d.info.image_width) + 8 * hmax - 1) / (8 * hmax);
  const int mcuRows = (static_cast<int>(d.info.image_height) + 8 * vmax - 1) / (8 * vmax);
  std::vector<DcGrid> grids(3);
  for (int c = 0; c < 3; ++c) {
    jpeg_component_info* comp = &d.info.comp_info[c];
    DcGrid& g = grids[static_cast<std::size_t>(c)];
    g.blocksWide = comp->h_samp_factor * mcusPerRow;
    g.blocksHigh = comp->v_samp_factor * mcuRows;
    for (int by = 0; by < g.blocksHigh; ++by) {
      JBLOCKARRAY row = (*d.info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d.info), arrays[c],
                                                          static_cast<JDIMENSION>(by), 1, FALSE);
      for (int bx = 0; bx < g.blocksWide; ++bx) g.dc.push_back(row[0][bx][0]);
    }
  }
  jpeg_finish_decompress(&d.info);
  return grids;
}

// Only the low 10 bits count, so large values wrap: -128 gives 0, 0 gives 128, 127 to 511 give
// 255, and 512 is taken as -512 and gives 0.
std::uint8_t signedByte(std::int32_t value) {
  const int i = static_cast<int>(static_cast<std::uint32_t>(value) & 1023u);
  if (i < 128) return static_cast<std::uint8_t>(i + 128);
  if (i < 512) return 255;
  if (i < 896) return 0;
  return static_cast<std::uint8_t>(i - 896);
}

std::string JaydecLib::libraryPath() { return JAYDEC_LIBRARY_PATH; }

JaydecLib::JaydecLib() {
  namespace fs = std::filesystem;
  static int counter = 0;
  const fs::path copy = fs::temp_directory_path() /
                        ("libJaydec-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".so");
  fs::copy_file(libraryPath(), copy, fs::copy_options::overwrite_existing);
  // RTLD_NOW reports unresolved symbols here rather than at a first call, and RTLD_LOCAL keeps one
  // copy's exports from satisfying another's lookups.
  handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The mapping outlives the directory entry, so the file can go at once, even when loading
  // failed.
  fs::remove(copy);
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  // The pointer type comes from the member passed in; dlsym matches names only, so a wrong
  // signature in the header goes undetected.
  auto bind = [&](auto& fn, const char* name) {
    void* sym = dlsym(handle_, name);
    if (sym == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
  bind(initLib, "initLib");
  bind(readHeader, "readHeader");
  bind(fillDIBits, "fillDIBits");
  bind(fillGrayScaleBuffer, "fillGrayScaleBuffer");
  bind(resetDecoder, "resetDecoder");
  bind(slowIDCT, "slowIDCT");
  bind(compareDataBuffersByMap, "compareDataBuffersByMap");
  bind(DllMain, "DllMain");
}

JaydecLib::~JaydecLib() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace varnel::jaydec::test
