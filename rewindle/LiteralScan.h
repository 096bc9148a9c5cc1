#pragma once

#include <cstdint>

namespace varnel {

// Where a literal next stands in a data window from a frame on: found once
// and kept for the frames up to the place found, so that text frames lying
// back to back in a window cost one scan of the window, not one each.
class LiteralScan {
 public:
  // The first place at or after at, up to the window's end; null when none.
  // find(at) answers it, asked only when what is kept cannot: another
  // window, a frame before the kept scan's start, or one past its place.
  template <typename Find>
  const char* from(uint64_t windowGeneration, const char* at, Find&& find) {
    if (m_generation != windowGeneration || at < m_from || (m_hit != nullptr && m_hit < at)) {
      m_hit = find(at);
      m_generation = windowGeneration;
      m_from = at;
    }
    return m_hit;
  }

 private:
  uint64_t m_generation = 0;     // of the window searched
  const char* m_from = nullptr;  // searched from here to the window's end
  const char* m_hit = nullptr;   // the first place found; null: none
};

}  // namespace varnel
