#pragma once

// Byte-buffer comparison used by motion detection, and a byte-string search.
// Counting rule shared by both comparisons: a position counts when its two
// bytes (0..255) differ by more than the low byte of ignoredDifference;
// counting stops once the count reaches breakOnChanged (-1 means "all
// positions"), so the answer never exceeds the stop value. A stop value of 0
// or below (other than -1) answers 0.

#include <cstdint>

namespace varnel {

// Compares positions 0 .. length-1 of the two buffers.
std::int32_t compareDataBuffers(const std::uint8_t* buffer1, const std::uint8_t* buffer2, std::int32_t length,
                                std::int32_t ignoredDifference, std::int32_t breakOnChanged);

// Compares the positions listed in map, in map order; each entry counts on its
// own, so a repeated offset may count more than once. No offset past the one
// that reaches the stop value is read. The caller guarantees every offset lies
// inside both buffers.
std::int32_t compareDataBuffersByMap(const std::uint8_t* buffer1, const std::uint8_t* buffer2, const std::int32_t* map,
                                     std::int32_t mapCount, std::int32_t ignoredDifference,
                                     std::int32_t breakOnChanged);

// Zero-based offset of the first occurrence of needle in data, or -1 when it
// does not occur. An empty needle is found at offset 0; negative lengths count
// as empty.
std::int32_t binLocate(const std::uint8_t* data, std::int32_t dataLength, const std::uint8_t* needle,
                       std::int32_t needleLength);

}  // namespace varnel
