#include "rewindle/LiteralScanner.h"
#include "rewindle/TFilterSearcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/CodePage1257.h"
#include "platform/CpuFeatures.h"
#include "rewindle/tests/BacktrackingFilterReference.h"

namespace varnel {
namespace {

struct MatchCase {
  std::string filter;
  std::string text;
  bool caseSensitive;
  int32_t count;
};

TEST(FilterLanguageTest, CountsNonOverlappingMatches) {
  const std::vector<MatchCase> cases = {
      {"", "anything", true, 0},
      {"ab", "abab", true, 2},
      {"a", "aa", true, 2},
      {"<?>", "x", true, 1},
      {"aa", "aaa", true, 1},
      {"%41%42C", "xxABCxABC", true, 2},  // escapes decode to the literal ABC
      {"%41%42", "AB", true, 1},
      {"<S,%2C,2,3>", "a,b,,c,,,d,,,,", true, 4},  // shortest first: ",," once, once, then twice
      {"<S,%2C,2,3>", "a,b", true, 0},
      {"<I,2,4>", "x12345y", true, 2},   // shortest first: 12, then 34 behind it
      {"<I,2,4>y", "x12345y", true, 1},  // from the 2: 2345y
      {"total", "TOTAL and Total", false, 2},
      {"total", "TOTAL and Total", true, 0},
      {"Total<B,1,10>EUR", "Total 12.50 EUR", true, 1},
      {"Total<B,1,3>EUR", "Total 12.50 EUR", true, 0},
      {"<N><N>", "a1b22c333", true, 2},
      {"<n>", "7", true, 1},           // element letters in either case
      {"<I,0,3>", "123", true, 0},     // a least count below 1 matches nothing
      {"<I,3,2>", "123", true, 0},     // least above greatest: nothing
      {"<I,1.6,2>", "1 22", true, 1},  // counts are rounded: 2..2
      {"x>y", "x>y", true, 1},         // ">" outside an element is literal
      {"<>ab", "ab", true, 1},         // an empty element adds nothing
      {"<?>b", "ab", true, 1},
      {"\xF5un", "\xD5UN", false, 1},  // Windows-1257 upper case
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.filter + " in " + c.text);
    TFilterSearcher s;
    ASSERT_TRUE(s.SetFilter(c.filter));
    EXPECT_EQ(s.SearchFilter(c.text, c.caseSensitive), c.count);
  }
}

TEST(FilterLanguageTest, ParsesElements) {
  TFilterSearcher s;
  ASSERT_TRUE(s.SetFilter("ab<I,2,4>c<S,%3E,1,2><b,-1,+3><?><N>"));
  ASSERT_EQ(s.ElementCount(), 7);
  const auto& e = s.elements();
  EXPECT_EQ(e[1].kind, 0);
  EXPECT_EQ(e[1].text, "ab");
  EXPECT_EQ(e[1].least, 2);
  EXPECT_EQ(std::vector<int>({e[2].kind, e[2].least, e[2].greatest}), std::vector<int>({3, 2, 4}));
  EXPECT_EQ(e[4].kind, 5);
  EXPECT_EQ(e[4].text, ">");
  EXPECT_EQ(std::vector<int>({e[5].kind, e[5].least, e[5].greatest}), std::vector<int>({4, -1, 3}));
  EXPECT_EQ(e[6].kind, 1);
  EXPECT_EQ(e[7].kind, 2);
}

TEST(FilterLanguageTest, RefusesMalformedFilters) {
  for (const std::string bad : {"abc<", "<X>", "<?x>", "<N1>", "<I2,3>", "<B,1>", "<I,a,2>", "<I,1234567890,2>", "ab%4",
                                "%G1", "<S,%4,1,2>", "<S,c1,2>", "<S,c,1>"}) {
    SCOPED_TRACE(bad);
    TFilterSearcher s;
    ASSERT_TRUE(s.SetFilter("ok"));
    EXPECT_FALSE(s.SetFilter(bad));
    EXPECT_EQ(s.ElementCount(), 0);
    EXPECT_EQ(s.SearchFilter("ok", true), 0);
  }
}

// A backtracking matcher without memoised failures goes through every way
// of splitting the text between the <B> elements before giving up; with
// them it is still quadratic (every start tries every length). Long digit
// and repeated-character runs tested whole at every length were cubic.
TEST(FilterLanguageTest, PathologicalFilterEndsQuickly) {
  struct Case {
    std::string filter;
    char fill;
  };
  const std::vector<Case> cases = {
      {"<B,1,4096><B,1,4096><B,1,4096><B,1,4096>MISSING", 'a'},
      {"<I,1,4096><I,1,4096><I,1,4096>MISSING", '7'},
      {"<S,a,1,4096><S,a,1,4096><B,1,4096>MISSING", 'a'},
      {"<B,1,999999999>zz", 'a'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    TFilterSearcher s;
    ASSERT_TRUE(s.SetFilter(c.filter));
    const std::string text(4096, c.fill);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.SearchFilter(text, true), 0);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    // Generous bound: a fraction of a second even under the sanitizers
    // (the benchmark measures it); without the memo or with the whole-run
    // test these take hours.
    EXPECT_LT(elapsed, std::chrono::seconds(30));
  }
}

TEST(FilterLanguageTest, SearchEqualsPlainBacktracking) {
  // A plain recursive reference of the matching rule.
  struct Ref {
    const std::vector<TFilterSearcher::FilterElement>& el;
    const std::string& text;
    int64_t match(size_t k, int64_t s) const {
      const auto len = static_cast<int64_t>(text.size());
      for (int64_t L = el[k].least; L <= el[k].greatest && L > 0; ++L) {
        if (s + L - 1 > len) return -1;
        const std::string c = text.substr(static_cast<size_t>(s - 1), static_cast<size_t>(L));
        bool ok = true;
        switch (el[k].kind) {
          case 0:
            ok = c == el[k].text;
            break;
          case 2:
          case 3:
            ok = c.find_first_not_of("0123456789") == std::string::npos;
            break;
          case 5:
            ok = c.find_first_not_of(el[k].text) == std::string::npos;
            break;
          default:
            break;
        }
        if (!ok) continue;
        if (k + 1 == el.size()) return s + L;
        const int64_t r = match(k + 1, s + L);
        if (r > 0) return r;
      }
      return -1;
    }
    int count() const {
      int n = 0;
      for (int64_t pos = 1; pos <= static_cast<int64_t>(text.size());) {
        int64_t r = -1;
        for (int64_t s = pos; s <= static_cast<int64_t>(text.size()) && r < 0; ++s) r = match(1, s);
        if (r < 1) break;
        ++n;
        pos = r;
      }
      return n;
    }
  };
  const std::vector<std::string> filters = {
      "<I,1,3>.<N>", "a<B,0,2>b",     "<B,1,3>1<?>", "<S,a,1,2><I,1,2>b", "1<B,1,5>2<B,1,5>3", "<?><?>a",
      "<I,2,9>3",    "<S,a,2,5>a<N>", "<I,3,1>",     "<S,1,1,3><I,1,4>4", "<I,0,3>1"};
  const std::vector<std::string> texts = {
      "a1b2a12.5aab1111b",           "12.34 5.6 aa1b ab", "1x2y3 11223344 123", "aaa12b a1b ba", "",
      "aaaaa1 1112344 123456783 aa4"};
  for (const auto& f : filters) {
    for (const auto& t : texts) {
      SCOPED_TRACE(f + " in " + t);
      TFilterSearcher s;
      ASSERT_TRUE(s.SetFilter(f));
      if (s.ElementCount() == 1 && s.elements()[1].kind == 0) continue;
      EXPECT_EQ(s.SearchFilter(t, true), (Ref{s.elements(), t}.count()));
    }
  }
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// A lone literal without regard to case is searched in the text as it
// stands; its count equals the case-sensitive count over the upper-cased text.
TEST(FilterLanguageTest, CaseFoldedLiteralEqualsUpperCasedSearch) {
  std::mt19937 rng(11);
  const std::string alphabet = "aAbB \xF5\xD5\xE0\xC0\xDF";  // with Windows-1257 letters and a byte without a pair
  const auto randomText = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 600; ++round) {
    const std::string literal = randomText(1 + rng() % 4);
    const std::string text = randomText(rng() % 200);
    if (literal.find('%') != std::string::npos || literal.find('<') != std::string::npos) continue;
    TFilterSearcher folded;
    ASSERT_TRUE(folded.SetFilter(literal));
    TFilterSearcher plain;
    ASSERT_TRUE(plain.SetFilter(platform::CodePage1257::toUpper(literal)));
    SCOPED_TRACE(literal + " in " + text);
    EXPECT_EQ(folded.SearchFilter(text, false), plain.SearchFilter(platform::CodePage1257::toUpper(text), true));
    // Case-sensitive: the plain non-overlapping count.
    int expect = 0;
    for (size_t at = text.find(literal); at != std::string::npos; at = text.find(literal, at + literal.size()))
      ++expect;
    EXPECT_EQ(folded.SearchFilter(text, true), expect);
  }
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Random filters and texts over a small alphabet, so that matches, near
// misses and long runs are common: the layered count equals the
// backtracking matcher's, both ways of case.
TEST(FilterLanguageTest, LayeredCountEqualsBacktrackingMatcher) {
  std::mt19937 rng(20);
  const std::string textAlphabet = "aAb1 2,,zZ9\xF5\xD5";
  const auto pick = [&](const std::string& from) { return from[rng() % from.size()]; };
  // ",a,b>": two counts and the closing bracket.
  const auto counts = [&](std::string& f) {
    static const char* const values[] = {"-1", "0", "1", "2", "3", "5", "12", "1.5", "999999999"};
    for (int i = 0; i < 2; ++i) {
      f += ',';
      f += values[rng() % std::size(values)];
    }
    f += '>';
  };
  const auto randomFilter = [&] {
    std::string f;
    const int elements = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < elements; ++i) {
      switch (rng() % 7) {
        case 0:
          f += "<?>";
          break;
        case 1:
          f += "<N>";
          break;
        case 2:
          f += "<I";
          counts(f);
          break;
        case 3:
          f += "<b";
          counts(f);
          break;
        case 4:
          f += "<S,";
          if (rng() % 2 == 0) {
            f += "%2C";
          } else {
            f += pick("aZ1 ");
          }
          counts(f);
          break;
        case 5:
          f += rng() % 2 == 0 ? "%41" : "%7a";
          break;
        default: {
          const int n = 1 + static_cast<int>(rng() % 3);
          for (int j = 0; j < n; ++j) f += pick("ab1 zZ\xF5");
        }
      }
    }
    return f;
  };
  int checked = 0;
  int matched = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string filter = randomFilter();
    std::string text;
    const size_t length = rng() % 120;
    // Stretches of one character make long runs.
    while (text.size() < length) text.append(1 + rng() % (rng() % 4 == 0 ? 12 : 2), pick(textAlphabet));
    TFilterSearcher s;
    ASSERT_TRUE(s.SetFilter(filter)) << filter;
    testing::BacktrackingFilterReference reference(s.elements());
    for (const bool caseSensitive : {true, false}) {
      SCOPED_TRACE(filter + " in [" + text + "] case " + std::to_string(caseSensitive));
      const int32_t expected = reference.count(text, caseSensitive);
      EXPECT_EQ(s.SearchFilter(text, caseSensitive), expected);
      ++checked;
      matched += expected > 0;
    }
  }
  EXPECT_EQ(checked, 8000);
  // The cases are not all trivial misses.
  EXPECT_GT(matched, 1500);
}

// Texts over 16 bytes for a long literal between other elements (the
// literal's places are found another way when it is long), and one text
// searched twice with different filters by one searcher.
TEST(FilterLanguageTest, LongLiteralsAndReuseEqualBacktrackingMatcher) {
  const std::string lit(20, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<?>" + lit, std::string(70, 'a')},
      {lit + "b<B,1,30>" + lit, std::string(25, 'a') + "b" + std::string(50, 'a') + "b" + std::string(21, 'a')},
      {"x<I,1,3>" + lit + "ab" + "<N>", "x12" + lit + "ab7x1" + lit + "ab" + lit + "ab9"},
  };
  TFilterSearcher s;
  for (const auto& [filter, text] : cases) {
    SCOPED_TRACE(filter + " in " + text);
    ASSERT_TRUE(s.SetFilter(filter));
    testing::BacktrackingFilterReference reference(s.elements());
    const int32_t expected = reference.count(text, true);
    EXPECT_GT(expected, 0);
    EXPECT_EQ(s.SearchFilter(text, true), expected);
    EXPECT_EQ(s.SearchFilter(text, false), reference.count(text, false));
  }
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Texts long enough that a lone literal's search picks its bytes from a
// sample of the text, with literals planted near the start, across the
// sample's end and at the very end: counts and first places equal a plain
// search of the upper-cased text.
TEST(FilterLanguageTest, LongTextsEqualPlainSearch) {
  std::mt19937 rng(8);
  const std::string alphabet = "ITEM QTY 1234567890.\r\naeiq\xF5\xD5";
  for (int round = 0; round < 24; ++round) {
    std::string text;
    const size_t length = 70000 + rng() % 70000;
    while (text.size() < length) text += alphabet[rng() % alphabet.size()];
    const std::string literal = round % 3 == 0 ? "QTY 7" : round % 3 == 1 ? "iteM 12" : "\xF5q";
    for (const size_t at : {size_t{5}, size_t{4090}, length / 2, length - literal.size()}) {
      text.replace(at, literal.size(), round % 2 == 0 ? literal : platform::CodePage1257::toUpper(literal));
    }
    const std::string upperText = platform::CodePage1257::toUpper(text);
    const std::string upperLiteral = platform::CodePage1257::toUpper(literal);
    int expect = 0;
    for (size_t at = upperText.find(upperLiteral); at != std::string::npos;
         at = upperText.find(upperLiteral, at + upperLiteral.size())) {
      ++expect;
    }
    SCOPED_TRACE(round);
    TFilterSearcher s;
    ASSERT_TRUE(s.SetFilter(literal));
    EXPECT_GE(expect, 4);
    EXPECT_EQ(s.SearchFilter(text, false), expect);
    EXPECT_EQ(s.FindFirstLiteral(text, false), static_cast<int64_t>(upperText.find(upperLiteral)));
    const std::string tail = text.substr(6);
    EXPECT_EQ(s.FindFirstLiteral(tail, false), static_cast<int64_t>(upperText.substr(6).find(upperLiteral)));
    int exact = 0;
    for (size_t at = text.find(literal); at != std::string::npos; at = text.find(literal, at + literal.size())) ++exact;
    EXPECT_EQ(s.SearchFilter(text, true), exact);
  }
}

}  // namespace
}  // namespace varnel

namespace varnel {

// The width's name in test names and messages.
void PrintTo(LiteralScanner::Width width, std::ostream* out) {
  switch (width) {
    case LiteralScanner::Width::Avx2:
      *out << "Avx2";
      return;
    case LiteralScanner::Width::Sse2:
      *out << "Sse2";
      return;
    case LiteralScanner::Width::Bytewise:
      *out << "Bytewise";
      return;
  }
}

namespace {

// The literal at every place of a few 128-byte stretches and from every
// nearby start: the scanner answers what a plain find of the compared form
// answers, exactly and without regard to case, with letters whose two case
// forms differ in one bit and, where the code page has them, in more; at
// every width the program can choose, whichever this machine would take.
class LiteralScannerWidth : public ::testing::TestWithParam<LiteralScanner::Width> {};

TEST_P(LiteralScannerWidth, EqualsPlainFindAtEveryPlace) {
  {
    LiteralScanner probe;
    if (!probe.setWidth(GetParam())) GTEST_SKIP() << "this CPU cannot run the width";
  }
  std::string literals[] = {"Qz9", "iteM 1", "\xF5q"};
  for (int c = 0; c < 256; ++c) {
    const auto upper = static_cast<unsigned char>(platform::CodePage1257::toUpper(static_cast<char>(c)));
    if (upper != c && __builtin_popcount(static_cast<unsigned>(c ^ upper)) > 1) {
      literals[2] = std::string("a") + static_cast<char>(c) + "b";
      break;
    }
  }
  std::mt19937 rng(31);
  for (const std::string& literal : literals) {
    for (const bool folded : {false, true}) {
      const std::string needle = folded ? platform::CodePage1257::toUpper(literal) : literal;
      LiteralScanner scanner;
      ASSERT_TRUE(scanner.setWidth(GetParam()));
      ASSERT_TRUE(scanner.prepare(needle, folded));
      EXPECT_EQ(scanner.width(), GetParam());
      for (size_t at = 0; at + literal.size() <= 420; ++at) {
        std::string text(420, ' ');
        for (char& ch : text) ch = "xy Q9a"[rng() % 6];
        text.replace(at, literal.size(), rng() % 2 == 0 ? literal : platform::CodePage1257::toUpper(literal));
        const std::string compared = folded ? platform::CodePage1257::toUpper(text) : text;
        SCOPED_TRACE(literal + (folded ? " folded at " : " at ") + std::to_string(at));
        for (const size_t from : {size_t{0}, at > 0 ? at - 1 : 0, at, at + 1}) {
          EXPECT_EQ(scanner.find(text, from), compared.find(needle, from));
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWidth, LiteralScannerWidth,
                         ::testing::Values(LiteralScanner::Width::Avx2, LiteralScanner::Width::Sse2,
                                           LiteralScanner::Width::Bytewise),
                         [](const ::testing::TestParamInfo<LiteralScanner::Width>& info) {
                           return ::testing::PrintToString(info.param);
                         });

// A scanner starts at the widest width the machine may use; a width the
// machine cannot run is refused and changes nothing.
TEST(LiteralScanner, StartsAtTheWidestAndRefusesWhatTheCpuLacks) {
  LiteralScanner scanner;
  EXPECT_EQ(scanner.width(), LiteralScanner::widest());
  EXPECT_TRUE(scanner.setWidth(LiteralScanner::Width::Bytewise));
  EXPECT_EQ(scanner.setWidth(LiteralScanner::Width::Avx2), platform::cpuHasAvx2());
  EXPECT_EQ(scanner.width(), platform::cpuHasAvx2() ? LiteralScanner::Width::Avx2 : LiteralScanner::Width::Bytewise);
  const char* portable = std::getenv("VARNEL_PORTABLE");
  const bool forced = portable != nullptr && std::string(portable) == "1";
  EXPECT_EQ(LiteralScanner::widest() == LiteralScanner::Width::Avx2, platform::cpuHasAvx2() && !forced);
}

}  // namespace
}  // namespace varnel
