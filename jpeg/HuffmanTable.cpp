#include "jpeg/HuffmanTable.h"

#include <algorithm>

#include "jpeg/JaydecTables.h"

namespace varnel::jaydec {

HuffmanTable::HuffmanTable(bool acTable) { buildLookahead(acTable); }

int HuffmanTable::generate(const std::array<std::uint8_t, 17>& newCounts,
                           const std::array<std::uint8_t, 256>& newValues, bool acTable) {
  // Camera streams repeat the same tables in every frame: nothing to rebuild.
  if (generated_ && acTable == acTable_ && newCounts == counts && newValues == values) return 0;
  // Code sizes (T.81 C.1).
  std::array<std::uint8_t, 257> sizes{};
  int total = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int i = 0; i < newCounts[static_cast<std::size_t>(l)]; ++i) {
      if (total >= 255) return -1;
      sizes[static_cast<std::size_t>(total++)] = static_cast<std::uint8_t>(l);
    }
  }
  // Codes (T.81 C.2): consecutive within a size, shifted when the size grows.
  std::array<std::int32_t, 256> codes{};
  if (total > 0) {
    std::int32_t code = 0;
    int si = sizes[0];
    int k = 0;
    for (;;) {
      while (sizes[static_cast<std::size_t>(k)] == si) codes[static_cast<std::size_t>(k++)] = code++;
      if (sizes[static_cast<std::size_t>(k)] == 0) break;
      do {
        code <<= 1;
        ++si;
      } while (sizes[static_cast<std::size_t>(k)] != si);
    }
  }
  counts = newCounts;
  values = newValues;
  // Decoder tables (T.81 F.2.2.3).
  int j = 0;
  for (int l = 1; l <= 16; ++l) {
    const auto li = static_cast<std::size_t>(l);
    if (counts[li] == 0) {
      maxCode[li] = -1;
      minCode[li] = 0;
      firstIndex[li] = 0;
      valueOffset[li] = 0;
      continue;
    }
    firstIndex[li] = j;
    minCode[li] = codes[static_cast<std::size_t>(j)];
    j += counts[li];
    maxCode[li] = codes[static_cast<std::size_t>(j - 1)];
    valueOffset[li] = firstIndex[li] - minCode[li];
  }
  buildLookahead(acTable);
  generated_ = true;
  acTable_ = acTable;
  return 0;
}

void HuffmanTable::buildLookahead(bool acTable) {
  look.fill(0);
  // Filling shortest lengths first and never overwriting reproduces the
  // bit-by-bit search: a prefix is taken by the first length whose largest
  // code it does not exceed (for generated code lists such a prefix is never
  // below that length's smallest code).
  for (int l = 1; l <= kLookBits; ++l) {
    const auto li = static_cast<std::size_t>(l);
    if (maxCode[li] < 0) continue;
    for (std::int32_t c = minCode[li]; c <= maxCode[li] && c < (1 << l); ++c) {
      const int lo = c << (kLookBits - l);
      const int hi = (c + 1) << (kLookBits - l);
      const auto entry = static_cast<std::uint16_t>(l | (symbolAt(l, c) << 8));
      for (int p = lo; p < hi; ++p) {
        auto& slot = look[static_cast<std::size_t>(p)];
        if (slot == 0) slot = entry;
      }
    }
  }
  for (int p = 0; p < kLookSize; ++p) {
    const std::uint16_t e = look[static_cast<std::size_t>(p)];
    std::int32_t f = 0;
    if (e != 0) {
      const int l = e & 0xFF;
      const int sym = e >> 8;
      const int s = acTable ? (sym & 15) : sym;
      const int run = acTable ? (sym >> 4) : 0;
      std::int32_t value = 0;
      bool fits = false;
      if (s == 0) {
        fits = true;
      } else if (s <= 15 && l + s <= kLookBits) {
        const auto bits = static_cast<std::uint32_t>(p >> (kLookBits - l - s)) & ((1u << s) - 1);
        value = extendValue(bits, s);
        fits = true;
      }
      if (fits) {
        std::uint32_t u = static_cast<std::uint32_t>(l + s) | (static_cast<std::uint32_t>(run) << 8);
        if (acTable && s == 0) u |= kFastNoValue;
        if (!acTable) u |= kFastValid;
        u |= static_cast<std::uint32_t>(value) << 16;
        f = static_cast<std::int32_t>(u);
      }
    }
    fast[static_cast<std::size_t>(p)] = f;
  }
  if (acTable) buildSkip();
}

void HuffmanTable::buildSkip() {
  constexpr int kShift = kSkipBits - kLookBits;
  for (int p = 0; p < (1 << kSkipBits); ++p) {
    int used = 0;
    int advance = 0;
    std::uint16_t flags = 0;
    // Whole symbols from the front of p while they fit; a ZRL only alone, an
    // EOB ends the walk.
    for (;;) {
      if (kSkipBits - used < 1) break;
      const int rest = (p << used) & ((1 << kSkipBits) - 1);
      const std::uint16_t e = look[static_cast<std::size_t>(rest >> kShift)];
      if (e == 0) break;
      const int l = e & 0xFF;
      const int sym = e >> 8;
      const int s = sym & 15;
      const int run = sym >> 4;
      if (used + l + s > kSkipBits) break;
      // The look-up only saw kLookBits bits of the rest; a code is valid
      // only when it lay wholly inside the bits still unused.
      if (l > kSkipBits - used) break;
      if (s == 0) {
        if (run == 15) {
          if (used == 0) {
            used = l;
            flags = kSkipZrl;
          }
          break;
        }
        used += l;
        flags = kSkipEnd;
        break;
      }
      used += l + s;
      advance += run + 1;
      if (advance >= 64) break;
    }
    skip[static_cast<std::size_t>(p)] =
        static_cast<std::uint16_t>(used | (std::min(advance, 63) << 8) | flags);
  }
}

}  // namespace varnel::jaydec
