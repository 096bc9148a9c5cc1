#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// Finds a literal in a text, byte for byte or without regard to case
// (Windows-1257 upper case), in the text as it stands. Start places are
// tested 32 (or 16) at a time on two bytes of the literal that are rare in
// cash-register text, in every case form they have, and the whole literal
// is compared only where both fit; so a literal whose first letter stands
// in every line costs no more than one whose first letter is rare.
class LiteralScanner {
 public:
  // How many start places a step tests at once: 32 (AVX2), 16 (SSE2, every
  // x86-64 CPU) or one. A scanner starts with the widest the machine may
  // use (platform/CpuFeatures.h); the others answer the same.
  enum class Width { Avx2, Sse2, Bytewise };
  static Width widest();
  // A narrower width, so that every path can be tested on one machine.
  // False, and the width kept, when the machine cannot run the one asked for.
  bool setWidth(Width width);
  Width width() const { return m_width; }

  // needle is in the compared form (upper case when folded). False, and
  // nothing can be found, when the needle is empty or, folded, none of its
  // bytes has at most two case forms.
  bool prepare(std::string needle, bool folded);
  bool ready() const { return m_ready; }
  size_t size() const { return m_needle.size(); }
  // The 0-based place of the first occurrence at or after from; npos when none.
  size_t find(std::string_view text, size_t from) const;
  // Chooses the two bytes tested again from how often they (and the pair)
  // stand in a sample of the text about to be searched: a large text's own
  // make-up beats any fixed idea of which letters are rare.
  void adapt(std::string_view sample);
  // The sample that adapt looks at, from the start of a text.
  static constexpr size_t kSampleBytes = 4096;

 private:
  bool equalAt(const char* at) const;
  // Start places [i, end) in steps of 32 (AVX2) or 16 as the width allows,
  // while a whole step fits; answers the place found or npos, and leaves i
  // where it stopped.
  size_t scanWide(const char* h, size_t& i, size_t end) const;
  size_t scanAvx2(const char* h, size_t& i, size_t end) const;
  template <bool OneBit>
  size_t scanPairs(const char* h, size_t& i, size_t end) const;

  struct Place {
    size_t at;
    unsigned char forms[2];
    int cost;
  };
  void choose(size_t a, size_t b);

  std::string m_needle;
  std::vector<Place> m_places;  // the places that can be tested in place
  Width m_width = widest();
  bool m_folded = false;
  bool m_ready = false;
  size_t m_posA = 0;  // the rarest byte's place in the needle
  size_t m_posB = 0;  // the next rarest
  unsigned char m_formsA[2] = {0, 0};
  unsigned char m_formsB[2] = {0, 0};
};

}  // namespace varnel
