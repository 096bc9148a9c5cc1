#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rewindle/LiteralScanner.h"

namespace varnel {

// The filter language of the text searches: literal text with %XY escapes,
// and elements in angle brackets: <?> any character, <N> a digit, <I,a,b>
// a to b digits, <B,a,b> a to b characters of any kind, <S,c,a,b> a to b
// times the character c. SearchFilter counts non-overlapping matches; each
// element tries its shortest length first and later elements are fitted
// before it grows. Counting costs the text length times the number of
// elements, whatever the counts.
class TFilterSearcher {
 public:
  // The longest filter text taken; longer ones are refused.
  static constexpr size_t kMaxFilterLength = 65536;

  struct FilterElement {
    uint8_t kind = 0;  // 0 literal, 1 any, 2 digit, 3 digits, 4 any characters, 5 repeated character
    std::string text;
    int32_t greatest = 0;
    int32_t least = 0;
  };

  TFilterSearcher();

  int32_t ElementCount() const { return static_cast<int32_t>(m_elements.size()) - 1; }
  bool SetFilter(std::string_view value);
  int32_t SearchFilter(std::string_view Text, bool CaseSensitive);

  // For a filter of one literal that is found in the text as it stands
  // (always when case-sensitive; without regard to case when each of its
  // end letters has at most two case forms): the 0-based place of its first
  // occurrence in Text, compared as SearchFilter compares, or -1. -2 for
  // any other filter. Lets a caller search many texts that lie back to back
  // in one pass.
  int64_t FindFirstLiteral(std::string_view Text, bool CaseSensitive);
  // The length of a lone literal's text; 0 for any other filter.
  size_t LiteralLength() const;

  // Elements 1..n; index 0 is not used.
  const std::vector<FilterElement>& elements() const { return m_elements; }

 private:
  bool AddLiteralElement(std::string_view t);
  bool ParseFilterElement(std::string_view e);
  int32_t CountMatches();
  int64_t FindNextMatch(int64_t pos);
  int64_t FindLiteral(int64_t pos) const;
  void prepareCompareTexts(bool caseSensitive);
  // Counts the matches of several elements layer by layer (below).
  template <typename Index>
  int32_t CountLayered(std::vector<Index>& behind, std::vector<Index>& layer);
  // Marks in m_occurs the places (0-based) where the literal t starts.
  void markOccurrences(const std::string& t);

  std::vector<FilterElement> m_elements;
  std::string m_text;  // the text searched (upper-cased when not case-sensitive)
  std::string_view m_view;
  bool m_caseSensitive = false;
  std::vector<std::string> m_compareTexts;  // element texts in the form compared
  int m_compareCase = -1;                   // case flag m_compareTexts were made for; -1 none
  LiteralScanner m_scanner;                 // a lone literal's search
  bool m_literalInPlace = false;            // it searches the text as given (else the upper-cased text)
  bool m_adapted = false;                   // FindFirstLiteral chose its bytes from a sample

  // Working memory of the layered count, kept between texts.
  std::vector<uint32_t> m_behind32;
  std::vector<uint32_t> m_layer32;
  std::vector<uint64_t> m_behind64;
  std::vector<uint64_t> m_layer64;
  std::vector<uint8_t> m_occurs;
  std::vector<int32_t> m_border;  // border table of a long literal
};

}  // namespace varnel
