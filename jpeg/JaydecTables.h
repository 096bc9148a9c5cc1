#pragma once

// Constant tables of the baseline decoder and the output tables that initLib
// builds (until then every output sample is 0).

#include <array>
#include <cstdint>

namespace varnel::jaydec {

// Zig-zag index to natural (row-major) index, with 16 extra entries of 63 so a
// run in damaged data that carries the position up to 79 stays in the table.
extern const std::array<std::uint8_t, 80> kNaturalOrder;

// Highest position a block's run may reach before the block is ended.
constexpr int kMaxZigzagPosition = 79;

// Sign extension of an s-bit magnitude field (T.81 F.2.2.1); s is 1..15.
constexpr std::int32_t extendValue(std::uint32_t bits, int s) {
  return bits < (1u << (s - 1)) ? static_cast<std::int32_t>(bits) + 1 - (1 << s) : static_cast<std::int32_t>(bits);
}

struct OutputTables {
  // Level-shifted sample (index = value & 1023) to 0..255 with clamping.
  std::array<std::uint8_t, 1024> signedByte{};
  // Colour conversion terms for chroma sample s (d = s - 128), each truncated.
  std::array<std::int32_t, 256> t1{};  // 1.402 d
  std::array<std::int32_t, 256> t2{};  // -0.71414 d
  std::array<std::int32_t, 256> t3{};  // -0.34414 d
  std::array<std::int32_t, 256> t4{};  // 1.772 d
  bool built = false;

  void build();
};

}  // namespace varnel::jaydec
