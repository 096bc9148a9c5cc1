// The vector and DC-only shortcuts against the scalar accurate integer IDCT,
// and the scalar one against the transform's definition in floating point.

#include "jpeg/Idct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "jpeg/JaydecTables.h"
#if JAYDEC_X86_VECTORS
#include "platform/CpuFeatures.h"
#endif

namespace varnel::jaydec {
namespace {

// Checks the inverse DCT routines by a chain of comparisons. The fixture builds the output tables
// before a test body runs, and the transforms turn their results into samples through its
// signedByte table. The AVX2 and DC-only routines must match the scalar one byte for byte, and the
// scalar one must lie close to a cosine sum in floating point, which catches an error that the
// routines share. The random generators have constant seeds, so a failing round can be repeated.
class Idct : public ::testing::Test {
 protected:
  void SetUp() override { tables.build(); }
  OutputTables tables;
};

// Quantisers run from 1 to 255, so the division in mode 4 never meets a zero. Mode 3 has no case
// of its own and takes the default branch.
void randomBlock(std::mt19937& rng, std::int32_t* coef, std::int32_t* quant, int mode) {
  for (int i = 0; i < 64; ++i) {
    quant[i] = 1 + static_cast<std::int32_t>(rng() % 255);
    coef[i] = 0;
  }
  switch (mode) {
    case 0:  // typical: a few low-frequency terms
      coef[0] = static_cast<std::int32_t>(rng() % 256) - 128;
      for (int n = 0; n < 6; ++n) coef[rng() % 64] = static_cast<std::int32_t>(rng() % 41) - 20;
      break;
    case 1:  // dense
      for (int i = 0; i < 64; ++i) coef[i] = static_cast<std::int32_t>(rng() % 21) - 10;
      break;
    case 2:  // damaged: anything, wraps at 32 bits
      for (int i = 0; i < 64; ++i) coef[i] = static_cast<std::int32_t>(rng());
      break;
    case 4:  // products near the 16-bit limit: large, wrapping outputs
      for (int i = 0; i < 64; ++i) {
        // The largest coefficient whose product stays within signed 16 bits: a quantiser of 255
        // gives 128 and a product of 32640, and the next line then draws from -128 to 128.
        const std::int32_t most = 32767 / quant[i];
        coef[i] = static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(2 * most + 1)) - most;
      }
      break;
    default:  // single column or row
      // Step i fills row i of column 3 or column i of row 3, so one block can hold parts of both;
      // i = 3 gives index 27 either way.
      for (int i = 0; i < 8; ++i) coef[(rng() % 2) ? i * 8 + 3 : 24 + i] = static_cast<std::int32_t>(rng() % 60) - 30;
      break;
  }
}

#if JAYDEC_X86_VECTORS
TEST_F(Idct, Avx2EqualsScalarForEveryInput) {
  if (!platform::cpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(3);
  for (int round = 0; round < 25000; ++round) {
    alignas(32) std::int32_t coef[64];
    alignas(32) std::int32_t quant[64];
    randomBlock(rng, coef, quant, round % 5);
    // Rows lie 12 bytes apart but hold 8 samples. Comparing the whole arrays, gaps included, also
    // catches a routine that writes past its eighth column.
    std::uint8_t a[8 * 12], b[8 * 12];
    std::fill(std::begin(a), std::end(a), 0xCD);
    std::fill(std::begin(b), std::end(b), 0xCD);
    idctScalar(coef, quant, a, 12, tables.signedByte.data());
    idctAvx2(coef, quant, b, 12, tables.signedByte.data());
    ASSERT_TRUE(std::equal(std::begin(a), std::end(a), std::begin(b))) << "round " << round;
  }
}

TEST_F(Idct, TheVectorOneIsChosenWhereTheCpuHasItUnlessPortableIsAsked) {
  const char* portable = std::getenv("VARNEL_PORTABLE");
  const bool forced = portable != nullptr && std::string(portable) == "1";
  EXPECT_EQ(bestIdct() == &idctAvx2, platform::cpuHasAvx2() && !forced);
  EXPECT_EQ(bestIdct() == &idctScalar, !platform::cpuHasAvx2() || forced);
}
#else
TEST_F(Idct, TheBuildWithoutVectorCodeChoosesTheScalarOne) { EXPECT_EQ(bestIdct(), &idctScalar); }
#endif

TEST_F(Idct, DcOnlyShortcutEqualsTheTransform) {
  std::mt19937 rng(4);
  for (int round = 0; round < 5000; ++round) {
    std::int32_t coef[64] = {};
    std::int32_t quant[64];
    std::fill(std::begin(quant), std::end(quant), 1 + static_cast<std::int32_t>(rng() % 255));
    // Odd rounds draw from the full 32-bit range, so the shortcut has to wrap exactly as the
    // transform does; even rounds stay within -2048 to 2047.
    coef[0] = round % 2 ? static_cast<std::int32_t>(rng()) : static_cast<std::int32_t>(rng() % 4096) - 2048;
    std::uint8_t out[64];
    idctScalar(coef, quant, out, 8, tables.signedByte.data());
    const std::uint8_t v = idctDcOnly(coef[0], quant[0], tables.signedByte.data());
    for (std::uint8_t s : out) ASSERT_EQ(s, v) << coef[0] << " q " << quant[0];
  }
}

TEST_F(Idct, CloseToTheExactTransform) {
  std::mt19937 rng(8);
  for (int round = 0; round < 2000; ++round) {
    std::int32_t coef[64];
    std::int32_t quant[64];
    randomBlock(rng, coef, quant, round % 2);
    // Quantisers of 1 to 8 keep each product at 1024 or less in size, away from the wrapping that
    // the floating-point sum doesn't imitate.
    for (int i = 0; i < 64; ++i) quant[i] = 1 + quant[i] % 8;
    std::uint8_t out[64];
    idctScalar(coef, quant, out, 8, tables.signedByte.data());
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int v = 0; v < 8; ++v) {
          for (int u = 0; u < 8; ++u) {
            // The zero frequency is weighted by the square root of one half in each direction. A
            // lone DC of 10 with quantiser 8 sums to 40, and 40 / 4 + 128 gives 138.
            const double cu = u == 0 ? std::sqrt(0.5) : 1.0, cv = v == 0 ? std::sqrt(0.5) : 1.0;
            sum += cu * cv * coef[v * 8 + u] * quant[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                   std::cos((2 * y + 1) * v * M_PI / 16);
          }
        }
        const double exact = std::clamp(sum / 4 + 128, 0.0, 255.0);
        ASSERT_NEAR(out[y * 8 + x], exact, 1.01) << "round " << round;
      }
    }
  }
}

TEST_F(Idct, WithoutTablesEverySampleIsZero) {
  const OutputTables empty;
  std::int32_t coef[64] = {40, 3, -2};
  std::int32_t quant[64];
  std::fill(std::begin(quant), std::end(quant), 9);
  std::uint8_t out[64];
  bestIdct()(coef, quant, out, 8, empty.signedByte.data());
  for (std::uint8_t s : out) EXPECT_EQ(s, 0);
}

TEST(JaydecTables, RangeAndColourTables) {
  OutputTables t;
  t.build();
  EXPECT_EQ(t.signedByte[0], 128);
  EXPECT_EQ(t.signedByte[127], 255);
  EXPECT_EQ(t.signedByte[128], 255);
  EXPECT_EQ(t.signedByte[511], 255);
  // Entries from 512 up stand for the index minus 1024: 896 is -128 and gives 0, 1023 is -1 and
  // gives 127.
  EXPECT_EQ(t.signedByte[512], 0);
  EXPECT_EQ(t.signedByte[895], 0);
  EXPECT_EQ(t.signedByte[896], 0);
  EXPECT_EQ(t.signedByte[1023], 127);
  EXPECT_EQ(t.t1[255], 178);  // trunc(1.402 * 127)
  EXPECT_EQ(t.t1[0], -179);   // trunc(1.402 * -128)
  EXPECT_EQ(t.t2[255], -90);  // -trunc(0.71414 * 127)
  EXPECT_EQ(t.t3[0], 44);     // -trunc(0.34414 * -128)
  EXPECT_EQ(t.t4[255], 225);  // trunc(1.772 * 127)
  EXPECT_EQ(t.t4[128], 0);
}

}  // namespace
}  // namespace varnel::jaydec
