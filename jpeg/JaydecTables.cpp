/*
 * Holds the coefficient order and fills the lookup tables that replace clamping and colour
 * multiplications during decoding.
 */
#include "jpeg/JaydecTables.h"

namespace varnel::jaydec {

const std::array<std::uint8_t, 80> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

void OutputTables::build() {
  // Indices 512..1023 stand for negative values wrapped by the 10-bit mask: -100 arrives as 924
  // and gives 28, while -200 arrives as 824 and clamps to 0.
  for (int i = 0; i < 1024; ++i) {
    int v;
    if (i < 128)
      v = i + 128;
    else if (i < 512)
      v = 255;
    else if (i < 896)
      v = 0;
    else
      v = i - 896;
    signedByte[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
  }
  for (int s = 0; s < 256; ++s) {
    const double d = s - 128;
    const auto i = static_cast<std::size_t>(s);
    // Conversion to int truncates toward zero, as the tables require.
    t1[i] = static_cast<std::int32_t>(1.402 * d);
    // Negating after truncation still rounds toward zero: s = 0 gives d = -128, product -91.4,
    // entry 91.
    t2[i] = -static_cast<std::int32_t>(0.71414 * d);
    t3[i] = -static_cast<std::int32_t>(0.34414 * d);
    t4[i] = static_cast<std::int32_t>(1.772 * d);
  }
  built = true;
}

}  // namespace varnel::jaydec
