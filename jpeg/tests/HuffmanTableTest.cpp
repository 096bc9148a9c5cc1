// The look-ahead decoding against the bit-by-bit search of T.81 F.2.2.3 over
// random tables (complete, incomplete, over-full) and random bit streams.

#include "jpeg/HuffmanTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "jpeg/BitReader.h"
#include "jpeg/JaydecTables.h"

namespace varnel::jaydec {
namespace {

// Reference: canonical codes from the counts (T.81 C.1, C.2), then the
// bit-serial search, reading 0 for missing bits and flagging them.
struct ReferenceDecoder {
  std::array<std::int32_t, 17> maxCode{}, offset{};
  std::array<std::uint8_t, 256> values{};

  ReferenceDecoder(const std::array<std::uint8_t, 17>& counts, const std::array<std::uint8_t, 256>& vals)
      : values(vals) {
    std::int32_t code = 0;
    int index = 0;
    for (int l = 1; l <= 16; ++l) {
      if (counts[l] == 0) {
        maxCode[l] = -1;
      } else {
        offset[l] = index - code;
        code += counts[l];
        index += counts[l];
        maxCode[l] = code - 1;
      }
      code <<= 1;
    }
  }

  // bits: the stream as 0/1 values; pos advances.
  int decode(const std::vector<int>& bits, std::size_t& pos, bool& error) const {
    std::int32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
      int bit = 0;
      if (pos < bits.size())
        bit = bits[pos++];
      else
        error = true;
      code = code * 2 + bit;
      if (code <= maxCode[l]) return values[static_cast<std::uint8_t>(code + offset[l])];
    }
    error = true;
    return 0;
  }
};

std::array<std::uint8_t, 17> randomCounts(std::mt19937& rng, int kind) {
  std::array<std::uint8_t, 17> counts{};
  if (kind == 0) {
    // Complete or incomplete prefix code: Kraft sum at most 1.
    std::int64_t room = 1;  // codes still free at the current length
    int total = 0;
    for (int l = 1; l <= 16 && total < 255; ++l) {
      room *= 2;
      const std::int64_t take = std::min<std::int64_t>({room, static_cast<std::int64_t>(rng() % 6), 255 - total});
      counts[l] = static_cast<std::uint8_t>(take);
      room -= take;
      total += static_cast<int>(take);
    }
  } else {
    // Over-full: more codes at a length than fit.
    int total = 0;
    for (int l = 1; l <= 16 && total < 200; ++l) {
      const int take = static_cast<int>(rng() % 5);
      counts[l] = static_cast<std::uint8_t>(take);
      total += take;
    }
  }
  return counts;
}

TEST(HuffmanTable, LookaheadDecodingEqualsBitSerialSearch) {
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    const bool ac = round % 2 == 0;
    const auto counts = randomCounts(rng, round % 3 == 2 ? 1 : 0);
    std::array<std::uint8_t, 256> values{};
    for (auto& v : values) v = static_cast<std::uint8_t>(rng());
    HuffmanTable table(ac);
    ASSERT_EQ(table.generate(counts, values, ac), 0);
    const ReferenceDecoder ref(counts, values);

    // A stream without FF bytes, so every byte is 8 data bits.
    std::vector<std::uint8_t> bytes(64 + rng() % 64);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 255);
    std::vector<int> bits;
    for (std::uint8_t b : bytes)
      for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);

    BitReader reader(bytes.data(), bytes.size(), 0);
    std::size_t pos = 0;
    bool refError = false;
    for (int n = 0; n < 400 && !refError; ++n) {
      const int expected = ref.decode(bits, pos, refError);
      const int got = reader.decode(table);
      ASSERT_EQ(got, expected) << "round " << round << " symbol " << n;
      ASSERT_EQ(reader.error() != 0, refError) << "round " << round << " symbol " << n;
    }
  }
}

TEST(HuffmanTable, FastTablesAgreeWithSymbolAndExtraBits) {
  // A code found by the look-ahead, taken with its extra bits in one step,
  // gives the same run, value and length as two steps.
  std::mt19937 rng(5);
  for (int round = 0; round < 100; ++round) {
    const bool acTable = round % 2 == 0;
    const auto counts = randomCounts(rng, 0);
    std::array<std::uint8_t, 256> values{};
    for (auto& v : values) v = static_cast<std::uint8_t>(rng() % (acTable ? 256 : 20));
    HuffmanTable t(acTable);
    ASSERT_EQ(t.generate(counts, values, acTable), 0);
    for (int p = 0; p < HuffmanTable::kLookSize; ++p) {
      const std::uint16_t f = t.fast[static_cast<std::size_t>(p)];
      const std::uint16_t e = t.look[static_cast<std::size_t>(p)];
      const int l = e & 0xFF, sym = e >> 8;
      const int s = acTable ? sym & 15 : sym;
      if (e == 0 || s > 15) {
        ASSERT_EQ(f, 0) << p;
        continue;
      }
      ASSERT_EQ(f & 0xFF, l + s);
      ASSERT_EQ((f >> 8) & 15, acTable ? sym >> 4 : 0);
      ASSERT_EQ(f >> HuffmanTable::kFastExtraShift, s);
      // The code, then s extra bits, in a held word.
      const std::uint8_t extra = static_cast<std::uint8_t>(rng());
      const std::uint32_t word = (static_cast<std::uint32_t>(p) << (32 - HuffmanTable::kLookBits)) >> l << l;
      const std::uint32_t withExtra =
          word | (s == 0 ? 0u : (static_cast<std::uint32_t>(extra) & ((1u << s) - 1)) << (32 - l - s));
      std::uint8_t bytes[4];
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(withExtra >> (24 - 8 * i));
      if (std::find(std::begin(bytes), std::end(bytes), 0xFF) != std::end(bytes)) continue;
      BitReader oneStep(bytes, 4, 0);
      oneStep.ensure(32);
      const std::uint16_t g = t.fast[oneStep.peek(HuffmanTable::kLookBits)];
      ASSERT_EQ(g & 0xFF, l + s);
      const std::int32_t value = oneStep.takeExtended(g & 0xFF, s);
      BitReader twoSteps(bytes, 4, 0);
      ASSERT_EQ(twoSteps.decode(t), sym);
      const std::uint32_t bits = twoSteps.getBits(s);
      ASSERT_EQ(value, s == 0 ? 0 : extendValue(bits, s));
      ASSERT_EQ(oneStep.bitCount(), twoSteps.bitCount());
    }
  }
}

// What one skip entry stands for, walked symbol by symbol with the bit-serial
// search over the kSkipBits-bit prefix p (followed by enough zero bits).
std::uint16_t referenceSkip(const ReferenceDecoder& ref, int p) {
  constexpr int n = HuffmanTable::kSkipBits;
  std::vector<int> bits;
  for (int i = n - 1; i >= 0; --i) bits.push_back((p >> i) & 1);
  bits.resize(n + 40, 0);
  std::size_t pos = 0;
  bool error = false;
  int used = 0, advance = 0, symbols = 0;
  std::uint16_t flags = 0;
  for (;;) {
    const std::size_t before = pos;
    const int rs = ref.decode(bits, pos, error);
    const int l = static_cast<int>(pos - before);
    const int s = rs & 15, run = rs >> 4;
    // The code must lie in p; after the first symbol its extra bits too.
    if (used + l > n || (symbols > 0 && used + l + s > n)) break;
    if (s == 0) {
      if (run == 15) {
        if (symbols == 0) {
          used = l;
          flags = HuffmanTable::kSkipZrl;
        }
        break;
      }
      used += l;
      flags = HuffmanTable::kSkipEnd;
      break;
    }
    used += l + s;
    pos += static_cast<std::size_t>(s);
    advance += run + 1;
    ++symbols;
    if (used >= n) break;
  }
  if (used == 0) return HuffmanTable::kSkipLong;
  return static_cast<std::uint16_t>(used | (std::min(advance, 63) << HuffmanTable::kSkipAdvanceShift) | flags);
}

TEST(HuffmanTable, SkipEntriesEqualTheSymbolBySymbolWalk) {
  std::mt19937 rng(17);
  for (int round = 0; round < 60; ++round) {
    const auto counts = randomCounts(rng, round % 3 == 2 ? 1 : 0);
    std::array<std::uint8_t, 256> values{};
    for (auto& v : values) v = static_cast<std::uint8_t>(rng());
    // Some EOB and ZRL symbols among the values.
    values[rng() % 8] = 0x00;
    values[rng() % 16] = 0xF0;
    HuffmanTable ac(true);
    ASSERT_EQ(ac.generate(counts, values, true), 0);
    const ReferenceDecoder ref(counts, values);
    for (int p = 0; p < (1 << HuffmanTable::kSkipBits); ++p) {
      ASSERT_EQ(ac.skip[static_cast<std::size_t>(p)], referenceSkip(ref, p)) << "round " << round << " prefix " << p;
    }
  }
}

TEST(HuffmanTable, MoreThan255CodesAreRefused) {
  std::array<std::uint8_t, 17> counts{};
  counts[8] = 255;
  counts[9] = 1;
  HuffmanTable t(false);
  EXPECT_EQ(t.generate(counts, {}, false), -1);
  counts[9] = 0;
  EXPECT_EQ(t.generate(counts, {}, false), 0);
  EXPECT_EQ(t.maxCode[8], 254);
  EXPECT_EQ(t.maxCode[9], -1);
}

TEST(HuffmanTable, NeverDefinedTableDecodesZeroBitsToTheFirstSymbol) {
  const HuffmanTable t(false);
  const std::uint8_t zeros[4] = {0, 0, 0, 0};
  BitReader r(zeros, 4, 0);
  EXPECT_EQ(r.decode(t), 0);
  EXPECT_EQ(r.bitCount(), 31);  // one bit taken
  const std::uint8_t ones[4] = {0x7F, 0x7F, 0x7F, 0x7F};
  BitReader r2(ones, 4, 0);
  EXPECT_EQ(r2.decode(t), 0);  // leading 0
  EXPECT_EQ(r2.error(), 0);
  EXPECT_EQ(r2.decode(t), 0);  // 1111111 0... matches no code
  EXPECT_EQ(r2.error(), kErrorDataEnd);
}

TEST(BitReader, StuffingMarkersAndEnd) {
  // A1 FF00 B2 then a marker: 24 data bits.
  const std::uint8_t data[] = {0xA1, 0xFF, 0x00, 0xB2, 0xFF, 0xD0, 0x12};
  BitReader r(data, sizeof data, 0);
  EXPECT_EQ(r.getBits(8), 0xA1u);
  EXPECT_EQ(r.getBits(8), 0xFFu);
  EXPECT_EQ(r.getBits(4), 0xBu);
  EXPECT_EQ(r.error(), 0);
  EXPECT_EQ(r.position(), 4u);  // stays on the marker's FF
  EXPECT_EQ(r.getBits(5), 0u);  // only 4 bits left
  EXPECT_EQ(r.error(), kErrorDataEnd);
  r.restart();  // over FF D0
  EXPECT_EQ(r.getBits(8), 0x12u);

  const std::uint8_t lastFF[] = {0x80, 0xFF};
  BitReader r2(lastFF, 2, 0);
  EXPECT_EQ(r2.getBits(8), 0x80u);
  EXPECT_EQ(r2.getBits(1), 0u);
  EXPECT_EQ(r2.error(), kErrorDataEnd);
}

}  // namespace
}  // namespace varnel::jaydec
