#include "components/quorvel/Quorvel.h"

#include <algorithm>
#include <cstddef>
#include <functional>

namespace varnel {

namespace {

// Counting runs in byte-wide lanes: 32 lane counters, each bumped at most
// once per round, so 255 rounds cannot overflow them. The loop body has no
// branch and no widening, which lets the compiler turn it into byte-vector
// compares and subtractions. The early stop is checked between blocks;
// overshooting inside one is harmless because the answer is clamped to the
// stop value, exactly what a byte-by-byte walk would answer.
constexpr std::size_t kLanes = 32;
constexpr std::size_t kRounds = 255;
constexpr std::size_t kBlock = kLanes * kRounds;

inline std::uint8_t absDiff(std::uint8_t x, std::uint8_t y) { return static_cast<std::uint8_t>(x > y ? x - y : y - x); }

std::int32_t countBlock(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::uint8_t threshold) {
  std::uint8_t lanes[kLanes] = {};
  std::size_t i = 0;
  for (; n - i >= kLanes; i += kLanes)
    for (std::size_t l = 0; l < kLanes; ++l)
      lanes[l] = static_cast<std::uint8_t>(lanes[l] + (absDiff(a[i + l], b[i + l]) > threshold));
  std::int32_t count = 0;
  for (const std::uint8_t lane : lanes) count += lane;
  for (; i < n; ++i) count += absDiff(a[i], b[i]) > threshold;
  return count;
}

}  // namespace

std::int32_t compareDataBuffers(const std::uint8_t* buffer1, const std::uint8_t* buffer2, std::int32_t length,
                                std::int32_t ignoredDifference, std::int32_t breakOnChanged) {
  if (breakOnChanged == -1) breakOnChanged = length;
  if (length <= 0 || breakOnChanged <= 0) return 0;
  const auto threshold = static_cast<std::uint8_t>(ignoredDifference & 0xFF);
  const auto total = static_cast<std::size_t>(length);
  std::int32_t count = 0;
  for (std::size_t pos = 0; pos < total && count < breakOnChanged; pos += kBlock) {
    const std::size_t n = std::min(kBlock, total - pos);
    count += countBlock(buffer1 + pos, buffer2 + pos, n, threshold);
  }
  return std::min(count, breakOnChanged);
}

std::int32_t compareDataBuffersByMap(const std::uint8_t* buffer1, const std::uint8_t* buffer2, const std::int32_t* map,
                                     std::int32_t mapCount, std::int32_t ignoredDifference,
                                     std::int32_t breakOnChanged) {
  if (breakOnChanged == -1) breakOnChanged = mapCount;
  if (mapCount <= 0 || breakOnChanged <= 0) return 0;
  const auto threshold = static_cast<std::uint8_t>(ignoredDifference & 0xFF);
  // The count is added without a branch (changed pixels come unpredictably);
  // the stop test after each entry is rarely taken, so it costs little and
  // no entry past the stop is read.
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < mapCount; ++i) {
    const std::int32_t o = map[i];
    count += absDiff(buffer1[o], buffer2[o]) > threshold;
    if (count >= breakOnChanged) break;
  }
  return count;
}

std::int32_t binLocate(const std::uint8_t* data, std::int32_t dataLength, const std::uint8_t* needle,
                       std::int32_t needleLength) {
  if (needleLength <= 0) return 0;
  if (dataLength <= 0 || needleLength > dataLength) return -1;
  const std::uint8_t* end = data + dataLength;
  const std::uint8_t* hit = std::search(data, end, std::boyer_moore_horspool_searcher(needle, needle + needleLength));
  return hit == end ? -1 : static_cast<std::int32_t>(hit - data);
}

}  // namespace varnel
