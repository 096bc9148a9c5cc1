#include "jpeg/Idct.h"

#if JAYDEC_X86_VECTORS
#include <immintrin.h>

#include "platform/CpuFeatures.h"
#endif

namespace varnel::jaydec {

namespace {

using U = std::uint32_t;

constexpr U kFix0298631336 = 2446;
constexpr U kFix0390180644 = 3196;
constexpr U kFix0541196100 = 4433;
constexpr U kFix0765366865 = 6270;
constexpr U kFix0899976223 = 7373;
constexpr U kFix1175875602 = 9633;
constexpr U kFix1501321110 = 12299;
constexpr U kFix1847759065 = 15137;
constexpr U kFix1961570560 = 16069;
constexpr U kFix2053119869 = 16819;
constexpr U kFix2562915447 = 20995;
constexpr U kFix3072711026 = 25172;

inline std::int32_t descale(U x, int n) { return static_cast<std::int32_t>(x + (1u << (n - 1))) >> n; }

// One 1-D pass over in[0], in[step], ... in[7*step]; outputs before descaling
// into t[0..7].
inline void butterfly(const U* in, int step, U* t) {
  U z2 = in[2 * step], z3 = in[6 * step];
  U z1 = (z2 + z3) * kFix0541196100;
  U tmp2 = z1 - z3 * kFix1847759065;
  U tmp3 = z1 + z2 * kFix0765366865;
  z2 = in[0];
  z3 = in[4 * step];
  U tmp0 = (z2 + z3) << 13;
  U tmp1 = (z2 - z3) << 13;
  const U tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  const U tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

  tmp0 = in[7 * step];
  tmp1 = in[5 * step];
  tmp2 = in[3 * step];
  tmp3 = in[1 * step];
  z1 = tmp0 + tmp3;
  z2 = tmp1 + tmp2;
  z3 = tmp0 + tmp2;
  U z4 = tmp1 + tmp3;
  const U z5 = (z3 + z4) * kFix1175875602;
  tmp0 *= kFix0298631336;
  tmp1 *= kFix2053119869;
  tmp2 *= kFix3072711026;
  tmp3 *= kFix1501321110;
  z1 = 0u - z1 * kFix0899976223;
  z2 = 0u - z2 * kFix2562915447;
  z3 = 0u - z3 * kFix1961570560 + z5;
  z4 = 0u - z4 * kFix0390180644 + z5;
  tmp0 += z1 + z3;
  tmp1 += z2 + z4;
  tmp2 += z2 + z3;
  tmp3 += z1 + z4;

  t[0] = tmp10 + tmp3;
  t[7] = tmp10 - tmp3;
  t[1] = tmp11 + tmp2;
  t[6] = tmp11 - tmp2;
  t[2] = tmp12 + tmp1;
  t[5] = tmp12 - tmp1;
  t[3] = tmp13 + tmp0;
  t[4] = tmp13 - tmp0;
}

}  // namespace

void idctScalar(const std::int32_t* coef, const std::int32_t* quant, std::uint8_t* out, std::ptrdiff_t stride,
                const std::uint8_t* rangeTable) {
  U ws[64];
  for (int c = 0; c < 8; ++c) {
    U in[8];
    bool acZero = true;
    for (int r = 0; r < 8; ++r) {
      in[r] = static_cast<U>(coef[r * 8 + c]) * static_cast<U>(quant[r * 8 + c]);
      if (r > 0 && in[r] != 0) acZero = false;
    }
    if (acZero) {
      const U dc = in[0] << 2;
      for (int r = 0; r < 8; ++r) ws[r * 8 + c] = dc;
      continue;
    }
    U t[8];
    butterfly(in, 1, t);
    for (int r = 0; r < 8; ++r) ws[r * 8 + c] = static_cast<U>(descale(t[r], 11));
  }
  for (int r = 0; r < 8; ++r) {
    U t[8];
    butterfly(ws + r * 8, 1, t);
    std::uint8_t* row = out + r * stride;
    for (int c = 0; c < 8; ++c) row[c] = rangeTable[static_cast<U>(descale(t[c], 18)) & 1023u];
  }
}

#if JAYDEC_X86_VECTORS
namespace {

#define JAYDEC_AVX2 __attribute__((target("avx2")))

struct Vec8 {
  __m256i v[8];
};

JAYDEC_AVX2 inline __m256i mulc(__m256i a, int c) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(c)); }

// The butterfly of idctScalar on eight lanes at once; in.v[i] is input i.
JAYDEC_AVX2 inline void butterflyVec(const Vec8& in, Vec8& t) {
  __m256i z2 = in.v[2], z3 = in.v[6];
  __m256i z1 = mulc(_mm256_add_epi32(z2, z3), 4433);
  __m256i tmp2 = _mm256_sub_epi32(z1, mulc(z3, 15137));
  __m256i tmp3 = _mm256_add_epi32(z1, mulc(z2, 6270));
  z2 = in.v[0];
  z3 = in.v[4];
  __m256i tmp0 = _mm256_slli_epi32(_mm256_add_epi32(z2, z3), 13);
  __m256i tmp1 = _mm256_slli_epi32(_mm256_sub_epi32(z2, z3), 13);
  const __m256i tmp10 = _mm256_add_epi32(tmp0, tmp3), tmp13 = _mm256_sub_epi32(tmp0, tmp3);
  const __m256i tmp11 = _mm256_add_epi32(tmp1, tmp2), tmp12 = _mm256_sub_epi32(tmp1, tmp2);

  tmp0 = in.v[7];
  tmp1 = in.v[5];
  tmp2 = in.v[3];
  tmp3 = in.v[1];
  z1 = _mm256_add_epi32(tmp0, tmp3);
  z2 = _mm256_add_epi32(tmp1, tmp2);
  z3 = _mm256_add_epi32(tmp0, tmp2);
  __m256i z4 = _mm256_add_epi32(tmp1, tmp3);
  const __m256i z5 = mulc(_mm256_add_epi32(z3, z4), 9633);
  tmp0 = mulc(tmp0, 2446);
  tmp1 = mulc(tmp1, 16819);
  tmp2 = mulc(tmp2, 25172);
  tmp3 = mulc(tmp3, 12299);
  z1 = mulc(z1, -7373);
  z2 = mulc(z2, -20995);
  z3 = _mm256_add_epi32(mulc(z3, -16069), z5);
  z4 = _mm256_add_epi32(mulc(z4, -3196), z5);
  tmp0 = _mm256_add_epi32(tmp0, _mm256_add_epi32(z1, z3));
  tmp1 = _mm256_add_epi32(tmp1, _mm256_add_epi32(z2, z4));
  tmp2 = _mm256_add_epi32(tmp2, _mm256_add_epi32(z2, z3));
  tmp3 = _mm256_add_epi32(tmp3, _mm256_add_epi32(z1, z4));

  t.v[0] = _mm256_add_epi32(tmp10, tmp3);
  t.v[7] = _mm256_sub_epi32(tmp10, tmp3);
  t.v[1] = _mm256_add_epi32(tmp11, tmp2);
  t.v[6] = _mm256_sub_epi32(tmp11, tmp2);
  t.v[2] = _mm256_add_epi32(tmp12, tmp1);
  t.v[5] = _mm256_sub_epi32(tmp12, tmp1);
  t.v[3] = _mm256_add_epi32(tmp13, tmp0);
  t.v[4] = _mm256_sub_epi32(tmp13, tmp0);
}

// Two 16-bit values per 32-bit lane: a in the low half, b in the high half.
JAYDEC_AVX2 inline __m256i pair16(__m256i a, __m256i b) {
  return _mm256_blend_epi16(a, _mm256_slli_epi32(b, 16), 0xAA);
}

// Multiplier pair for pair16(a, b): a * ka + b * kb per lane.
JAYDEC_AVX2 inline __m256i konst(int ka, int kb) {
  return _mm256_set1_epi32(
      static_cast<int>((static_cast<std::uint32_t>(kb) << 16) | (static_cast<std::uint32_t>(ka) & 0xFFFFu)));
}

// Every lane of the eight vectors within -32768..32767.
JAYDEC_AVX2 inline bool fits16(const Vec8& m) {
  __m256i any = _mm256_setzero_si256();
  const __m256i bias = _mm256_set1_epi32(0x8000);
  for (const __m256i& v : m.v) any = _mm256_or_si256(any, _mm256_add_epi32(v, bias));
  return _mm256_testz_si256(any, _mm256_set1_epi32(static_cast<int>(0xFFFF0000u))) != 0;
}

// butterflyVec for inputs that fit 16 bits, given as the pairs (in0, in4),
// (in2, in6), (in7, in1), (in5, in3) of pair16, with the products summed in
// pairs (vpmaddwd). Each output is the same linear form of the inputs with the
// constants combined; its exact value fits 32 bits, so it equals the 32-bit
// wrapping result of butterflyVec.
JAYDEC_AVX2 inline void butterflyPairs(__m256i p04, __m256i p26, __m256i p71, __m256i p53, Vec8& t) {
  const __m256i tmp0 = _mm256_madd_epi16(p04, konst(8192, 8192));
  const __m256i tmp1 = _mm256_madd_epi16(p04, konst(8192, -8192));
  const __m256i tmp2 = _mm256_madd_epi16(p26, konst(4433, 4433 - 15137));
  const __m256i tmp3 = _mm256_madd_epi16(p26, konst(4433 + 6270, 4433));
  const __m256i tmp10 = _mm256_add_epi32(tmp0, tmp3), tmp13 = _mm256_sub_epi32(tmp0, tmp3);
  const __m256i tmp11 = _mm256_add_epi32(tmp1, tmp2), tmp12 = _mm256_sub_epi32(tmp1, tmp2);
  // Odd part with z1 = r7 + r1, z2 = r5 + r3, z3 = r7 + r3, z4 = r5 + r1 and
  // z5 = (z3 + z4) * 9633 expanded.
  const __m256i o0 = _mm256_add_epi32(_mm256_madd_epi16(p71, konst(2446 - 7373 - 16069 + 9633, 9633 - 7373)),
                                      _mm256_madd_epi16(p53, konst(9633, 9633 - 16069)));
  const __m256i o1 = _mm256_add_epi32(_mm256_madd_epi16(p71, konst(9633, 9633 - 3196)),
                                      _mm256_madd_epi16(p53, konst(16819 - 20995 - 3196 + 9633, 9633 - 20995)));
  const __m256i o2 = _mm256_add_epi32(_mm256_madd_epi16(p71, konst(9633 - 16069, 9633)),
                                      _mm256_madd_epi16(p53, konst(9633 - 20995, 25172 - 20995 - 16069 + 9633)));
  const __m256i o3 = _mm256_add_epi32(_mm256_madd_epi16(p71, konst(9633 - 7373, 12299 - 7373 - 3196 + 9633)),
                                      _mm256_madd_epi16(p53, konst(9633 - 3196, 9633)));
  t.v[0] = _mm256_add_epi32(tmp10, o3);
  t.v[7] = _mm256_sub_epi32(tmp10, o3);
  t.v[1] = _mm256_add_epi32(tmp11, o2);
  t.v[6] = _mm256_sub_epi32(tmp11, o2);
  t.v[2] = _mm256_add_epi32(tmp12, o1);
  t.v[5] = _mm256_sub_epi32(tmp12, o1);
  t.v[3] = _mm256_add_epi32(tmp13, o0);
  t.v[4] = _mm256_sub_epi32(tmp13, o0);
}

JAYDEC_AVX2 inline void butterflyMadd(const Vec8& in, Vec8& t) {
  butterflyPairs(pair16(in.v[0], in.v[4]), pair16(in.v[2], in.v[6]), pair16(in.v[7], in.v[1]), pair16(in.v[5], in.v[3]),
                 t);
}

JAYDEC_AVX2 inline void transpose(Vec8& m) {
  const __m256i a0 = _mm256_unpacklo_epi32(m.v[0], m.v[1]);
  const __m256i a1 = _mm256_unpackhi_epi32(m.v[0], m.v[1]);
  const __m256i a2 = _mm256_unpacklo_epi32(m.v[2], m.v[3]);
  const __m256i a3 = _mm256_unpackhi_epi32(m.v[2], m.v[3]);
  const __m256i a4 = _mm256_unpacklo_epi32(m.v[4], m.v[5]);
  const __m256i a5 = _mm256_unpackhi_epi32(m.v[4], m.v[5]);
  const __m256i a6 = _mm256_unpacklo_epi32(m.v[6], m.v[7]);
  const __m256i a7 = _mm256_unpackhi_epi32(m.v[6], m.v[7]);
  const __m256i b0 = _mm256_unpacklo_epi64(a0, a2);
  const __m256i b1 = _mm256_unpackhi_epi64(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi64(a1, a3);
  const __m256i b3 = _mm256_unpackhi_epi64(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi64(a4, a6);
  const __m256i b5 = _mm256_unpackhi_epi64(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi64(a5, a7);
  const __m256i b7 = _mm256_unpackhi_epi64(a5, a7);
  m.v[0] = _mm256_permute2x128_si256(b0, b4, 0x20);
  m.v[1] = _mm256_permute2x128_si256(b1, b5, 0x20);
  m.v[2] = _mm256_permute2x128_si256(b2, b6, 0x20);
  m.v[3] = _mm256_permute2x128_si256(b3, b7, 0x20);
  m.v[4] = _mm256_permute2x128_si256(b0, b4, 0x31);
  m.v[5] = _mm256_permute2x128_si256(b1, b5, 0x31);
  m.v[6] = _mm256_permute2x128_si256(b2, b6, 0x31);
  m.v[7] = _mm256_permute2x128_si256(b3, b7, 0x31);
}

// The row pass and the output for any column-pass result (32 bits a value).
JAYDEC_AVX2 void rowPassWide(Vec8& ws, std::uint8_t* out, std::ptrdiff_t stride, bool tableBuilt) {
  // After the transpose lane r of vector c holds row r, column c.
  transpose(ws);
  Vec8 t;
  if (fits16(ws))
    butterflyMadd(ws, t);
  else
    butterflyVec(ws, t);
  const __m256i round18 = _mm256_set1_epi32(1 << 17);
  const __m256i m1023 = _mm256_set1_epi32(1023);
  const __m256i k512 = _mm256_set1_epi32(512);
  const __m256i k384 = _mm256_set1_epi32(384);  // -512 + 128 (level shift)
  for (int c = 0; c < 8; ++c) {
    __m256i x = _mm256_srai_epi32(_mm256_add_epi32(t.v[c], round18), 18);
    // rangeTable[x & 1023] computed: wrap x into -512..511, shift by 128,
    // clamp to 0..255 (the packs below saturate).
    x = _mm256_sub_epi32(_mm256_and_si256(_mm256_add_epi32(x, k512), m1023), k384);
    t.v[c] = x;
  }
  transpose(t);  // vector r = output row r
  for (int r = 0; r < 8; r += 2) {
    __m256i p16 = _mm256_packs_epi32(t.v[r], t.v[r + 1]);  // lanes: r0-3 r1-3 | r0-4.. r1-4..
    __m256i p8 = _mm256_packus_epi16(p16, p16);
    // Bytes: [r lo4, r+1 lo4, r lo4, r+1 lo4 | r hi4, r+1 hi4, ...]
    const __m128i lo = _mm256_castsi256_si128(p8);
    const __m128i hi = _mm256_extracti128_si256(p8, 1);
    __m128i rows = _mm_unpacklo_epi32(lo, hi);  // r0..3, r4..7, (r+1)0..3, (r+1)4..7
    if (!tableBuilt) rows = _mm_setzero_si128();
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), rows);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 1) * stride), _mm_srli_si128(rows, 8));
  }
}

// Rows a and b of a column-pass result (each fitting 16 bits) as 16-bit
// values, a in the low lane and b in the high one, each row's values in the
// order 0 4 2 6 7 1 5 3, so that its 32-bit words are the butterfly's pairs.
JAYDEC_AVX2 inline __m256i rowPairs(__m256i a, __m256i b) {
  const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 14, 15, 2, 3, 10, 11, 6, 7,  //
                                         0, 1, 8, 9, 4, 5, 12, 13, 14, 15, 2, 3, 10, 11, 6, 7);
  const __m256i p = _mm256_packs_epi32(a, b);  // a0-3 b0-3 | a4-7 b4-7
  return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(p, 0xD8), order);
}

// x and y (values 0..16383, bits 18..27 of the row pass's rounded output
// plus 2^27) as 16-bit samples less 384: the wrapped, level-shifted value.
JAYDEC_AVX2 inline __m256i levelShift16(__m256i x, __m256i y) {
  return _mm256_sub_epi16(_mm256_and_si256(_mm256_packs_epi32(x, y), _mm256_set1_epi16(1023)), _mm256_set1_epi16(384));
}

// Two output rows, 8 bytes each: the low half at out, the high half two rows
// further down.
JAYDEC_AVX2 inline void storeRows(__m128i rows, std::uint8_t* out, std::ptrdiff_t stride) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), rows);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * stride), _mm_srli_si128(rows, 8));
}

// The row pass and the output when every column-pass value fits 16 bits:
// the rows' pairs are gathered by a 16-bit transpose, and the outputs (one
// vector per column, lanes in the row order 0 2 4 6 1 3 5 7) are packed to
// bytes before they are turned into rows.
JAYDEC_AVX2 void rowPassNarrow(const Vec8& ws, std::uint8_t* out, std::ptrdiff_t stride, bool tableBuilt) {
  const __m256i r01 = rowPairs(ws.v[0], ws.v[1]);
  const __m256i r23 = rowPairs(ws.v[2], ws.v[3]);
  const __m256i r45 = rowPairs(ws.v[4], ws.v[5]);
  const __m256i r67 = rowPairs(ws.v[6], ws.v[7]);
  const __m256i a = _mm256_unpacklo_epi32(r01, r23);
  const __m256i b = _mm256_unpackhi_epi32(r01, r23);
  const __m256i c = _mm256_unpacklo_epi32(r45, r67);
  const __m256i d = _mm256_unpackhi_epi32(r45, r67);
  Vec8 t;
  butterflyPairs(_mm256_unpacklo_epi64(a, c), _mm256_unpackhi_epi64(a, c), _mm256_unpacklo_epi64(b, d),
                 _mm256_unpackhi_epi64(b, d), t);
  // rangeTable[x & 1023] for x = (t + 2^17) >> 18, computed: adding 2^27
  // first puts x + 512 in bits 18..27, so the masked value less 384 is the
  // wrapped x + 128; packus clamps it to 0..255.
  const __m256i round = _mm256_set1_epi32((1 << 17) + (1 << 27));
  for (__m256i& v : t.v) v = _mm256_srli_epi32(_mm256_add_epi32(v, round), 18);  // 0..16383
  // Bytes per lane: columns 0-3 (or 4-7), four rows each.
  __m256i lo = _mm256_packus_epi16(levelShift16(t.v[0], t.v[1]), levelShift16(t.v[2], t.v[3]));
  __m256i hi = _mm256_packus_epi16(levelShift16(t.v[4], t.v[5]), levelShift16(t.v[6], t.v[7]));
  // 4 x 4 byte transpose in each lane: four bytes of one row after another.
  const __m256i byRow = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                         0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  lo = _mm256_shuffle_epi8(lo, byRow);        // rows 0 2 4 6 | 1 3 5 7, columns 0-3
  hi = _mm256_shuffle_epi8(hi, byRow);        // the same, columns 4-7
  __m256i e = _mm256_unpacklo_epi32(lo, hi);  // rows 0, 2 | 1, 3
  __m256i f = _mm256_unpackhi_epi32(lo, hi);  // rows 4, 6 | 5, 7
  if (!tableBuilt) {
    e = _mm256_setzero_si256();
    f = _mm256_setzero_si256();
  }
  storeRows(_mm256_castsi256_si128(e), out, stride);
  storeRows(_mm256_extracti128_si256(e, 1), out + stride, stride);
  storeRows(_mm256_castsi256_si128(f), out + 4 * stride, stride);
  storeRows(_mm256_extracti128_si256(f, 1), out + 5 * stride, stride);
}

}  // namespace

JAYDEC_AVX2 void idctAvx2(const std::int32_t* coef, const std::int32_t* quant, std::uint8_t* out, std::ptrdiff_t stride,
                          const std::uint8_t* rangeTable) {
  const bool tableBuilt = rangeTable[0] == 128;
  // Column pass: lane c of vector r holds row r, column c.
  Vec8 in;
  __m256i acOr = _mm256_setzero_si256();
  for (int r = 0; r < 8; ++r) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + r * 8));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quant + r * 8));
    in.v[r] = _mm256_mullo_epi32(c, q);
    if (r > 0) acOr = _mm256_or_si256(acOr, in.v[r]);
  }
  Vec8 ws;
  const __m256i round11 = _mm256_set1_epi32(1 << 10);
  if (fits16(in)) {
    // A column without AC terms needs no shortcut here: its products are
    // DC * 8192 exactly, which descale to DC * 4.
    butterflyMadd(in, ws);
    for (int r = 0; r < 8; ++r) ws.v[r] = _mm256_srai_epi32(_mm256_add_epi32(ws.v[r], round11), 11);
    if (fits16(ws)) {
      rowPassNarrow(ws, out, stride, tableBuilt);
      return;
    }
  } else {
    const __m256i acZero = _mm256_cmpeq_epi32(acOr, _mm256_setzero_si256());
    const __m256i dcTimes4 = _mm256_slli_epi32(in.v[0], 2);
    butterflyVec(in, ws);
    for (int r = 0; r < 8; ++r) {
      const __m256i d = _mm256_srai_epi32(_mm256_add_epi32(ws.v[r], round11), 11);
      ws.v[r] = _mm256_blendv_epi8(d, dcTimes4, acZero);
    }
  }
  rowPassWide(ws, out, stride, tableBuilt);
}

IdctFunction bestIdct() {
  static const IdctFunction chosen = platform::useAvx2() ? &idctAvx2 : &idctScalar;
  return chosen;
}
#else
IdctFunction bestIdct() { return &idctScalar; }
#endif

}  // namespace varnel::jaydec
