#pragma once

// The accurate integer 8x8 inverse DCT (Loeffler-Ligtenberg-Moschytz with 13
// fraction bits, 2 extra bits between the passes). Arithmetic wraps at 32
// bits, so damaged coefficients give defined, if meaningless, samples.

#include <cstddef>
#include <cstdint>

// The x86-64 vector code (SSE2, and AVX2 chosen at run time) is built where
// the compiler targets x86-64, unless JAYDEC_GENERIC asks for the build of
// other CPUs, which then is tested on x86-64 too.
#if defined(__x86_64__) && !defined(JAYDEC_GENERIC)
#define JAYDEC_X86_VECTORS 1
#else
#define JAYDEC_X86_VECTORS 0
#endif

namespace varnel::jaydec {

// coef and quant: 64 values in natural order. Row r of the result goes to
// out + r * stride, each sample through rangeTable[value & 1023].
using IdctFunction = void (*)(const std::int32_t* coef, const std::int32_t* quant, std::uint8_t* out,
                              std::ptrdiff_t stride, const std::uint8_t* rangeTable);

void idctScalar(const std::int32_t* coef, const std::int32_t* quant, std::uint8_t* out, std::ptrdiff_t stride,
                const std::uint8_t* rangeTable);

// Same results as idctScalar for every input; usable only where the CPU has
// AVX2 (platform::cpuHasAvx2). rangeTable must be the table that initLib builds (the
// vector code computes it) or all zeros.
void idctAvx2(const std::int32_t* coef, const std::int32_t* quant, std::uint8_t* out, std::ptrdiff_t stride,
              const std::uint8_t* rangeTable);

// The fastest implementation this CPU runs; idctScalar when the environment
// asks for the portable paths (platform/CpuFeatures.h).
IdctFunction bestIdct();

// A block whose only nonzero coefficient is the DC: one sample value.
inline std::uint8_t idctDcOnly(std::int32_t dc, std::int32_t quant, const std::uint8_t* rangeTable) {
  // Column pass of an all-AC-zero column: dc * q * 4; row pass of [v,0..0]:
  // (v << 13 + 2^17) >> 18, all wrapping at 32 bits.
  const std::uint32_t v = static_cast<std::uint32_t>(dc) * static_cast<std::uint32_t>(quant) * 4u;
  const auto x = static_cast<std::int32_t>((v << 13) + (1u << 17)) >> 18;
  return rangeTable[static_cast<std::uint32_t>(x) & 1023u];
}

}  // namespace varnel::jaydec
