// Golden byte sequences for the cash-register printer and terminal filters.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "filters/CashRegisterText.h"
#include "filters/VarnelTextFilter.h"

namespace varnel::cashreg {
namespace {

// Takes ints so that characters, the ESC and GS constants and values above 0x7F can stand in one
// list; a brace list of plain char could reject 0x8E as narrowing. Zero bytes are kept, because
// push_back does not treat them as an end.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

constexpr int ESC = 0x1B;
constexpr int GS = 0x1D;

// Shared by the stripping and the line-end tables. The texts are std::string and not char pointers
// because some cases contain zero bytes; what is printed when a case fails.
struct StripCase {
  const char* what;
  std::string in;
  std::string out;
};

// Parameter bytes are printable here so that a wrong command length shows up
// as left-over characters.
TEST(StripPrinterCommands, EveryCommandClassTakesItsLength) {
  // The number in brackets is the full command length with its ESC or GS: ESC p (5) is ESC, p, 0,
  // 1, 2. The final B is a guard, since a length one too long would swallow it. For GS ( L the
  // byte at offset 6, counting GS as 0, picks the length: @ and B give 9, A gives 10, E gives 11
  // and others 7.
  std::vector<StripCase> cases = {
      {"ESC i", B({'A', ESC, 'i', 'B'}), "AB"},
      {"ESC m", B({'A', ESC, 'm', 'B'}), "AB"},
      {"ESC p (5)", B({'A', ESC, 'p', '0', '1', '2', 'B'}), "AB"},
      {"ESC c (4)", B({'A', ESC, 'c', '5', '0', 'B'}), "AB"},
      {"ESC 2", B({'A', ESC, '2', 'B'}), "AB"},
      {"ESC <", B({'A', ESC, '<', 'B'}), "AB"},
      {"ESC @", B({0x41, ESC, 0x40, 0x42}), "AB"},
      {"ESC v", B({'A', ESC, 'v', 'B'}), "AB"},
      {"ESC unknown", B({'A', ESC, 'Z', 'B'}), "AB"},
      {"ESC ESC", B({'A', ESC, ESC, 'B'}), "AB"},
      {"GS V (3)", B({'A', GS, 'V', '1', 'B'}), "AB"},
      {"GS ( L ... @ (9)", B({'A', GS, '(', 'L', '1', '2', '3', '@', '7', '8', 'B'}), "AB"},
      {"GS ( L ... B (9)", B({'A', GS, '(', 'L', '1', '2', '3', 'B', '7', '8', 'B'}), "AB"},
      {"GS ( L ... A (10)", B({'A', GS, '(', 'L', '1', '2', '3', 'A', '7', '8', '9', 'B'}), "AB"},
      {"GS ( L ... E (11)", B({'A', GS, '(', 'L', '1', '2', '3', 'E', '7', '8', '9', '0', 'B'}), "AB"},
      {"GS ( L ... other (7)", B({'A', GS, '(', 'L', '1', '2', '3', '0', 'B'}), "AB"},
      {"GS ( not L (3)", B({'A', GS, '(', 'X', 'B'}), "AB"},
      {"GS other (2)", B({'A', GS, 'a', 'B'}), "AB"},
      {"plain text", "hello", "hello"},
      {"empty", "", ""},
  };
  // These letters take one parameter byte, here the 9. Treated like the unknown ESC Z, which is
  // two bytes long, they would leave A9B.
  for (const char letter : std::string(" !%3JRUdrtu{E")) {
    cases.push_back({"ESC three-byte letter", B({'A', ESC, letter, '9', 'B'}), "AB"});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(stripPrinterCommands(c.in), c.out) << c.what;
  }
}

// A command whose length runs past the end takes what is left: ESC p wants five bytes, finds
// three, and nothing remains. GS ( L must also cope when the byte that picks its length is not
// there.
TEST(StripPrinterCommands, CommandsCutOffAtTheEnd) {
  const StripCase cases[] = {
      {"lone ESC at the end", B({'A', 'B', ESC}), "AB"},
      {"lone GS at the end", B({'A', 'B', GS}), "AB"},
      {"ESC p without its parameters", B({ESC, 'p', '0'}), ""},
      {"ESC c one parameter", B({'x', ESC, 'c', '1'}), "x"},
      {"GS ( L before its sixth byte", B({'A', GS, '(', 'L', '1'}), "A"},
      {"GS ( at the end", B({'A', GS, '('}), "A"},
      {"GS ( L with a long command cut", B({'A', GS, '(', 'L', '1', '2', '3', 'E', '7'}), "A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stripPrinterCommands(c.in), c.out) << c.what;
  }
}

// The scan has to resume behind the whole command. If only ESC p were skipped in the first case,
// the rest would read as ESC GS and ESC B, two unknown two-byte commands, and the B would be lost.
TEST(StripPrinterCommands, BytesInsideACommandAreNotCommands) {
  // ESC p takes five bytes, two of them ESC and GS.
  EXPECT_EQ(stripPrinterCommands(B({'A', ESC, 'p', ESC, GS, ESC, 'B'})), "AB");
  // GS ( L with ESC as its sixth byte: 7 bytes, the ESC among them.
  EXPECT_EQ(stripPrinterCommands(B({'A', GS, '(', 'L', ESC, ESC, ESC, ESC, 'B'})), "AB");
  // Back-to-back commands.
  EXPECT_EQ(stripPrinterCommands(B({ESC, '@', ESC, '!', '1', GS, 'V', '0', 'X'})), "X");
}

// Input and expected bytes pair up by position: 0x8E becomes 0xC4, 0x99 becomes 0xD6. In the
// Latvian table 0xD0 maps to itself, and 0xDE is both a source (to 0xDB) and a target (of 0xF8),
// so the result depends on translating each input byte once.
TEST(TranslateChars, EstonianAndLatvianTablesAreComplete) {
  const std::string est = translateChars(B({0x8E, 0x99, 0x9A, 0xE2, 0x84, 0x94, 0x81, 0x93}), estonianTable());
  EXPECT_EQ(est, B({0xC4, 0xD6, 0xDC, 0xD5, 0xE4, 0xF6, 0xFC, 0xF5}));
  const std::string lat = translateChars(B({0xC6, 0xD2, 0xF1, 0xD6, 0xD8, 0xF3, 0xF5, 0xB7, 0xFD, 0xDD, 0xF7,
                                            0xB5, 0xD3, 0xF0, 0xF2, 0xD7, 0xF4, 0xF6, 0xFC, 0xD0, 0xDE, 0xF8}),
                                         latvianTable());
  EXPECT_EQ(lat, B({0xE2, 0xE8, 0xE7, 0xEC, 0xEE, 0xED, 0xEF, 0xF2, 0xF0, 0xFB, 0xFE,
                    0xC2, 0xC8, 0xC7, 0xCC, 0xCE, 0xCD, 0xCF, 0xD2, 0xD0, 0xDB, 0xDE}));
}

TEST(TranslateChars, OnePassNeverTranslatesATranslatedByte) {
  // FC becomes D2 (capital N with cedilla); D2 in the input becomes E8, but
  // the D2 just written stays.
  EXPECT_EQ(translateChars(B({0xFC, 0xD2}), latvianTable()), B({0xD2, 0xE8}));
  // F0 -> C7 and C6 -> E2; neither output is a source of another pass.
  EXPECT_EQ(translateChars(B({0xF0, 0xC6, 'a'}), latvianTable()), B({0xC7, 0xE2, 'a'}));
  EXPECT_EQ(translateChars("abc", CharTable{"", ""}), "abc");
}

// A CR directly followed by LF counts as one line end; in the reverse order, LF CR, they are two.
// High bytes must be compared as unsigned, because where char is signed 0x80 and 0xFF are negative
// and would pass for control codes below 0x20.
TEST(NormalizeLineEnds, EveryLineEndBecomesCrLf) {
  const StripCase cases[] = {
      {"CR LF stays", "a\r\nb", "a\r\nb"},
      {"lone CR", B({0x61, 0x0D}), B({0x61, 0x0D, 0x0A})},
      {"lone LF", "a\nb", "a\r\nb"},
      {"LF LF", B({0x0A, 0x0A}), B({0x0D, 0x0A, 0x0D, 0x0A})},
      {"CR CR", "\r\r", "\r\n\r\n"},
      {"LF CR", "\n\r", "\r\n\r\n"},
      {"TAB kept, BEL dropped", B({'a', 0x09, 0x07, 'b'}), B({'a', 0x09, 'b'})},
      {"high bytes kept", B({0x80, 0xFF, 0x20}), B({0x80, 0xFF, 0x20})},
      {"other controls dropped", B({0x00, 0x01, 0x1B, 0x1F, 'z'}), "z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeLineEnds(c.in), c.out) << c.what;
  }
}

// 40000 is above 32767, the largest int16_t, so a 16-bit length or index would overflow here. The
// single LF grows by one byte: 40001 bytes in, 40002 out.
TEST(NormalizeLineEnds, HandlesTextsBeyondSixteenBitLength) {
  std::string text(40000, 'x');
  text += "\n";
  const std::string out = normalizeLineEnds(text);
  EXPECT_EQ(out.size(), 40002u);
  EXPECT_EQ(out.substr(40000), "\r\n");
}

class TextFilterById : public ::testing::Test {
 protected:
  vff::VarnelTextFilter filter;
};

TEST_F(TextFilterById, NamesAndUnknownNumbers) {
  EXPECT_EQ(filter.FilterCount(), 6);
  EXPECT_EQ(filter.getFilterName(1), "None");
  EXPECT_EQ(filter.getFilterName(2), "Pomelvo Kassa TP");
  EXPECT_EQ(filter.getFilterName(3), "Velta Kassa TP");
  EXPECT_EQ(filter.getFilterName(4), "Velta Kassa KE");
  EXPECT_EQ(filter.getFilterName(5), "Brodna Kassa TP (LAT)");
  EXPECT_EQ(filter.getFilterName(6), "Lumvex");
  // Numbers on both sides of the range 1 to 6. The text holds a command, a translatable byte and a
  // lone LF, each of which filter 2 would change, so equality shows that no step ran.
  for (int16_t id : {0, 7, -1, 9999}) {
    EXPECT_EQ(filter.getFilterName(id), "") << id;
    EXPECT_EQ(filter.FilterText(id, B({ESC, 'i', 0x8E, '\n'})), B({ESC, 'i', 0x8E, '\n'})) << id;
  }
  EXPECT_EQ(filter.FilterText(1, B({ESC, 'i', 0x8E, '\n'})), B({ESC, 'i', 0x8E, '\n'}));
}

// Filter 2 strips commands, translates and normalizes line ends. Stripping has to come before the
// line-end step: that step drops ESC as a control code, which would leave the @ of ESC @ behind as
// text.
TEST_F(TextFilterById, PrinterFilterEstonian) {
  EXPECT_EQ(filter.FilterText(2, B({0x41, 0x1B, 0x40, 0x42})), B({0x41, 0x42}));
  EXPECT_EQ(filter.FilterText(2, B({0x41, 0x42, 0x1B})), B({0x41, 0x42}));
  EXPECT_EQ(filter.FilterText(2, B({0x1B, 0x70, 0x30})), "");
  EXPECT_EQ(filter.FilterText(2, B({0x8E, 0x0A})), B({0xC4, 0x0D, 0x0A}));
  // Latvian sources are not Estonian ones.
  EXPECT_EQ(filter.FilterText(2, B({0xD0, 0xF0})), B({0xD0, 0xF0}));
  // A realistic receipt head: initialise, bold on, centred, text, cut.
  std::string receipt = B({ESC, '@', ESC, 'E', 1, ESC, 'a', 1, 'P', 0x99, 'L', 'D', 0x8E, '\n', ESC, 'E', 0});
  // GS V is three bytes long and ends with the 66; the 0 after it is not part of the command and
  // disappears as a control code in the line-end step. The CR LF after 1.20 stays as it is, while
  // the lone LF before it gains a CR.
  receipt.append("Leib\t1.20\r\n").append(B({GS, 'V', 66, 0}));
  std::string expected = B({'P', 0xD6, 'L', 'D', 0xC4});
  expected.append("\r\nLeib\t1.20\r\n");
  EXPECT_EQ(filter.FilterText(2, receipt), expected);
}

// The marks overlap, so the longer ones have to be taken out before the short L!: removing L!
// first would turn aL!!b into a!b.
TEST_F(TextFilterById, PrinterFilterEstonianMarked) {
  EXPECT_EQ(filter.FilterText(3, "aL!!b"), "ab");
  EXPECT_EQ(filter.FilterText(3, "a!L!b"), "ab");
  EXPECT_EQ(filter.FilterText(3, "aL!b"), "ab");
  EXPECT_EQ(filter.FilterText(3, "x(H00FFFF=aLbaLby"), "xy");
  // Filter 2 runs first: the ESC command and the line end are handled too.
  EXPECT_EQ(filter.FilterText(3, B({ESC, 'i', 'L', '!', 0x84, '\n'})), B({0xE4, 0x0D, 0x0A}));
}

// Filter 4 shares the Estonian translation with filter 2 but leaves a lone LF alone. Both cursor
// jumps, to row 1 and to row 2, end as the same CR LF.
TEST_F(TextFilterById, TerminalFilterEstonian) {
  EXPECT_EQ(filter.FilterText(4, B({0x8E, 0x0A})), B({0xC4, 0x0A}));
  EXPECT_EQ(filter.FilterText(4, B({'a', ESC, 'R', '1', 'b'})), "ab");
  EXPECT_EQ(filter.FilterText(4, B({'a', ESC}) + "[1;01Hb"), "a\r\nb");
  EXPECT_EQ(filter.FilterText(4, B({'a', ESC}) + "[2;01Hb"), "a\r\nb");
  // The cursor jump becomes CR LF, which then swallows the 20 spaces after it.
  EXPECT_EQ(filter.FilterText(4, B({'a', ESC}) + "[1;01H" + std::string(20, ' ') + "b"), "ab");
  // CR LF goes together with exactly 20 spaces, so 21 spaces leave one.
  EXPECT_EQ(filter.FilterText(4, "a\r\n" + std::string(21, ' ') + "b"), "a b");
  // No printer-command stripping and no line-end normalising.
  EXPECT_EQ(filter.FilterText(4, B({'a', ESC, 'i', '\r'})), B({'a', ESC, 'i', '\r'}));
}

TEST_F(TextFilterById, PrinterFilterLatvian) {
  EXPECT_EQ(filter.FilterText(5, B({0xD0})), B({0xD0}));
  EXPECT_EQ(filter.FilterText(5, B({0xF0})), B({0xC7}));
  // 0xFD becomes 0xF0, which is itself a source for 0xC7, so this also fails if translated bytes
  // are translated again. The 8 goes with ESC !, and the CR gains its LF although a cut command
  // follows it.
  EXPECT_EQ(filter.FilterText(5, B({ESC, '!', 8, 0xFD, 0xDD, '\r', GS, 'V', '1'})), B({0xF0, 0xFB, '\r', '\n'}));
}

}  // namespace
}  // namespace varnel::cashreg
