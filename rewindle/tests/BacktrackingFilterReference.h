/*
 * Counts non-overlapping matches of an already parsed element list, as a slow yardstick for the
 * layered count. The counting loop tries start after start and resumes at the position behind each
 * match. The matcher walks the elements with an explicit stack instead of recursion. Both share
 * the compare texts and the set of failed attempts, which are rebuilt for each text.
 */
#pragma once

// The filter matcher as it was before the layered one: depth-first
// backtracking over (element, start, length), shortest length first, with
// failed (element, start) attempts remembered. Quadratic in the text
// length; kept only to check the layered matcher against it.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/CodePage1257.h"
#include "rewindle/TFilterSearcher.h"

namespace varnel::testing {

// Holds the element list by reference, so the searcher that owns it must outlive this object.
class BacktrackingFilterReference {
 public:
  explicit BacktrackingFilterReference(const std::vector<TFilterSearcher::FilterElement>& elements)
      : m_elements(elements) {}

  int32_t count(std::string_view text, bool caseSensitive) {
    m_text = caseSensitive ? std::string(text) : platform::CodePage1257::toUpper(std::string(text));
    m_compare.assign(m_elements.size(), std::string{});
    for (size_t k = 1; k < m_elements.size(); ++k) {
      m_compare[k] = caseSensitive ? m_elements[k].text : platform::CodePage1257::toUpper(m_elements[k].text);
    }
    m_failed.clear();
    int32_t n = 0;
    const auto len = static_cast<int64_t>(m_text.size());
    // Index 0 is unused, so fewer than two entries means no elements; matchFrom would read past
    // the end.
    if (m_elements.size() < 2) return 0;
    for (int64_t pos = 1; pos <= len;) {
      int64_t r = -1;
      for (int64_t s = pos; s <= len && r < 0; ++s) r = matchFrom(s);
      if (r < 1) break;
      ++n;
      // r is the 1-based position behind the match and at least s + 1, so the loop moves on.
      pos = r;
    }
    return n;
  }

 private:
  static constexpr uint8_t kLiteral = 0, kDigit = 2, kDigits = 3, kRepeat = 5;

  // s runs from 1 to size + 1, so a stride of size + 2 keeps pairs apart: with 10 characters, (1,
  // 11) gives 23 and (2, 1) gives 25.
  uint64_t key(size_t k, int64_t s) const {
    return static_cast<uint64_t>(k) * (m_text.size() + 2) + static_cast<uint64_t>(s);
  }

  int64_t matchFrom(int64_t s0) {
    struct Frame {
      size_t k;
      int64_t s;
      int64_t L;
    };
    const size_t n = m_elements.size() - 1;
    const auto len = static_cast<int64_t>(m_text.size());
    std::vector<Frame> stack;
    if (m_failed.count(key(1, s0)) != 0) return -1;
    // One below the least length, because each visit to a frame first adds one; coming back from a
    // failed later element thus tries the next length.
    stack.push_back({1, s0, static_cast<int64_t>(m_elements[1].least) - 1});
    while (!stack.empty()) {
      Frame& f = stack.back();
      const TFilterSearcher::FilterElement& el = m_elements[f.k];
      ++f.L;
      bool descended = false;
      const bool run = el.kind == kDigit || el.kind == kDigits || el.kind == kRepeat;
      while (f.L <= el.greatest && f.L > 0) {
        if (f.s + f.L - 1 > len) break;
        const bool accepted =
            run ? runAccepts(f.k, f.s, f.L, f.L == static_cast<int64_t>(el.least))
                : (el.kind != kLiteral || std::string_view(m_text).substr(static_cast<size_t>(f.s - 1),
                                                                          static_cast<size_t>(f.L)) == m_compare[f.k]);
        // A longer run would contain the same refused character.
        if (run && !accepted) break;
        if (accepted) {
          if (f.k == n) return f.s + f.L;
          const int64_t next = f.s + f.L;
          if (m_failed.count(key(f.k + 1, next)) == 0) {
            const size_t k1 = f.k + 1;
            // The push may move the frames, so f is not used again before the next back().
            stack.push_back({k1, next, static_cast<int64_t>(m_elements[k1].least) - 1});
            descended = true;
            break;
          }
        }
        ++f.L;
      }
      if (descended) continue;
      // Reached only once every allowed length has failed, whatever came before s, so the entry
      // holds for later starts too.
      m_failed.insert(key(f.k, f.s));
      stack.pop_back();
    }
    return -1;
  }

  bool runAccepts(size_t k, int64_t s, int64_t L, bool whole) const {
    // Beyond the least length only the new last character needs checking: for 2 to 4 digits on
    // "123x", length 2 checks "12", length 3 just "3", and length 4 fails on "x".
    const int64_t from = whole ? s : s + L - 1;
    const bool repeat = m_elements[k].kind == kRepeat;
    if (repeat && m_compare[k].empty()) return false;
    for (int64_t i = from; i < s + L; ++i) {
      const char c = m_text[static_cast<size_t>(i - 1)];
      if (repeat ? c != m_compare[k][0] : (c < '0' || c > '9')) return false;
    }
    return true;
  }

  const std::vector<TFilterSearcher::FilterElement>& m_elements;
  std::string m_text;
  std::vector<std::string> m_compare;
  std::unordered_set<uint64_t> m_failed;
};

}  // namespace varnel::testing
