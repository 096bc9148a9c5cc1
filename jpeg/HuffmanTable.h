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
  static constexpr int kLookBits = 10;
  static constexpr int kLookSize = 1 << kLookBits;

  // Fast entry flags and fields (see fast below).
  static constexpr std::uint32_t kFastNoValue = 0x1000;  // AC: EOB / ZRL, no bits follow
  static constexpr std::uint32_t kFastValid = 0x2000;    // DC: entry in use

  // A never-defined table decodes as the zeroed record does: every length
  // has largest code 0, so a 0 bit decodes the first symbol.
  explicit HuffmanTable(bool acTable = false);

  // counts[l] (l = 1..16) and the symbol values of a DHT table; answers 0, or
  // -1 when the code list would hold more than 255 entries (the table is
  // then left as it was).
  int generate(const std::array<std::uint8_t, 17>& counts,
               const std::array<std::uint8_t, 256>& values, bool acTable);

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
  // fast[p]: code and its extra bits decoded together, when both fit in the
  // prefix. Bits 0-7: bits to consume; AC: bits 8-11 run, kFastNoValue for
  // symbols without extra bits; DC: kFastValid. Bits 16-31: the value.
  std::array<std::int32_t, kLookSize> fast{};
  // skip[p] (AC tables): as many whole symbols with their extra bits as fit
  // in the kSkipBits-bit prefix p, read and dropped in one step. Bits 0-7:
  // bits to consume (0: not even one symbol fits); bits 8-13: the sum of
  // run + 1 of the symbols with a value; kSkipEnd: the last symbol is EOB;
  // kSkipZrl: the only symbol is ZRL.
  static constexpr int kSkipBits = 11;
  std::array<std::uint16_t, 1 << kSkipBits> skip{};
  static constexpr std::uint16_t kSkipEnd = 0x8000;
  static constexpr std::uint16_t kSkipZrl = 0x4000;

  // Symbol for code c of length l, when c <= maxCode[l].
  std::uint8_t symbolAt(int l, std::int32_t c) const {
    return values[static_cast<std::uint8_t>(c + valueOffset[static_cast<std::size_t>(l)])];
  }

 private:
  void buildLookahead(bool acTable);
  void buildSkip();

  bool generated_ = false;
  bool acTable_ = false;
};

}  // namespace varnel::jaydec
