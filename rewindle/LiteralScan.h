#pragma once

#include <cstdint>

namespace varnel {

// Where a literal next stands in a data window from a frame on: found once
// and kept for the frames up to the place found, so that text frames lying
// back to back in a window cost one scan of the window, not one each.
class LiteralScan {
 public:
  // True when what is kept answers for a frame starting at `at` in the
  // window read as windowGeneration: the same window, a frame not before
  // the kept scan's start and not past its place.
  bool answers(uint64_t windowGeneration, const char* at) const {
    return m_generation == windowGeneration && at >= m_from && (m_hit == nullptr || m_hit >= at);
  }
  // A scan of the window from `from` to its end found the first place at
  // hit (null: none).
  void keep(uint64_t windowGeneration, const char* from, const char* hit) {
    m_generation = windowGeneration;
    m_from = from;
    m_hit = hit;
  }
  const char* hit() const { return m_hit; }

 private:
  uint64_t m_generation = 0;     // of the window searched
  const char* m_from = nullptr;  // searched from here to the window's end
  const char* m_hit = nullptr;   // the first place found; null: none
};

}  // namespace varnel
