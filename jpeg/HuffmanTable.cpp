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
  // Filling shortest lengths first and never overwriting reproduces the
  // bit-by-bit search: a prefix is taken by the first length whose largest
  // code it does not exceed (for generated code lists such a prefix is never
  // below that length's smallest code).
  WideLook wide{};
  for (int l = 1; l <= kSkipBits; ++l) {
    const auto li = static_cast<std::size_t>(l);
    if (maxCode[li] < 0) continue;
    for (std::int32_t c = minCode[li]; c <= maxCode[li] && c < (1 << l); ++c) {
      const int lo = c << (kSkipBits - l);
      const int hi = (c + 1) << (kSkipBits - l);
      const auto entry = static_cast<std::uint16_t>(l | (symbolAt(l, c) << 8));
      for (int p = lo; p < hi; ++p) {
        auto& slot = wide[static_cast<std::size_t>(p)];
        if (slot == 0) slot = entry;
      }
    }
  }
  // The codes of kLookBits or fewer bits are whole in the shorter prefix.
  constexpr int kWiden = kSkipBits - kLookBits;
  for (int p = 0; p < kLookSize; ++p) {
    const std::uint16_t e = wide[static_cast<std::size_t>(p << kWiden)];
    const int l = e & 0xFF;
    const int sym = e >> 8;
    const int s = acTable ? (sym & 15) : sym;
    const int run = acTable ? (sym >> 4) : 0;
    const bool inLook = e != 0 && l <= kLookBits;
    look[static_cast<std::size_t>(p)] = inLook ? e : 0;
    fast[static_cast<std::size_t>(p)] =
        inLook && s <= 15 ? static_cast<std::uint16_t>((l + s) | (run << 8) | (s << kFastExtraShift)) : 0;
  }
  if (acTable) buildSkip(wide);
}

void HuffmanTable::buildSkip(const WideLook& wide) {
  static_assert(kSkipBits + 15 <= kSkipConsume, "a step's bits must fit the consume field");
  // walk[1 << n | v] holds, for every n-bit value v (n < kSkipBits), what
  // the symbols lying wholly in v give (same layout as skip, never a ZRL),
  // built from the shorter remainders up.
  std::array<std::uint16_t, (1 << kSkipBits)> walk;
  walk[1] = 0;  // no bits: no symbol
  // A symbol with a value (code length l, s extra bits, run) followed by
  // the walk of the restBits bits of v after it.
  const auto follow = [&walk](int l, int s, int run, int restBits, int v) {
    const std::uint16_t rest = walk[(std::size_t{1} << restBits) | static_cast<std::size_t>(v & ((1 << restBits) - 1))];
    const int advance = std::min(63, run + 1 + ((rest >> kSkipAdvanceShift) & 0x3F));
    return static_cast<std::uint16_t>((l + s + (rest & kSkipConsume)) | (advance << kSkipAdvanceShift) |
                                      (rest & kSkipEnd));
  };
  for (int n = 1; n < kSkipBits; ++n) {
    for (int v = 0; v < (1 << n); ++v) {
      const std::uint16_t e = wide[static_cast<std::size_t>(v << (kSkipBits - n))];
      std::uint16_t out = 0;
      const int l = e & 0xFF;
      const int sym = e >> 8;
      const int s = sym & 15;
      const int run = sym >> 4;
      if (e != 0 && l <= n) {
        if (s == 0) {
          if (run != 15) out = static_cast<std::uint16_t>(l | kSkipEnd);
        } else if (l + s <= n) {
          out = follow(l, s, run, n - l - s, v);
        }
      }
      walk[(std::size_t{1} << n) | static_cast<std::size_t>(v)] = out;
    }
  }
  for (int p = 0; p < (1 << kSkipBits); ++p) {
    const std::uint16_t e = wide[static_cast<std::size_t>(p)];
    const int l = e & 0xFF;
    const int sym = e >> 8;
    const int s = sym & 15;
    const int run = sym >> 4;
    std::uint16_t out = 0;
    if (e == 0) {
      out = kSkipLong;
    } else if (s == 0) {
      out = static_cast<std::uint16_t>(l | (run == 15 ? kSkipZrl : kSkipEnd));
    } else if (l + s > kSkipBits) {
      out = static_cast<std::uint16_t>((l + s) | ((run + 1) << kSkipAdvanceShift));
    } else {
      out = follow(l, s, run, kSkipBits - l - s, p);
    }
    skip[static_cast<std::size_t>(p)] = out;
  }
}

}  // namespace varnel::jaydec
