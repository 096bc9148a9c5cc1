#pragma once

#include <cstdint>

namespace varnel {

// Reads little-endian fields of the recording files in place.
inline int32_t readLE32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                              (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

// One 18-byte `.idx` record: where a frame lies in the `.bin` file, its
// moment, motion level and data type.
struct FrameIndexRecord {
  static constexpr int64_t kSize = 18;

  int32_t position = 0;  // 1-based in the `.bin` file
  int32_t length = 0;
  int32_t time = 0;  // packed HHMMSSmmm
  int32_t date = 0;  // packed YYYYMMDD
  uint8_t motion = 0;
  uint8_t dataType = 0;

  // p holds at least kSize bytes.
  static FrameIndexRecord parse(const char* p) {
    return {readLE32(p),      readLE32(p + 4), readLE32(p + 8), readLE32(p + 12), static_cast<uint8_t>(p[16]),
            static_cast<uint8_t>(p[17])};
  }
};

}  // namespace varnel
