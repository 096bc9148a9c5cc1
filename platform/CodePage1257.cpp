/*
 * Converts between the code page's bytes and Unicode, and folds case byte by byte, through tables
 * built at compile time. kHigh is the source for both directions: toUnicode indexes it, and
 * makeReverse turns it into the sorted kReverse that fromUnicode searches. The UTF-8 functions
 * loop over those two and leave the encoding to appendUtf8 and decodeUtf8. Case folding has its
 * own tables in kCase and does not pass through Unicode. Nothing here changes after compilation,
 * so calls may come in any order.
 */
#include "platform/CodePage1257.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace varnel::platform {
namespace {

// Marks the holes in kHigh. makeReverse leaves them out, so fromUnicode finds no byte for U+FFFD.
constexpr char32_t U = CodePage1257::kReplacement;

// Characters of bytes 0x80 to 0xFF; below 0x80 the code page is ASCII.
constexpr std::array<char32_t, 128> kHigh = {
    // 0x80
    0x20AC,
    U,
    0x201A,
    U,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    U,
    0x2030,
    U,
    0x2039,
    U,
    0x00A8,
    0x02C7,
    0x00B8,
    // 0x90
    U,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    U,
    0x2122,
    U,
    0x203A,
    U,
    0x00AF,
    0x02DB,
    U,
    // 0xA0
    0x00A0,
    U,
    0x00A2,
    0x00A3,
    0x00A4,
    U,
    0x00A6,
    0x00A7,
    0x00D8,
    0x00A9,
    0x0156,
    0x00AB,
    0x00AC,
    0x00AD,
    0x00AE,
    0x00C6,
    // 0xB0
    0x00B0,
    0x00B1,
    0x00B2,
    0x00B3,
    0x00B4,
    0x00B5,
    0x00B6,
    0x00B7,
    0x00F8,
    0x00B9,
    0x0157,
    0x00BB,
    0x00BC,
    0x00BD,
    0x00BE,
    0x00E6,
    // 0xC0
    0x0104,
    0x012E,
    0x0100,
    0x0106,
    0x00C4,
    0x00C5,
    0x0118,
    0x0112,
    0x010C,
    0x00C9,
    0x0179,
    0x0116,
    0x0122,
    0x0136,
    0x012A,
    0x013B,
    // 0xD0
    0x0160,
    0x0143,
    0x0145,
    0x00D3,
    0x014C,
    0x00D5,
    0x00D6,
    0x00D7,
    0x0172,
    0x0141,
    0x015A,
    0x016A,
    0x00DC,
    0x017B,
    0x017D,
    0x00DF,
    // 0xE0
    0x0105,
    0x012F,
    0x0101,
    0x0107,
    0x00E4,
    0x00E5,
    0x0119,
    0x0113,
    0x010D,
    0x00E9,
    0x017A,
    0x0117,
    0x0123,
    0x0137,
    0x012B,
    0x013C,
    // 0xF0
    0x0161,
    0x0144,
    0x0146,
    0x00F3,
    0x014D,
    0x00F5,
    0x00F6,
    0x00F7,
    0x0173,
    0x0142,
    0x015B,
    0x016B,
    0x00FC,
    0x017C,
    0x017E,
    0x02D9,
};

// Both tables are indexed by the byte's value and cover all 256, so lookups need no range check.
struct CaseTables {
  std::array<char, 256> upper{};
  std::array<char, 256> lower{};
};

// Letters pair up as A-Z/a-z, 0xC0-0xDE/0xE0-0xFE (except the signs 0xD7 and
// 0xF7) and the three letters Ø, Ŗ, Æ at 0xA8, 0xAA, 0xAF / 0xB8, 0xBA, 0xBF.
constexpr CaseTables makeCaseTables() {
  CaseTables t;
  // Every byte starts as its own counterpart, so those that get no pair, such as digits, 0xD7 or
  // 0xDF, come back unchanged.
  for (int b = 0; b < 256; ++b) {
    t.upper[b] = static_cast<char>(b);
    t.lower[b] = static_cast<char>(b);
  }
  // pair(0xC0, 0xE0) sets upper[0xE0] to 0xC0 and lower[0xC0] to 0xE0; the other two cells keep
  // the identity.
  const auto pair = [&t](int upper, int lower) {
    t.upper[lower] = static_cast<char>(upper);
    t.lower[upper] = static_cast<char>(lower);
  };
  for (int b = 'A'; b <= 'Z'; ++b) pair(b, b + 32);
  for (int b = 0xC0; b <= 0xDE; ++b) {
    if (b != 0xD7) pair(b, b + 32);
  }
  pair(0xA8, 0xB8);
  pair(0xAA, 0xBA);
  pair(0xAF, 0xBF);
  return t;
}

constexpr CaseTables kCase = makeCaseTables();

// (character, byte) of the high half, sorted by character, for the way back.
struct Reverse {
  // Only the first size entries are filled; the zero pairs after them must stay out of sorting and
  // searching.
  std::array<std::pair<char32_t, unsigned char>, 128> entries{};
  size_t size = 0;
};

constexpr Reverse makeReverse() {
  Reverse r;
  // The byte is the index plus 0x80: index 0 holds 0x20AC and gives the entry (0x20AC, 0x80).
  for (size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] != U) r.entries[r.size++] = {kHigh[i], static_cast<unsigned char>(0x80 + i)};
  }
  // Byte order is not character order: 0x20AC at byte 0x80 comes before 0x00A0 at byte 0xA0. The
  // binary search in fromUnicode needs this sort.
  std::sort(r.entries.begin(), r.entries.begin() + static_cast<std::ptrdiff_t>(r.size));
  return r;
}

constexpr Reverse kReverse = makeReverse();

// char may be signed, and a byte from 0x80 up would then be a negative table index.
unsigned char byteOf(char c) { return static_cast<unsigned char>(c); }

// Example: 0x20AC takes the last branch and becomes the bytes E2 82 AC.
void appendUtf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out.push_back(static_cast<char>(ch));
  } else if (ch < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else {
    // Every character of the code page lies in the basic plane.
    out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
}

// Decodes one well-formed UTF-8 character at pos (no overlong forms, no
// surrogates, at most U+10FFFF); answers its length, 0 when malformed.
size_t decodeUtf8(std::string_view s, size_t pos, char32_t& ch) {
  // The caller must pass pos below s.size().
  const unsigned char b0 = byteOf(s[pos]);
  size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    ch = b0;
    return 1;
  }
  // The lead byte gives the length, the first payload bits and the smallest character that needs
  // this length.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    ch = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    ch = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    ch = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // A character cut off by the end of the text counts as malformed.
  if (s.size() - pos < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const unsigned char b = byteOf(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    ch = (ch << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80. By now ch has
  // been written, so callers may use it only when the length is not 0.
  if (ch < min || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

char CodePage1257::toUpper(char c) { return kCase.upper[byteOf(c)]; }

char CodePage1257::toLower(char c) { return kCase.lower[byteOf(c)]; }

std::string CodePage1257::toUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = kCase.upper[byteOf(c)];
  return out;
}

std::string CodePage1257::toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = kCase.lower[byteOf(c)];
  return out;
}

bool CodePage1257::equalIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many bytes of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return kCase.lower[byteOf(x)] == kCase.lower[byteOf(y)];
         });
}

char32_t CodePage1257::toUnicode(char c) {
  const unsigned char b = byteOf(c);
  return b < 0x80 ? char32_t{b} : kHigh[b - 0x80];
}

bool CodePage1257::fromUnicode(char32_t ch, char& out) {
  if (ch < 0x80) {
    out = static_cast<char>(ch);
    return true;
  }
  const auto begin = kReverse.entries.begin();
  const auto end = begin + static_cast<std::ptrdiff_t>(kReverse.size);
  // The search stops at the first entry not below ch, which may be a different character, hence
  // the check that follows. When that fails, out is left untouched.
  const auto it = std::lower_bound(begin, end, ch, [](const auto& e, char32_t v) { return e.first < v; });
  if (it == end || it->first != ch) return false;
  out = static_cast<char>(it->second);
  return true;
}

std::string CodePage1257::toUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) appendUtf8(out, toUnicode(c));
  return out;
}

std::string CodePage1257::fromUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t ch = 0;
    const size_t len = decodeUtf8(utf8, pos, ch);
    char byte = '?';
    if (len == 0) {
      // Stepping a single byte lets decoding resume at the next possible lead byte. A text ending
      // in E2 82 gives two question marks, while a well-formed character that the code page lacks
      // gives one.
      pos += 1;
    } else {
      pos += len;
      if (!fromUnicode(ch, byte)) byte = '?';
    }
    out.push_back(byte);
  }
  return out;
}

}  // namespace varnel::platform
