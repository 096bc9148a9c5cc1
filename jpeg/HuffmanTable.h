#pragma once

// One Huffman decoding table: the counts and symbols of a DHT table, the
// per-length code ranges of T.81 F.2.2.3, and look-ahead tables derived from
// them that decode short codes in one step with the same result as the
// bit-by-bit procedure.

#include <array>
#include <cstdint>

namespace varnel::jaydec {

class HuffmanTable {
 public:
  static constexpr int kLookBits = 11;
  static constexpr int kLookSize = 1 << kLookBits;

  // A never-defined table decodes as the zeroed record does: every length
  // has largest code 0, so a 0 bit decodes the first symbol.
  explicit HuffmanTable(bool acTable = false);

  // counts[l] (l = 1..16) and the symbol values of a DHT table; answers 0, or
  // -1 when the code list would hold more than 255 entries (the table is
  // then left as it was).
  int generate(const std::array<std::uint8_t, 17>& counts, const std::array<std::uint8_t, 256>& values, bool acTable);

  std::array<std::uint8_t, 17> counts{};
  std::array<std::uint8_t, 256> values{};
  std::array<std::int32_t, 17> minCode{};
  std::array<std::int32_t, 17> maxCode{};  // -1: no code of this length
  std::array<std::int32_t, 17> firstIndex{};
  std::array<std::int32_t, 17> valueOffset{};

  // look[p]: for the kLookBits-bit prefix p, the matched code length (low
  // byte) and symbol (high byte); 0 when no code of kLookBits or fewer bits
  // matches.
  std::array<std::uint16_t, kLookSize> look{};
  // fast[p]: the code of look[p] with its extra bits, for taking both at
  // once. Bits 0-7: code length + extra bits; bits 8-11: the run (AC); bits
  // 12-15: the number of extra bits s. 0 where look[p] is 0, and for a DC
  // category above 15.
  std::array<std::uint16_t, kLookSize> fast{};
  static constexpr int kFastExtraShift = 12;
  // skip[p] (AC tables): symbols with their extra bits read and dropped in
  // one step, for the kSkipBits-bit prefix p. The first symbol's code must
  // lie in p, its extra bits may run past it; further symbols are counted
  // only while they lie wholly in p, a ZRL never, an EOB ends the walk.
  // Bits 0-4: bits to consume; bits 5-10: the sum of run + 1 of the symbols
  // with a value (capped at 63); bits 11-13: 0; bits 14-15: what ends the
  // walk, one of the kinds below (entries of plain symbols are below
  // kSkipZrl). A position k held as k << kSkipAdvanceShift, added to an
  // entry, gives the new position in bits 5-12, so one mask tells a plain
  // step that stays inside the block.
  static constexpr int kSkipBits = 12;
  std::array<std::uint16_t, 1 << kSkipBits> skip{};
  static constexpr int kSkipAdvanceShift = 5;
  static constexpr std::uint16_t kSkipConsume = 0x1F;
  static constexpr std::uint16_t kSkipZrl = 0x4000;   // the only symbol is ZRL
  static constexpr std::uint16_t kSkipEnd = 0x8000;   // the last symbol is EOB
  static constexpr std::uint16_t kSkipLong = 0xC000;  // no code of kSkipBits or fewer bits
  static constexpr std::uint16_t kSkipKind = 0xC000;

  // Symbol for code c of length l, when c <= maxCode[l].
  std::uint8_t symbolAt(int l, std::int32_t c) const {
    return values[static_cast<std::uint8_t>(c + valueOffset[static_cast<std::size_t>(l)])];
  }

 private:
  // wide[p]: the first code of the kSkipBits-bit prefix p as look holds it.
  using WideLook = std::array<std::uint16_t, 1 << kSkipBits>;
  void buildLookahead(bool acTable);
  void buildSkip(const WideLook& wide);

  bool generated_ = false;
  bool acTable_ = false;
};

}  // namespace varnel::jaydec
