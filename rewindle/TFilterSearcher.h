#pragma once

#include <cstdint>
#include <functional>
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

  // Working memory of a search (about 9 bytes a text byte for filters with
  // several elements, and the upper-cased text): searchers that take turns,
  // such as the filters of one count, can share one.
  struct Workspace {
    std::string text;  // the text searched, upper-cased when not case-sensitive
    std::vector<uint32_t> behind32;
    std::vector<uint32_t> layer32;
    std::vector<uint64_t> behind64;
    std::vector<uint64_t> layer64;
    std::vector<uint8_t> occurs;
    std::vector<int32_t> border;  // border table of a long literal
  };

  TFilterSearcher();

  // Searches use shared instead of a workspace of their own (null: their
  // own again); shared must outlive the searches.
  void UseWorkspace(Workspace* shared) { m_shared = shared; }
  // Called with the bytes gone over after each pass of a filter with
  // several elements over the text (a long text and many elements take many
  // passes); answering true stops the search, which then counts 0.
  void SetInterrupt(std::function<bool(size_t bytes)> interrupt) { m_interrupt = std::move(interrupt); }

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

  Workspace& workspace() { return m_shared != nullptr ? *m_shared : m_own; }

  std::vector<FilterElement> m_elements;
  std::string_view m_view;
  bool m_caseSensitive = false;
  std::vector<std::string> m_compareTexts;  // element texts in the form compared
  int m_compareCase = -1;                   // case flag m_compareTexts were made for; -1 none
  LiteralScanner m_scanner;                 // a lone literal's search
  bool m_literalInPlace = false;            // it searches the text as given (else the upper-cased text)
  bool m_adapted = false;                   // FindFirstLiteral chose its bytes from a sample

  // Working memory, kept between texts.
  Workspace m_own;
  Workspace* m_shared = nullptr;
  std::function<bool(size_t)> m_interrupt;
};

}  // namespace varnel
