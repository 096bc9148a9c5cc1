#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// The JPEG decoder library (libJaydec.so), bound by its file name at the
// first use and shared by the whole process, as the library keeps one
// decoder state. initLib runs once before the first header is read.
class JaydecLibrary {
 public:
  static constexpr const char* kFileName = "libJaydec.so";

  // The process's binding; loaded() is false when the library is missing.
  static JaydecLibrary& instance();
  bool loaded() const { return m_readHeader != nullptr && m_fillDIBits != nullptr; }

  int32_t readHeader(const uint8_t* data, int32_t length, int32_t* dims);
  int32_t fillDIBits(uint8_t* buffer, int32_t size, int32_t scale, int32_t grayOnly);

 private:
  JaydecLibrary();
  ~JaydecLibrary();
  JaydecLibrary(const JaydecLibrary&) = delete;
  JaydecLibrary& operator=(const JaydecLibrary&) = delete;

  void* m_handle = nullptr;
  int32_t (*m_initLib)() = nullptr;
  int32_t (*m_readHeader)(const uint8_t*, int32_t, int32_t*) = nullptr;
  int32_t (*m_fillDIBits)(uint8_t*, int32_t, int32_t, int32_t) = nullptr;
  bool m_initialised = false;
};

// Decodes a JPEG frame's gray plane at 1/scale of its size (scale 8: one
// pixel per 8 x 8 block). pixels gets dims[1] x dims[0] bytes, rows top
// first; dims[0] = height / scale, dims[1] = width / scale. 0 on success;
// -10 scale 0, -11 an empty picture, -12 no library, else the library's code.
int32_t DecodeJpegToGray(std::string_view data, std::vector<uint8_t>& pixels, uint8_t scale, int32_t dims[2]);

// The first scanned component's plane, padded to whole MCUs, as the decoder
// lays it out; false when the stream has no readable frame header.
bool JpegPaddedPlane(std::string_view data, int32_t& planeWidth, int32_t& planeHeight);

}  // namespace varnel
