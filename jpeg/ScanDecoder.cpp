#include "jpeg/ScanDecoder.h"

#include <cstring>

#if JAYDEC_X86_VECTORS
#include <immintrin.h>

#include "platform/CpuFeatures.h"
#endif

namespace varnel::jaydec {

namespace {

#if JAYDEC_X86_VECTORS
#define JAYDEC_FAST_PATH __attribute__((target("avx2,bmi,bmi2")))
bool cpuHasFastPath() {
  static const bool has = platform::useAvx2AndBmi2();
  return has;
}
#else
#define JAYDEC_FAST_PATH
constexpr bool cpuHasFastPath() { return false; }
#endif

constexpr int kLook = HuffmanTable::kLookBits;

// The per-MCU bodies inline into the walk so the reader stays in registers.
#define JAYDEC_INLINE_LAMBDA __attribute__((always_inline))

inline std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// DC difference of one block. A category above 15 (only a damaged table
// holds one) is refused like data running out: error flag, difference 0.
JAYDEC_INLINE std::int32_t decodeDcDifference(BitReader& br, const HuffmanTable& t) {
  br.ensure(32);
  const std::uint16_t f = t.fast[br.peek(kLook)];
  if (f != 0 && (f & 0xFF) <= br.bitCount()) return br.takeExtended(f & 0xFF, f >> HuffmanTable::kFastExtraShift);
  const int s = br.decode(t);
  if (s == 0) return 0;
  if (s > 15) {
    br.setError(kErrorDataEnd);
    return 0;
  }
  return extendValue(br.getBits(s), s);
}

// Once the error flag is up (data ran out, or a string matched no code),
// every block's AC part ends at its first code, which is read and dropped.
inline void endAfterError(BitReader& br, const HuffmanTable& t) { br.decode(t); }

// The AC walk from position k on, symbol by symbol with every check, for
// the end of the data or a marker; answers the position reached. Out of
// line: callers hand it copies so that their reader stays in registers.
__attribute__((noinline)) int decodeAcCareful(BitReader& br, const HuffmanTable& t, std::int32_t* coef, int k) {
  for (;;) {
    const int rs = br.decode(t);
    if (br.error() != 0) return k;
    const int s = rs & 15;
    const int run = rs >> 4;
    const std::uint32_t bits = br.getBits(s);
    if (br.error() != 0) return k;
    if (s == 0) {
      if (run != 15) return k;
      k += 16;
      if (k > kMaxZigzagPosition) return k;
      continue;
    }
    k += run;
    if (k > kMaxZigzagPosition) return k;
    coef[kNaturalOrder[static_cast<std::size_t>(k)]] = extendValue(bits, s);
    if (k >= 63) return k;
    ++k;
  }
}

// The most bits a step through the look-ahead table takes: its code and 15
// extra bits.
constexpr int kFastStepBits = HuffmanTable::kLookBits + 15;
// What a refill holds unless the data ends or a marker comes within 8 bytes;
// after the longest symbol (a 16-bit code and 15 extra bits) a look-ahead
// step still finds its bits.
constexpr int kFullAccumulator = 57;
static_assert(kFullAccumulator - 31 >= kFastStepBits, "a full accumulator must serve a long and a short step");

// One symbol of decodeAcStore at position k, with kFastStepBits held; answers
// whether the block goes on, and leaves kFastStepBits held unless it ended
// the block.
JAYDEC_INLINE bool acStoreStep(BitReader& br, const HuffmanTable& t, std::int32_t* coef, int& k) {
  const std::uint16_t f = t.fast[br.peek(kLook)];
  int run;
  int s;
  std::int32_t value;
  if (__builtin_expect(f != 0, 1)) {
    s = f >> HuffmanTable::kFastExtraShift;
    run = (f >> 8) & 15;
    value = br.takeExtended(f & 0xFF, s);
  } else {
    // A code longer than the look-ahead: the search by lengths, on a full
    // accumulator, so that a next step still finds its bits (near the end of
    // the data, symbol by symbol).
    br.refill();
    if (br.bitCount() < kFullAccumulator) {
      BitReader slow = br;
      k = decodeAcCareful(slow, t, coef, k);
      br = slow;
      return false;
    }
    const int rs = br.decode(t);
    if (br.error() != 0) return false;
    s = rs & 15;
    run = rs >> 4;
    value = s == 0 ? 0 : extendValue(br.peek(s), s);
    br.consume(s);
  }
  if (__builtin_expect(s == 0, 0)) {
    if (run != 15) return false;
    k += 16;
    return k <= kMaxZigzagPosition;
  }
  k += run;
  if (__builtin_expect(k < 63, 1)) {
    coef[kNaturalOrder[static_cast<std::size_t>(k)]] = value;
    ++k;
    return true;
  }
  if (k <= kMaxZigzagPosition) coef[kNaturalOrder[static_cast<std::size_t>(k)]] = value;
  return false;
}

// AC coefficients 1..63 into coef (natural order), two symbols per refill
// check; answers false only when none was stored (true may also mean only
// ZRL symbols came). Runs past position 63 land on 63 and end the block;
// ZRL runs never carry the position past 79; data running out ends the
// block.
JAYDEC_INLINE bool decodeAcStore(BitReader& br, const HuffmanTable& t, std::int32_t* coef) {
  if (br.error() != 0) {
    endAfterError(br, t);
    return false;
  }
  constexpr int kTwoSteps = 2 * kFastStepBits;
  static_assert(kTwoSteps <= kFullAccumulator, "two steps must fit a refilled accumulator");
  int k = 1;
  for (;;) {
    if (br.bitCount() < kTwoSteps) {
      br.refill();
      if (__builtin_expect(br.bitCount() < kTwoSteps, 0)) {
        BitReader slow = br;
        k = decodeAcCareful(slow, t, coef, k);
        br = slow;
        break;
      }
    }
    if (!acStoreStep(br, t, coef, k) || !acStoreStep(br, t, coef, k)) break;
  }
  return k > 1;
}

// One AC symbol with its extra bits read and dropped, at position k, bit by
// bit where needed; answers false when the block has ended. Out of line,
// for the rare cases; callers hand it copies so that their reader and
// position stay in registers.
__attribute__((noinline)) bool skipOneSymbol(BitReader& br, const HuffmanTable& t, int& k) {
  const int rs = br.decode(t);
  if (br.error() != 0) return false;
  br.getBits(rs & 15);
  if (br.error() != 0) return false;
  const int run = rs >> 4;
  if ((rs & 15) == 0) {
    if (run != 15) return false;
    k += 16;
    return k <= kMaxZigzagPosition;
  }
  k += run;
  if (k >= 63) return false;
  ++k;
  return true;
}

// One step of skipAc for a skip entry that is not a plain one (or whose
// walk may reach the block's end); needs the bits of a skip step (at least
// those of a look-ahead step) held. Answers whether the block goes on.
JAYDEC_INLINE bool skipSpecial(BitReader& br, const HuffmanTable& t, std::uint16_t e, int& k) {
  const int next = k + ((e >> HuffmanTable::kSkipAdvanceShift) & 0x3F);
  const std::uint16_t kind = e & HuffmanTable::kSkipKind;
  if (kind == HuffmanTable::kSkipEnd && next < 64) {
    br.consume(e & HuffmanTable::kSkipConsume);
    return false;
  }
  if (kind == HuffmanTable::kSkipZrl) {
    br.consume(e & HuffmanTable::kSkipConsume);
    k += 16;
    return k <= kMaxZigzagPosition;
  }
  // One symbol through the look-ahead table (the block may end inside the
  // entry's walk), or a code longer than the look-ahead searched by lengths.
  int run;
  int s;
  const std::uint16_t f = t.fast[br.peek(kLook)];
  if (f != 0) {
    br.consume(f & 0xFF);
    run = (f >> 8) & 15;
    s = f >> HuffmanTable::kFastExtraShift;
  } else {
    // A code longer than the look-ahead, on a full accumulator (near the end
    // of the data, the rest of the block symbol by symbol).
    br.refill();
    if (br.bitCount() < kFullAccumulator) {
      BitReader slow = br;
      int slowK = k;
      while (skipOneSymbol(slow, t, slowK)) {
      }
      br = slow;
      return false;
    }
    const int rs = br.decode(t);
    if (br.error() != 0) return false;
    s = rs & 15;
    run = rs >> 4;
    br.consume(s);
  }
  if (s == 0) {
    if (run != 15) return false;
    k += 16;
    return k <= kMaxZigzagPosition;
  }
  k += run;
  if (k >= 63) return false;
  ++k;
  return true;
}

// The walk of decodeAcStore with the coefficients read and dropped, two
// table steps per refill check.
JAYDEC_INLINE void skipAc(BitReader& br, const HuffmanTable& t) {
  if (br.error() != 0) {
    endAfterError(br, t);
    return;
  }
  // The most bits one step consumes: a 12-bit code and 15 extra bits.
  constexpr int kMaxStep = HuffmanTable::kSkipBits + 15;
  static_assert(2 * kMaxStep <= kFullAccumulator, "two steps must fit a refilled accumulator");
  static_assert(kMaxStep >= kFastStepBits, "a special step must find a look-ahead step's bits");
  const std::uint16_t* skip = t.skip.data();
  int k = 1;
  for (;;) {
    if (br.bitCount() < 2 * kMaxStep) {
      br.refill();
      // Near the end of the data or a marker: symbol by symbol.
      if (__builtin_expect(br.bitCount() < 2 * kMaxStep, 0)) {
        BitReader slow = br;
        int slowK = k;
        while (skipOneSymbol(slow, t, slowK)) {
        }
        br = slow;
        return;
      }
    }
    // Several symbols at once only while they cannot reach the block's end:
    // a plain entry whose new position stays below 64.
    constexpr unsigned kLeave = 0xFFFFu & ~((64u << HuffmanTable::kSkipAdvanceShift) - 1);
    std::uint16_t e = skip[br.peek(HuffmanTable::kSkipBits)];
    unsigned next = e + (static_cast<unsigned>(k) << HuffmanTable::kSkipAdvanceShift);
    if (__builtin_expect((next & kLeave) == 0, 1)) {
      br.consume(e & HuffmanTable::kSkipConsume);
      k = static_cast<int>(next >> HuffmanTable::kSkipAdvanceShift);
      e = skip[br.peek(HuffmanTable::kSkipBits)];
      next = e + (static_cast<unsigned>(k) << HuffmanTable::kSkipAdvanceShift);
      if (__builtin_expect((next & kLeave) == 0, 1)) {
        br.consume(e & HuffmanTable::kSkipConsume);
        k = static_cast<int>(next >> HuffmanTable::kSkipAdvanceShift);
        continue;
      }
    }
    if (!skipSpecial(br, t, e, k)) return;
  }
}

JAYDEC_INLINE void clearBlock(std::int32_t* coef) {
#if JAYDEC_X86_VECTORS
  for (int i = 0; i < 64; i += 4) _mm_store_si128(reinterpret_cast<__m128i*>(coef + i), _mm_setzero_si128());
#else
  std::memset(coef, 0, 64 * sizeof(std::int32_t));
#endif
}

JAYDEC_INLINE void fillBlock(std::uint8_t* out, std::int32_t stride, std::uint8_t value) {
  for (int r = 0; r < 8; ++r) std::memset(out + static_cast<std::ptrdiff_t>(r) * stride, value, 8);
}

}  // namespace

ScanDecoder::ScanDecoder(const ScanHeader& scan, const CodingTables& tables, std::int32_t restartInterval,
                         const OutputTables& output, IdctFunction idct)
    : scan_(scan), restartInterval_(restartInterval), output_(output), idct_(idct) {
  for (std::size_t i = 0; i < 3; ++i) {
    const ScanComponent& sc = scan.components[i];
    components_[i] =
        Component{&tables.dc[sc.dcTable & 1], &tables.ac[sc.acTable & 1], tables.quant[sc.tq & 3].data(), sc.h, sc.v};
  }
}

int ScanDecoder::decodeFull(BitReader& reader, const std::array<ComponentTarget, 3>& targets) {
  return cpuHasFastPath() ? decodeFullFast(reader, targets) : decodeFullBody(reader, targets);
}

JAYDEC_FAST_PATH int ScanDecoder::decodeFullFast(BitReader& reader, const std::array<ComponentTarget, 3>& targets) {
  return decodeFullBody(reader, targets);
}

std::size_t ScanDecoder::planMcu(const std::array<ComponentTarget, 3>& targets, int blockSide, McuSteps& steps,
                                 std::uint8_t* sink) const {
  std::size_t count = 0;
  for (std::size_t ci = 0; ci < 3; ++ci) {
    const Component& c = components_[ci];
    const ComponentTarget& target = targets[ci];
    const bool written = target.plane != nullptr;
    for (int i = 0; i < c.v; ++i) {
      for (int j = 0; j < c.h; ++j) {
        Step& step = steps[count++];
        step.dc = c.dc;
        step.ac = c.ac;
        step.quant = c.quant;
        step.plane = written ? target.plane : sink;
        step.stride = written ? target.stride : 0;
        step.rowStep = written ? static_cast<std::ptrdiff_t>(blockSide) * c.v * target.stride : 0;
        step.colStep = written ? blockSide * c.h : 0;
        step.offset =
            written ? static_cast<std::ptrdiff_t>(blockSide) * (i * static_cast<std::ptrdiff_t>(target.stride) + j) : 0;
        step.component = ci;
        step.transform = written && target.transform;
      }
    }
  }
  return count;
}

JAYDEC_INLINE int ScanDecoder::decodeFullBody(BitReader& reader, const std::array<ComponentTarget, 3>& targets) {
  McuSteps steps;
  std::uint8_t sink = 0;
  const std::size_t count = planMcu(targets, 8, steps, &sink);
  BitReader br = reader;
  alignas(32) std::int32_t coef[64] = {};
  const std::uint8_t* range = output_.signedByte.data();
  forEachMcu(br, [&](int row, int col, std::array<std::int32_t, 3>& pred) JAYDEC_INLINE_LAMBDA {
    for (std::size_t n = 0; n < count; ++n) {
      const Step& step = steps[n];
      const std::int32_t dc = wrapAdd(pred[step.component], decodeDcDifference(br, *step.dc));
      pred[step.component] = dc;
      if (!step.transform) {
        skipAc(br, *step.ac);
        continue;
      }
      coef[0] = dc;
      std::uint8_t* out = step.plane + row * step.rowStep + col * step.colStep + step.offset;
      if (decodeAcStore(br, *step.ac, coef)) {
        idct_(coef, step.quant, out, step.stride, range);
        clearBlock(coef);
      } else {
        fillBlock(out, step.stride, idctDcOnly(dc, step.quant[0], range));
      }
    }
    return true;
  });
  reader = br;
  return 0;
}

template <ScanDecoder::DcSample kSample>
JAYDEC_INLINE int ScanDecoder::decodeDcSamples(BitReader& reader, const std::array<ComponentTarget, 3>& targets) {
  McuSteps steps;
  std::uint8_t sink = 0;
  const std::size_t count = planMcu(targets, 1, steps, &sink);
  BitReader br = reader;
  const std::uint8_t* range = output_.signedByte.data();
  forEachMcu(br, [&](int row, int col, std::array<std::int32_t, 3>& pred) JAYDEC_INLINE_LAMBDA {
    for (std::size_t n = 0; n < count; ++n) {
      const Step& step = steps[n];
      const std::int32_t dc = wrapAdd(pred[step.component], decodeDcDifference(br, *step.dc));
      pred[step.component] = dc;
      skipAc(br, *step.ac);
      auto value = static_cast<std::uint32_t>(dc);
      if constexpr (kSample == DcSample::Mean) {
        // The 1 x 1 inverse transform, wrapping at 32 bits.
        value = static_cast<std::uint32_t>(
            static_cast<std::int32_t>(value * static_cast<std::uint32_t>(step.quant[0]) + 4u) >> 3);
      }
      step.plane[row * step.rowStep + col * step.colStep + step.offset] = range[value & 1023u];
    }
    return br.error() == 0;
  });
  reader = br;
  return br.error();
}

int ScanDecoder::decodeDcOnly(BitReader& reader, const std::array<ComponentTarget, 3>& targets, DcSample sample) {
  if (cpuHasFastPath()) return decodeDcOnlyFast(reader, targets, sample);
  return sample == DcSample::Mean ? decodeDcSamples<DcSample::Mean>(reader, targets)
                                  : decodeDcSamples<DcSample::Coded>(reader, targets);
}

JAYDEC_FAST_PATH int ScanDecoder::decodeDcOnlyFast(BitReader& reader, const std::array<ComponentTarget, 3>& targets,
                                                   DcSample sample) {
  return sample == DcSample::Mean ? decodeDcSamples<DcSample::Mean>(reader, targets)
                                  : decodeDcSamples<DcSample::Coded>(reader, targets);
}

}  // namespace varnel::jaydec
