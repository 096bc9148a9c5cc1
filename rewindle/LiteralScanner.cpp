#include "rewindle/LiteralScanner.h"

#include <array>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VARNEL_X86 1
#endif

#include "platform/CodePage1257.h"
#include "platform/CpuFeatures.h"

namespace varnel {
namespace {

const std::array<unsigned char, 256>& upperTable() {
  static const auto table = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
      t[static_cast<size_t>(c)] = static_cast<unsigned char>(platform::CodePage1257::toUpper(static_cast<char>(c)));
    }
    return t;
  }();
  return table;
}

// How common a byte is in cash-register text, roughly: higher is commoner.
int commonness(unsigned char c) {
  if (c == ' ') return 255;
  if (c >= '0' && c <= '9') return 200;
  if (c == '\r' || c == '\n' || c == '.' || c == ',') return 150;
  const unsigned char l = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
  if (l >= 'a' && l <= 'z') {
    if (std::strchr("etaoinsrlu", l) != nullptr) return c == l ? 160 : 140;
    if (std::strchr("qxzjkvwyf", l) != nullptr) return c == l ? 40 : 30;
    return c == l ? 100 : 90;
  }
  if (c >= 0x21 && c < 0x7F) return 50;
  return 10;
}

}  // namespace

LiteralScanner::Width LiteralScanner::widest() {
#if defined(VARNEL_X86)
  static const Width chosen = platform::useAvx2() ? Width::Avx2 : Width::Sse2;
  return chosen;
#else
  return Width::Bytewise;
#endif
}

bool LiteralScanner::setWidth(Width width) {
#if defined(VARNEL_X86)
  if (width == Width::Avx2 && !platform::cpuHasAvx2()) return false;
#else
  if (width != Width::Bytewise) return false;
#endif
  m_width = width;
  return true;
}

bool LiteralScanner::prepare(std::string needle, bool folded) {
  m_needle = std::move(needle);
  m_folded = folded;
  m_ready = false;
  if (m_needle.empty()) return false;
  // Each place's case forms (one byte when compared exactly); places with
  // more than two cannot be tested in place.
  m_places.clear();
  const auto& upper = upperTable();
  for (size_t j = 0; j < m_needle.size(); ++j) {
    const auto c = static_cast<unsigned char>(m_needle[j]);
    Place p{j, {c, c}, 0};
    if (folded) {
      int n = 0;
      for (int b = 0; b < 256 && n <= 2; ++b) {
        if (upper[static_cast<size_t>(b)] != c) continue;
        if (n < 2) p.forms[n] = static_cast<unsigned char>(b);
        ++n;
      }
      if (n == 0 || n > 2) continue;
      if (n == 1) p.forms[1] = p.forms[0];
    }
    p.cost = commonness(p.forms[0]) + (p.forms[1] != p.forms[0] ? commonness(p.forms[1]) : 0);
    m_places.push_back(p);
  }
  if (m_places.empty()) return false;
  // Until a sample says otherwise: the rarest byte by the fixed idea, and
  // the place farthest from it (neighbours often come together).
  size_t a = 0;
  for (size_t k = 1; k < m_places.size(); ++k) {
    if (m_places[k].cost < m_places[a].cost) a = k;
  }
  size_t b = a;
  const auto distance = [&](size_t k) {
    return m_places[k].at > m_places[a].at ? m_places[k].at - m_places[a].at : m_places[a].at - m_places[k].at;
  };
  for (size_t k = 0; k < m_places.size(); ++k) {
    if (k != a && (b == a || distance(k) > distance(b))) b = k;
  }
  choose(a, b);
  m_ready = true;
  return true;
}

void LiteralScanner::choose(size_t a, size_t b) {
  m_posA = m_places[a].at;
  m_posB = m_places[b].at;
  std::memcpy(m_formsA, m_places[a].forms, 2);
  std::memcpy(m_formsB, m_places[b].forms, 2);
}

void LiteralScanner::adapt(std::string_view sample) {
  const size_t m = m_needle.size();
  if (!m_ready || m_places.size() < 2 || sample.size() < m + 64) return;
  sample = sample.substr(0, kSampleBytes);
  std::array<uint32_t, 256> freq{};
  for (const char c : sample) ++freq[static_cast<unsigned char>(c)];
  const auto count = [&](const Place& p) {
    return freq[p.forms[0]] + (p.forms[1] != p.forms[0] ? freq[p.forms[1]] : 0);
  };
  size_t a = 0;
  for (size_t k = 1; k < m_places.size(); ++k) {
    if (count(m_places[k]) < count(m_places[a])) a = k;
  }
  // The partner: the place whose byte most rarely stands at its distance
  // from the rarest byte's places in the sample.
  const Place& pa = m_places[a];
  const size_t starts = sample.size() - m + 1;
  std::vector<uint32_t> together(m_places.size(), 0);
  for (size_t i = 0; i < starts; ++i) {
    const auto c = static_cast<unsigned char>(sample[i + pa.at]);
    if (c != pa.forms[0] && c != pa.forms[1]) continue;
    for (size_t k = 0; k < m_places.size(); ++k) {
      const auto d = static_cast<unsigned char>(sample[i + m_places[k].at]);
      together[k] += d == m_places[k].forms[0] || d == m_places[k].forms[1];
    }
  }
  size_t b = a == 0 ? 1 : 0;
  for (size_t k = 0; k < m_places.size(); ++k) {
    if (k != a &&
        (together[k] < together[b] || (together[k] == together[b] && count(m_places[k]) < count(m_places[b]))))
      b = k;
  }
  choose(a, b);
}

bool LiteralScanner::equalAt(const char* at) const {
  if (!m_folded) return std::memcmp(at, m_needle.data(), m_needle.size()) == 0;
  const auto& upper = upperTable();
  for (size_t j = 0; j < m_needle.size(); ++j) {
    if (upper[static_cast<unsigned char>(at[j])] != static_cast<unsigned char>(m_needle[j])) return false;
  }
  return true;
}

#if defined(VARNEL_X86)
namespace {

// The two bytes' test on 32 start places: each place's byte equals one of
// its case forms. Two forms that differ in one bit (ASCII letters and the
// code page's own pairs) are one compare after setting that bit.
template <bool OneBit>
struct PairTest {
  __m256i x0, x1, y0, y1;  // per byte: OneBit, the bit and the wanted byte; else the two forms

  __attribute__((target("avx2"))) static __m256i matches(const char* p, __m256i f0, __m256i f1) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if constexpr (OneBit) return _mm256_cmpeq_epi8(_mm256_or_si256(v, f0), f1);
    return _mm256_or_si256(_mm256_cmpeq_epi8(v, f0), _mm256_cmpeq_epi8(v, f1));
  }
  __attribute__((target("avx2"))) __m256i at(const char* pa, const char* pb) const {
    return _mm256_and_si256(matches(pa, x0, x1), matches(pb, y0, y1));
  }
};

__attribute__((target("avx2"))) __m256i set(int c) { return _mm256_set1_epi8(static_cast<char>(c)); }

// From i on, the first 128 start places of which one has a candidate, or
// where fewer than 128 are left: one test and branch for 128 places in the
// common case. Apart, so that no compare of the literal in the caller's
// loop pushes the test's vectors out of registers.
template <bool OneBit>
__attribute__((target("avx2"), noinline)) size_t skipQuiet(const PairTest<OneBit>& test, const char* pa, const char* pb,
                                                           size_t i, size_t end) {
  const PairTest<OneBit> t = test;  // held in registers through the loop
  for (; i + 128 <= end; i += 128) {
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(t.at(pa + i, pb + i), t.at(pa + i + 32, pb + i + 32)),
                        _mm256_or_si256(t.at(pa + i + 64, pb + i + 64), t.at(pa + i + 96, pb + i + 96)));
    if (_mm256_testz_si256(any, any) == 0) break;
  }
  return i;
}

}  // namespace

template <bool OneBit>
__attribute__((target("avx2"))) size_t LiteralScanner::scanPairs(const char* h, size_t& iRef, size_t end) const {
  PairTest<OneBit> test{};
  if constexpr (OneBit) {
    test = {set(m_formsA[0] ^ m_formsA[1]), set(m_formsA[0] | m_formsA[1]), set(m_formsB[0] ^ m_formsB[1]),
            set(m_formsB[0] | m_formsB[1])};
  } else {
    test = {set(m_formsA[0]), set(m_formsA[1]), set(m_formsB[0]), set(m_formsB[1])};
  }
  const char* pa = h + m_posA;
  const char* pb = h + m_posB;
  size_t i = iRef;
  // The whole literal is compared where a step's mask has a candidate.
  const auto verify = [this, h](size_t step, uint32_t mask) {
    for (; mask != 0; mask &= mask - 1) {
      const size_t place = step + static_cast<size_t>(__builtin_ctz(mask));
      if (equalAt(h + place)) return place;
    }
    return std::string_view::npos;
  };
  // Quiet stretches are passed over 128 places at a time; a stretch with a
  // candidate is looked at 32 places at a time.
  while ((i = skipQuiet(test, pa, pb, i, end)) + 128 <= end) {
    for (const size_t stop = i + 128; i < stop; i += 32) {
      const size_t place = verify(i, static_cast<uint32_t>(_mm256_movemask_epi8(test.at(pa + i, pb + i))));
      if (place != std::string_view::npos) {
        iRef = i;
        return place;
      }
    }
  }
  for (; i + 32 <= end; i += 32) {
    const size_t place = verify(i, static_cast<uint32_t>(_mm256_movemask_epi8(test.at(pa + i, pb + i))));
    if (place != std::string_view::npos) {
      iRef = i;
      return place;
    }
  }
  iRef = i;
  return std::string_view::npos;
}

__attribute__((target("avx2"))) size_t LiteralScanner::scanAvx2(const char* h, size_t& i, size_t end) const {
  const auto oneBit = [](const unsigned char* f) { return __builtin_popcount(f[0] ^ f[1]) <= 1; };
  return oneBit(m_formsA) && oneBit(m_formsB) ? scanPairs<true>(h, i, end) : scanPairs<false>(h, i, end);
}
#else
size_t LiteralScanner::scanAvx2(const char*, size_t&, size_t) const { return std::string_view::npos; }
#endif

size_t LiteralScanner::scanWide(const char* h, size_t& i, size_t end) const {
  if (m_width == Width::Avx2) {
    const size_t at = scanAvx2(h, i, end);
    if (at != std::string_view::npos) return at;
  }
  if (m_width == Width::Bytewise) return std::string_view::npos;
#if defined(VARNEL_X86)
  const __m128i a0 = _mm_set1_epi8(static_cast<char>(m_formsA[0]));
  const __m128i a1 = _mm_set1_epi8(static_cast<char>(m_formsA[1]));
  const __m128i b0 = _mm_set1_epi8(static_cast<char>(m_formsB[0]));
  const __m128i b1 = _mm_set1_epi8(static_cast<char>(m_formsB[1]));
  for (; i + 16 <= end; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m_posA));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m_posB));
    const __m128i fa = _mm_or_si128(_mm_cmpeq_epi8(a, a0), _mm_cmpeq_epi8(a, a1));
    const __m128i fb = _mm_or_si128(_mm_cmpeq_epi8(b, b0), _mm_cmpeq_epi8(b, b1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(fa, fb)));
    while (mask != 0) {
      const auto bit = static_cast<size_t>(__builtin_ctz(mask));
      if (equalAt(h + i + bit)) return i + bit;
      mask &= mask - 1;
    }
  }
#endif
  return std::string_view::npos;
}

size_t LiteralScanner::find(std::string_view text, size_t from) const {
  const size_t m = m_needle.size();
  if (!m_ready || text.size() < m || from > text.size() - m) return std::string_view::npos;
  const char* h = text.data();
  const size_t end = text.size() - m + 1;  // start places are below end
  size_t i = from;
  const size_t at = scanWide(h, i, end);
  if (at != std::string_view::npos) return at;
  const auto a = static_cast<unsigned char>(m_formsA[0]);
  const auto a1 = static_cast<unsigned char>(m_formsA[1]);
  for (; i < end; ++i) {
    const auto c = static_cast<unsigned char>(h[i + m_posA]);
    if ((c == a || c == a1) && equalAt(h + i)) return i;
  }
  return std::string_view::npos;
}

}  // namespace varnel
