#pragma once

#include <string>
#include <string_view>

namespace varnel::platform {

// The Windows-1257 (Baltic) code page that every byte string of the system
// is written in: case folding of single bytes and strings, and conversion
// to and from Unicode (UTF-8) at the edges.
class CodePage1257 {
 public:
  // Bytes without a character in the code page.
  static constexpr char32_t kReplacement = U'\uFFFD';

  static char toUpper(char c);
  static char toLower(char c);
  static std::string toUpper(std::string_view text);
  static std::string toLower(std::string_view text);
  static bool equalIgnoringCase(std::string_view a, std::string_view b);

  // The character of a byte; kReplacement for the undefined bytes.
  static char32_t toUnicode(char c);
  // The byte of a character; false when the code page has none.
  static bool fromUnicode(char32_t ch, char& out);

  // Undefined bytes become U+FFFD.
  static std::string toUtf8(std::string_view text);
  // Characters the code page lacks, and malformed UTF-8 (one per bad byte),
  // become '?'.
  static std::string fromUtf8(std::string_view utf8);
};

}  // namespace varnel::platform
