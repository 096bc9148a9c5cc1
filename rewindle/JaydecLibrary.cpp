/*
 * Binds the decoder library at run time and turns JPEG data into a reduced gray picture.
 * DecodeJpegToGray reads the header through the shared binding, sizes the buffer from it and then
 * has the library fill it. At scale 8 JpegPaddedPlane parses the JPEG markers itself, because the
 * buffer must then fit the padded plane and is cut to the picture afterwards. The header must be
 * read before the fill, which is given no JPEG data of its own.
 */
#include "rewindle/JaydecLibrary.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "platform/ProgramFolder.h"

namespace varnel {

JaydecLibrary& JaydecLibrary::instance() {
  static JaydecLibrary library;
  return library;
}

// The first candidate that opens wins. When none opens, or a symbol is not found, the pointers
// stay null and loaded() tells callers so.
JaydecLibrary::JaydecLibrary() {
  // By name first (the program's run path); then beside the program; then
  // where the build put it (a sanitizer's dlopen does not see the run path).
  std::vector<std::string> candidates = {kFileName};
  candidates.push_back(platform::executableFolder() + "/" + kFileName);
#ifdef JAYDEC_BUILD_DIR
  candidates.push_back(std::string(JAYDEC_BUILD_DIR) + "/" + kFileName);
#endif
  for (const auto& name : candidates) {
    m_handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle != nullptr) break;
  }
  if (m_handle == nullptr) return;
  m_initLib = reinterpret_cast<int32_t (*)()>(::dlsym(m_handle, "initLib"));
  m_readHeader = reinterpret_cast<int32_t (*)(const uint8_t*, int32_t, int32_t*)>(::dlsym(m_handle, "readHeader"));
  m_fillDIBits = reinterpret_cast<int32_t (*)(uint8_t*, int32_t, int32_t, int32_t)>(::dlsym(m_handle, "fillDIBits"));
}

JaydecLibrary::~JaydecLibrary() {
  if (m_handle != nullptr) ::dlclose(m_handle);
}

// Call only when loaded() is true, as the decoder pointers are not tested here. A library without
// initLib is still used, just without that step.
int32_t JaydecLibrary::readHeader(const uint8_t* data, int32_t length, int32_t* dims) {
  if (!m_initialised && m_initLib != nullptr) {
    m_initLib();
    m_initialised = true;
  }
  return m_readHeader(data, length, dims);
}

int32_t JaydecLibrary::fillDIBits(uint8_t* buffer, int32_t size, int32_t scale, int32_t grayOnly) {
  return m_fillDIBits(buffer, size, scale, grayOnly);
}

// Walks the marker segments up to the first scan header, keeping the sizes and sampling factors of
// the frame header met on the way. The outputs are written only when the result is true.
bool JpegPaddedPlane(std::string_view data, int32_t& planeWidth, int32_t& planeHeight) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const size_t n = data.size();
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  struct Component {
    int id, h, v;
  };
  std::array<Component, 4> comps{};
  int count = 0;
  int width = 0;
  int height = 0;
  size_t at = 2;
  while (at + 4 <= n) {
    if (p[at] != 0xFF) return false;
    const uint8_t m = p[at + 1];
    // A marker may be preceded by extra FF fill bytes; stepping one byte lets the last FF pair
    // with the marker code.
    if (m == 0xFF) {
      ++at;
      continue;
    }
    // TEM and the restart markers carry no length field, so only their two bytes are skipped.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      at += 2;
      continue;
    }
    // The big-endian length counts its own two bytes but not the marker, hence the steps of 2 +
    // len.
    const size_t len = static_cast<size_t>(p[at + 2]) << 8 | p[at + 3];
    if (len < 2 || at + 2 + len > n) return false;
    const uint8_t* seg = p + at + 4;
    // C4, C8 and CC lie within the frame header range but are the Huffman table, reserved and
    // arithmetic conditioning markers.
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof) {
      if (len < 8) return false;
      height = seg[1] << 8 | seg[2];
      width = seg[3] << 8 | seg[4];
      count = seg[5];
      if (count < 1 || count > 4 || len < 8 + 3 * static_cast<size_t>(count)) return false;
      for (int i = 0; i < count; ++i)
        comps[static_cast<size_t>(i)] = {seg[6 + 3 * i], seg[7 + 3 * i] >> 4, seg[7 + 3 * i] & 15};
    } else if (m == 0xDA) {
      if (count == 0 || width == 0 || height == 0 || len < 4) return false;
      // When no component has the id named by the scan, the first one in the frame header is used.
      int first = 0;
      for (int i = 0; i < count; ++i) {
        if (comps[static_cast<size_t>(i)].id == seg[1]) first = i;
      }
      int hmax = 1;
      int vmax = 1;
      for (int i = 0; i < count; ++i) {
        hmax = std::max(hmax, comps[static_cast<size_t>(i)].h);
        vmax = std::max(vmax, comps[static_cast<size_t>(i)].v);
      }
      const Component& c = comps[static_cast<size_t>(first)];
      if (c.h < 1 || c.v < 1) return false;
      // An MCU spans 8 * hmax by 8 * vmax pixels. For 1920 x 1080 with factors 2 x 2, the height
      // gives 16 * (1095 / 16) = 16 * 68 = 1088 and the width stays 1920.
      planeWidth = 8 * c.h * ((width + 8 * hmax - 1) / (8 * hmax));
      planeHeight = 8 * c.v * ((height + 8 * vmax - 1) / (8 * vmax));
      return true;
    } else if (m == 0xD9) {
      return false;
    }
    at += 2 + len;
  }
  return false;
}

int32_t DecodeJpegToGray(std::string_view data, std::vector<uint8_t>& pixels, uint8_t scale, int32_t dims[2]) {
  if (scale == 0) return -10;
  JaydecLibrary& lib = JaydecLibrary::instance();
  if (!lib.loaded()) return -12;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  int32_t header[2] = {0, 0};
  const int32_t r = lib.readHeader(bytes, static_cast<int32_t>(std::min<size_t>(data.size(), INT32_MAX)), header);
  if (r != 0) return r;
  // The library reports the height first, and both divisions round down: 1080 rows at scale 8 give
  // 135.
  dims[0] = header[0] / scale;
  dims[1] = header[1] / scale;
  const int64_t count = int64_t{dims[0]} * dims[1];
  if (count == 0) return -11;
  // The decoder fills the plane padded to whole MCUs; a picture whose sides
  // are not whole MCUs (1080 rows) is decoded into the padded plane and cut.
  int32_t pw = 0;
  int32_t ph = 0;
  // Other scales, and streams whose plane cannot be worked out, are decoded straight into a buffer
  // of the picture's own size.
  if (scale != 8 || !JpegPaddedPlane(data, pw, ph)) {
    pixels.assign(static_cast<size_t>(count), 0);
    return lib.fillDIBits(pixels.data(), static_cast<int32_t>(count), scale, -1);
  }
  const int32_t padW = pw / 8;
  const int32_t padH = ph / 8;
  // Whole MCUs add at most 32 pixels, 4 samples at this scale, per side.
  if (padW < dims[1] || padH < dims[0] || padW > dims[1] + 4 || padH > dims[0] + 4) return -11;
  // Decoded into pixels and the rows moved down in place: each row's new
  // place is never after its old one.
  pixels.resize(static_cast<size_t>(int64_t{padW} * padH));
  const int32_t f = lib.fillDIBits(pixels.data(), static_cast<int32_t>(pixels.size()), 8, -1);
  if (f != 0) return f;
  // Row 0 is already in place. With padW 126 and a picture width of 125, row 1 moves from 126 to
  // 125, overlapping itself, so memmove is needed; going upwards, no row is overwritten before it
  // has moved.
  for (int32_t y = 1; y < dims[0]; ++y) {
    std::memmove(pixels.data() + int64_t{y} * dims[1], pixels.data() + int64_t{y} * padW, static_cast<size_t>(dims[1]));
  }
  pixels.resize(static_cast<size_t>(count));
  return 0;
}

}  // namespace varnel
