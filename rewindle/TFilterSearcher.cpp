#include "rewindle/TFilterSearcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <string>

#include "common/StringHelpers.h"
#include "platform/CodePage1257.h"

namespace varnel {
namespace {

constexpr uint8_t kLiteral = 0;
constexpr uint8_t kAny = 1;
constexpr uint8_t kDigit = 2;
constexpr uint8_t kDigits = 3;
constexpr uint8_t kAnyRun = 4;
constexpr uint8_t kRepeat = 5;

// Texts from this size on choose the bytes a lone literal is searched by
// from a sample of their own.
constexpr size_t kAdaptFrom = 65536;

// Texts up to this many bytes leave the layered count's working memory
// (9 bytes a byte) in place for the next text.
constexpr size_t kKeptLayerPositions = 262144;

int hexValue(std::string_view t, size_t at) {
  if (at >= t.size()) return -1;
  return HexDigitValue(t.substr(at, 1));
}

bool DecodeEscapes(std::string_view t, std::string& out) {
  out.clear();
  size_t at = 0;
  while (true) {
    const size_t p = t.find('%', at);
    if (p == std::string_view::npos) {
      out.append(t.substr(at));
      return true;
    }
    out.append(t.substr(at, p - at));
    const int hi = hexValue(t, p + 1);
    const int lo = hexValue(t, p + 2);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    at = p + 3;
  }
}

// Optional sign, digits, optional decimal part; at most 9 characters.
bool parseNumber(std::string_view t, int32_t& value) {
  if (t.empty() || t.size() > 9) return false;
  size_t i = 0;
  if (t[0] == '+' || t[0] == '-') i = 1;
  size_t digits = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      ++digits;
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  const double d = std::strtod(std::string(t).c_str(), nullptr);
  value = static_cast<int32_t>(std::nearbyint(d));  // halves to even
  return true;
}

bool ParseCountRange(std::string_view t, int32_t& a, int32_t& b) {
  const size_t comma = t.find(',');
  if (comma == std::string_view::npos) return false;
  return parseNumber(t.substr(0, comma), a) && parseNumber(t.substr(comma + 1), b);
}

// The text in upper case. Plain ASCII, the usual cash-register text, goes
// through arithmetic the compiler vectorises; other bytes through the code
// page's table.
const std::array<char, 256>& upperTable() {
  static const auto table = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = platform::CodePage1257::toUpper(static_cast<char>(c));
    return t;
  }();
  return table;
}

void upperInto(std::string_view text, std::string& out) {
  const std::array<char, 256>& table = upperTable();
  out.resize(text.size());
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const size_t n = text.size();
  unsigned char high = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = in[i];
    high |= c;
    dst[i] = static_cast<unsigned char>(c - ((static_cast<unsigned char>(c - 'a') < 26) ? 32 : 0));
  }
  if ((high & 0x80) != 0) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(table[in[i]]);
  }
}

}  // namespace

TFilterSearcher::TFilterSearcher() : m_elements(1) {}

bool TFilterSearcher::SetFilter(std::string_view value) {
  m_elements.assign(1, FilterElement{});
  m_compareCase = -1;
  bool ok = value.size() <= kMaxFilterLength;
  size_t i = 0;
  while (ok) {
    const size_t p = value.find('<', i);
    if (p == std::string_view::npos) {
      ok = AddLiteralElement(value.substr(i));
      break;
    }
    const size_t q = value.find('>', p + 1);
    ok = AddLiteralElement(value.substr(i, p - i)) && q != std::string_view::npos &&
         ParseFilterElement(value.substr(p + 1, q - p - 1));
    if (ok) i = q + 1;
  }
  if (!ok) m_elements.assign(1, FilterElement{});
  return ok;
}

bool TFilterSearcher::AddLiteralElement(std::string_view t) {
  std::string d;
  if (!DecodeEscapes(t, d)) return false;
  if (!d.empty()) {
    const auto n = static_cast<int32_t>(d.size());
    m_elements.push_back({kLiteral, std::move(d), n, n});
  }
  return true;
}

bool TFilterSearcher::ParseFilterElement(std::string_view e) {
  if (e.empty()) return true;
  FilterElement el{kLiteral, "", 1, 1};
  const char c = platform::CodePage1257::toUpper(e[0]);
  bool ok = false;
  if (c == '?' && e.size() == 1) {
    el.kind = kAny;
    ok = true;
  } else if (c == 'N' && e.size() == 1) {
    el.kind = kDigit;
    ok = true;
  } else if ((c == 'I' || c == 'B') && e.size() >= 2 && e[1] == ',') {
    ok = ParseCountRange(e.substr(2), el.least, el.greatest);
    el.kind = c == 'I' ? kDigits : kAnyRun;
  } else if (c == 'S') {
    std::string d;
    ok = DecodeEscapes(e, d) && d.size() >= 4 && d[1] == ',' && d[3] == ',' &&
         ParseCountRange(std::string_view(d).substr(4), el.least, el.greatest);
    if (ok) {
      el.text = d.substr(2, 1);
      el.kind = kRepeat;
    }
  }
  if (!ok) return false;
  m_elements.push_back(std::move(el));
  return true;
}

int32_t TFilterSearcher::SearchFilter(std::string_view Text, bool CaseSensitive) {
  m_caseSensitive = CaseSensitive;
  prepareCompareTexts(CaseSensitive);
  if (CaseSensitive) {
    m_view = Text;
  } else if (m_literalInPlace) {
    // A lone literal is found in the text as it stands, comparing
    // case-folded, without upper-casing the text.
    m_view = Text;
  } else {
    upperInto(Text, workspace().text);
    m_view = workspace().text;
  }
  const bool literalOnly = ElementCount() == 1 && m_elements[1].kind == kLiteral;
  if (literalOnly && m_view.size() >= kAdaptFrom) m_scanner.adapt(m_view);
  if (ElementCount() == 0 || literalOnly) return CountMatches();
  Workspace& ws = workspace();
  const int32_t count =
      m_view.size() < UINT32_MAX - 2 ? CountLayered(ws.behind32, ws.layer32) : CountLayered(ws.behind64, ws.layer64);
  // Working memory for ordinary texts is kept for the next one; that of a
  // large text is given back.
  if (m_view.size() > kKeptLayerPositions) {
    ws.behind32 = {};
    ws.layer32 = {};
    ws.behind64 = {};
    ws.layer64 = {};
    ws.occurs = {};
    if (ws.text.capacity() > kKeptLayerPositions) ws.text = {};
  }
  return count;
}

size_t TFilterSearcher::LiteralLength() const {
  return ElementCount() == 1 && m_elements[1].kind == kLiteral ? m_elements[1].text.size() : 0;
}

int64_t TFilterSearcher::FindFirstLiteral(std::string_view Text, bool CaseSensitive) {
  if (LiteralLength() == 0) return -2;
  m_caseSensitive = CaseSensitive;
  prepareCompareTexts(CaseSensitive);
  if (!m_literalInPlace) return -2;
  // A caller that searches one text piece by piece: its first large piece
  // speaks for the rest.
  if (!m_adapted && Text.size() >= kAdaptFrom) {
    m_scanner.adapt(Text);
    m_adapted = true;
  }
  const size_t at = m_scanner.find(Text, 0);
  return at == std::string_view::npos ? -1 : static_cast<int64_t>(at);
}

void TFilterSearcher::prepareCompareTexts(bool caseSensitive) {
  if (m_compareCase == static_cast<int>(caseSensitive)) return;
  m_compareTexts.assign(m_elements.size(), std::string{});
  for (size_t k = 1; k < m_elements.size(); ++k) {
    m_compareTexts[k] = caseSensitive ? m_elements[k].text : platform::CodePage1257::toUpper(m_elements[k].text);
  }
  m_compareCase = static_cast<int>(caseSensitive);
  // A lone literal is searched by its rare bytes, in the text as it stands
  // when it can be (always when case-sensitive), else in the upper-cased text.
  m_literalInPlace = false;
  m_adapted = false;
  if (ElementCount() == 1 && m_elements[1].kind == kLiteral && !m_compareTexts[1].empty()) {
    m_literalInPlace = m_scanner.prepare(m_compareTexts[1], !caseSensitive);
    if (!m_literalInPlace) m_scanner.prepare(m_compareTexts[1], false);
  }
}

int32_t TFilterSearcher::CountMatches() {
  int32_t count = 0;
  int64_t pos = 1;
  const auto len = static_cast<int64_t>(m_view.size());
  while (pos <= len) {
    pos = FindNextMatch(pos);
    if (pos < 1) break;
    ++count;
  }
  return count;
}

int64_t TFilterSearcher::FindNextMatch(int64_t pos) {
  if (ElementCount() == 0) return -1;
  return FindLiteral(pos);
}

int64_t TFilterSearcher::FindLiteral(int64_t pos) const {
  const size_t from = static_cast<size_t>(pos - 1);
  if (from > m_view.size()) return -1;
  const size_t at = m_scanner.find(m_view, from);
  if (at == std::string_view::npos) return -1;
  return static_cast<int64_t>(at + 1 + m_scanner.size());
}

void TFilterSearcher::markOccurrences(const std::string& t) {
  const size_t n = m_view.size();
  const size_t m = t.size();
  std::vector<uint8_t>& occurs = workspace().occurs;
  std::vector<int32_t>& border = workspace().border;
  occurs.assign(n + 1, 0);
  if (m == 0 || m > n) return;
  const char* h = m_view.data();
  if (m <= 16) {
    for (size_t i = 0; i + m <= n; ++i) {
      occurs[i] = h[i] == t[0] && std::memcmp(h + i, t.data(), m) == 0;
    }
    return;
  }
  // Knuth-Morris-Pratt: a long literal in a text that repeats its start
  // costs no more than a short one.
  border.assign(m + 1, 0);
  border[0] = -1;
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && t[i] != t[k]) k = static_cast<size_t>(border[k]);
    if (t[i] == t[k]) ++k;
    border[i + 1] = static_cast<int32_t>(k);
  }
  for (size_t i = 0, k = 0; i < n; ++i) {
    while (k > 0 && h[i] != t[k]) k = static_cast<size_t>(border[k]);
    if (h[i] == t[k]) ++k;
    if (k == m) {
      occurs[i + 1 - m] = 1;
      k = static_cast<size_t>(border[k]);
    }
  }
}

// The depth-first rule picks, from a start, the first length of each
// element (shortest first) after which the remaining elements can still
// match, so the match that a start gives depends only on that start. The
// elements are therefore taken from the last to the first, each over the
// whole text at once: behind[q] holds the position behind the match of the
// later elements from position q (0: none; after the last element, q
// itself); the element's layer takes, at each start p, the smallest
// accepted length L with behind[p + L] set. Positions are 1-based.
template <typename Index>
int32_t TFilterSearcher::CountLayered(std::vector<Index>& behind, std::vector<Index>& layer) {
  const auto len = static_cast<int64_t>(m_view.size());
  const auto* text = reinterpret_cast<const unsigned char*>(m_view.data());
  behind.resize(static_cast<size_t>(len) + 2);
  layer.resize(static_cast<size_t>(len) + 2);
  for (int64_t q = 1; q <= len + 1; ++q) behind[static_cast<size_t>(q)] = static_cast<Index>(q);
  for (size_t k = m_elements.size() - 1; k >= 1; --k) {
    const FilterElement& el = m_elements[k];
    const int64_t lo = el.least;
    const int64_t hi = el.greatest;
    // A least count below 1, or above the greatest, matches nothing.
    if (lo < 1 || lo > hi || lo > len) return 0;
    const bool literal = el.kind == kLiteral;
    const bool digits = el.kind == kDigit || el.kind == kDigits;
    const bool repeat = el.kind == kRepeat;
    const unsigned char repeated =
        repeat && !m_compareTexts[k].empty() ? static_cast<unsigned char>(m_compareTexts[k][0]) : 0;
    if (repeat && m_compareTexts[k].empty()) return 0;
    if (literal) markOccurrences(m_compareTexts[k]);
    const std::vector<uint8_t>& occurs = workspace().occurs;
    layer[static_cast<size_t>(len) + 1] = 0;
    // nearest: the smallest q >= p + lo with behind[q] set (len + 2: none),
    // moving down with p; run: accepted characters from p on (runs only).
    int64_t nearest = len + 2;
    int64_t run = 0;
    bool any = false;
    for (int64_t p = len; p >= 1; --p) {
      const int64_t x = p + lo;
      if (x <= len + 1 && behind[static_cast<size_t>(x)] != 0) nearest = x;
      int64_t most = std::min(hi, len - p + 1);
      const unsigned char c = text[p - 1];
      if (literal) {
        if (occurs[static_cast<size_t>(p - 1)] == 0) most = 0;
      } else if (digits || repeat) {
        const bool accepted = digits ? static_cast<unsigned char>(c - '0') < 10 : c == repeated;
        run = accepted ? run + 1 : 0;
        most = std::min(most, run);
      }
      Index v = 0;
      if (most >= lo && nearest <= p + most) v = behind[static_cast<size_t>(nearest)];
      layer[static_cast<size_t>(p)] = v;
      any |= v != 0;
    }
    if (!any) return 0;
    behind.swap(layer);
    if (m_interrupt && m_interrupt(static_cast<size_t>(len))) return 0;
  }
  // behind now holds, for each start, the position behind its match.
  int32_t count = 0;
  for (int64_t s = 1; s <= len;) {
    const Index r = behind[static_cast<size_t>(s)];
    if (r == 0) {
      ++s;
      continue;
    }
    ++count;
    s = static_cast<int64_t>(r);
  }
  return count;
}

}  // namespace varnel
