/*
 * Tests the conversion between code page bytes and Unicode or UTF-8, together with the case
 * mapping and the comparison that ignores case. The first test checks all 256 bytes against a
 * reference table loaded from a text file. The others carry their expected values in the code and
 * cover the round trip of a whole string, case pairs, and UTF-8 that is malformed or has no
 * counterpart in the code page.
 */
#include "platform/CodePage1257.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace varnel::platform {
namespace {

using CP = CodePage1257;
using namespace std::string_literals;

struct RefEntry {
  char32_t ch = 0;  // 0 with defined == false for undefined bytes
  bool defined = false;
  // The case partners are bytes of the code page, not Unicode code points.
  unsigned char upper = 0;
  unsigned char lower = 0;
};

// The reference table made from Python's codec (tests/data/make_cp1257.py).
std::vector<RefEntry> loadReference() {
  // Without the variable the path is relative, so the tests must then run from the folder that
  // contains platform.
  const char* dir = std::getenv("VARNEL_TEST_DATA");
  const std::string path = std::string(dir ? dir : "platform/tests/data") + "/cp1257.txt";
  std::ifstream in(path);
  // An ASSERT cannot be used in a function that returns a value, so the failure is only recorded
  // here and the caller checks for it.
  EXPECT_TRUE(in.is_open()) << path;
  std::vector<RefEntry> table(256);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string byte, cp, up, low;
    // Each row holds the byte, its code point, and its upper and lower case bytes, all in
    // hexadecimal; a "-" as code point marks an undefined byte.
    fields >> byte >> cp >> up >> low;
    const auto b = std::stoul(byte, nullptr, 16);
    table[b].defined = cp != "-";
    table[b].ch = table[b].defined ? static_cast<char32_t>(std::stoul(cp, nullptr, 16)) : 0;
    table[b].upper = static_cast<unsigned char>(std::stoul(up, nullptr, 16));
    table[b].lower = static_cast<unsigned char>(std::stoul(low, nullptr, 16));
    ++rows;
  }
  // The table has 256 entries whatever was read, so the rows are counted: bytes missing from a
  // short file would otherwise pass for undefined ones.
  EXPECT_EQ(rows, 256);
  return table;
}

std::string utf8Of(char32_t ch) { return QString::fromUcs4(&ch, 1).toUtf8().toStdString(); }

TEST(CodePage1257Test, EveryByteMatchesTheReferenceTable) {
  const auto ref = loadReference();
  // Stops here if loading failed; the loop would otherwise report a mismatch for nearly every
  // byte.
  ASSERT_FALSE(HasFailure()) << "no reference table to compare with";
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char c = static_cast<char>(b);
    const RefEntry& e = ref[b];
    // Where char is signed, bytes from 0x80 up are negative, so the result is cast before it is
    // compared with the table.
    EXPECT_EQ(static_cast<unsigned char>(CP::toUpper(c)), e.upper);
    EXPECT_EQ(static_cast<unsigned char>(CP::toLower(c)), e.lower);
    if (e.defined) {
      EXPECT_EQ(CP::toUnicode(c), e.ch);
      EXPECT_EQ(CP::toUtf8(std::string(1, c)), utf8Of(e.ch));
      char back = 0;
      ASSERT_TRUE(CP::fromUnicode(e.ch, back));
      EXPECT_EQ(back, c);
      EXPECT_EQ(CP::fromUtf8(utf8Of(e.ch)), std::string(1, c));
    } else {
      EXPECT_EQ(CP::toUnicode(c), CP::kReplacement);
      // These three bytes are U+FFFD, the replacement character, in UTF-8.
      EXPECT_EQ(CP::toUtf8(std::string(1, c)), "\xEF\xBF\xBD");
    }
  }
}

TEST(CodePage1257Test, AllDefinedBytesRoundTripAsOneString) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (CP::toUnicode(static_cast<char>(b)) != CP::kReplacement) all.push_back(static_cast<char>(b));
  }
  // 256 bytes less the 12 undefined ones.
  EXPECT_EQ(all.size(), 244u);
  const std::string utf8 = CP::toUtf8(all);
  EXPECT_TRUE(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).isValidUtf16());
  EXPECT_EQ(CP::fromUtf8(utf8), all);
}

TEST(CodePage1257Test, CasePairsAndStrings) {
  struct Pair {
    unsigned char upper, lower;
  } pairs[] = {{'A', 'a'},
               {'Z', 'z'},
               {0xC0, 0xE0} /* Ą ą */,
               {0xD0, 0xF0} /* Š š */,
               {0xDE, 0xFE} /* Ž ž */,
               {0xA8, 0xB8} /* Ø ø */,
               {0xAA, 0xBA} /* Ŗ ŗ */,
               {0xAF, 0xBF} /* Æ æ */,
               {0xDB, 0xFB} /* Ū ū */};
  for (const Pair& p : pairs) {
    const char up = static_cast<char>(p.upper), low = static_cast<char>(p.lower);
    EXPECT_EQ(CP::toUpper(low), up) << int(p.lower);
    EXPECT_EQ(CP::toLower(up), low) << int(p.upper);
    EXPECT_EQ(CP::toUpper(up), up);
    EXPECT_EQ(CP::toLower(low), low);
  }
  // Signs and letters without a partner stay: × ÷ ß µ ˙ and digits.
  for (int b : {0xD7, 0xF7, 0xDF, 0xB5, 0xFF, int{'5'}, int{'@'}, int{'['}}) {
    // "@" and "[" sit directly before "A" and after "Z", so a range check that is off by one shows
    // up here.
    EXPECT_EQ(CP::toUpper(static_cast<char>(b)), static_cast<char>(b)) << int(b);
    EXPECT_EQ(CP::toLower(static_cast<char>(b)), static_cast<char>(b)) << int(b);
  }
  // The s suffix keeps the embedded null and the byte after it; a plain literal would end the
  // string at the null.
  const std::string mixed = "Ka\xF0\xE0 \xD0iaul\xE9, ABC-xyz\0\x7F"s;
  EXPECT_EQ(CP::toUpper(mixed), "KA\xD0\xC0 \xD0IAUL\xC9, ABC-XYZ\0\x7F"s);
  EXPECT_EQ(CP::toLower(mixed), "ka\xF0\xE0 \xF0iaul\xE9, abc-xyz\0\x7F"s);
  EXPECT_TRUE(CP::equalIgnoringCase("\xD0iauliai", "\xF0IAULIAI"));
  // Only case is ignored, not accents: 0xD0 is Š and differs from S.
  EXPECT_FALSE(CP::equalIgnoringCase("\xD0", "S"));
  EXPECT_FALSE(CP::equalIgnoringCase("ab", "abc"));
  EXPECT_TRUE(CP::equalIgnoringCase("", ""));
}

TEST(CodePage1257Test, UnmappableAndMalformedUtf8BecomeQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string expected;
  } cases[] = {
      {"plain ASCII\t\n", "plain ASCII\t\n"},
      {"\xE2\x82\xAC", "\x80"},     // euro sign
      {"\xE4\xB8\xAD", "?"},        // a CJK character
      {"\xF0\x9F\x98\x80!", "?!"},  // outside the basic plane
      {"\xEF\xBF\xBD", "?"},        // the replacement character itself
      {"\xC2\x81", "?"},            // a C1 control the code page lacks
      {"a\x80"
       "b",
       "a?b"},                       // stray continuation byte
      {"\xC3", "?"},                 // cut short at the end
      {"\xE2\x82", "??"},            // cut short: one mark per byte
      {"\xC0\xAF", "??"},            // overlong form
      {"\xED\xA0\x80", "???"},       // surrogate
      {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
      {"\xFF\xFE", "??"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CP::fromUtf8(c.utf8), c.expected) << c.utf8;
  }
  char out = 'x';
  EXPECT_FALSE(CP::fromUnicode(0x0101 + 1, out));  // ă is Romanian, not Baltic
  EXPECT_TRUE(CP::fromUnicode(0x0101, out));
  // U+0101 is ā, which the code page holds at 0xE2.
  EXPECT_EQ(out, '\xE2');
}

}  // namespace
}  // namespace varnel::platform
