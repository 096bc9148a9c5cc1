#pragma once

#include <cstdint>
#include <cstring>

// Fixed little-endian packing for the recording file records, written in place
// so that building a save call's records allocates nothing per field.
namespace varnel::le {

inline void put32(char* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<char>(u & 0xFF);
  p[1] = static_cast<char>((u >> 8) & 0xFF);
  p[2] = static_cast<char>((u >> 16) & 0xFF);
  p[3] = static_cast<char>((u >> 24) & 0xFF);
}

inline int32_t get32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  const uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                     (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return static_cast<int32_t>(u);
}

}  // namespace varnel::le
