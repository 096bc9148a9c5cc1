/*
 * Turns raw register output into readable text through small steps, each returning a new string.
 * The printer filters strip commands, translate letters and then normalise line ends; the marked
 * variant removes markers from that result. The terminal filter replaces a few fixed sequences
 * instead and leaves other control bytes alone. filterRegisterText picks the chain by id.
 */
#include "filters/CashRegisterText.h"

#include <algorithm>

namespace varnel::cashreg {
namespace {

constexpr char kEsc = '\x1B';

constexpr std::string_view kEstSource = "\x8E\x99\x9A\xE2\x84\x94\x81\x93";
constexpr std::string_view kEstTarget = "\xC4\xD6\xDC\xD5\xE4\xF6\xFC\xF5";
// Some bytes are both source and target here: B7 becomes F2, while F2 itself becomes CC. Replacing
// letter by letter over the whole text would turn B7 into CC.
constexpr std::string_view kLatSource =
    "\xC6\xD2\xF1\xD6\xD8\xF3\xF5\xB7\xFD\xDD\xF7"
    "\xB5\xD3\xF0\xF2\xD7\xF4\xF6\xFC\xD0\xDE\xF8";
constexpr std::string_view kLatTarget =
    "\xE2\xE8\xE7\xEC\xEE\xED\xEF\xF2\xF0\xFB\xFE"
    "\xC2\xC8\xC7\xCC\xCE\xCD\xCF\xD2\xD0\xDB\xDE";
static_assert(kEstSource.size() == 8 && kEstTarget.size() == 8);
static_assert(kLatSource.size() == 22 && kLatTarget.size() == 22);

// Bytes an ESC command takes, counted from the ESC itself.
std::size_t escCommandLength(char letter) {
  switch (letter) {
    case 'i':
    case 'm':
      return 2;
    case 'p':
      return 5;
    case ' ':
    case '!':
    case '%':
    case '3':
    case 'J':
    case 'R':
    case 'U':
    case 'd':
    case 'r':
    case 't':
    case 'u':
    case '{':
    case 'E':
      return 3;
    case 'c':
      return 4;
    default:
      return 2;
  }
}

// Bytes a GS command starting at gs takes.
std::size_t gsCommandLength(std::string_view text, std::size_t gs) {
  // The caller must have checked that a byte follows gs; the later bytes are checked here before
  // they are read.
  const char letter = text[gs + 1];
  if (letter == 'V') return 3;
  if (letter != '(') return 2;
  if (gs + 2 >= text.size() || text[gs + 2] != 'L') return 3;
  // The text ends before the byte that decides the length. Seven reaches past the end, so the
  // caller drops the rest.
  if (gs + 6 >= text.size()) return 7;
  switch (text[gs + 6]) {
    case '@':
    case 'B':
      return 9;
    case 'A':
      return 10;
    case 'E':
      return 11;
    default:
      return 7;
  }
}

}  // namespace

const CharTable& estonianTable() {
  // The views point at string literals, so the returned reference stays valid for the whole run.
  static constexpr CharTable table{kEstSource, kEstTarget};
  return table;
}

const CharTable& latvianTable() {
  static constexpr CharTable table{kLatSource, kLatTarget};
  return table;
}

std::string stripPrinterCommands(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copyPos = 0;
  while (copyPos < text.size()) {
    const std::size_t cmd = text.find_first_of(std::string_view("\x1B\x1D", 2), copyPos);
    if (cmd == std::string_view::npos) break;
    out.append(text.substr(copyPos, cmd - copyPos));
    if (cmd + 1 >= text.size()) return out;  // a lone command byte at the end is dropped
    const std::size_t length = text[cmd] == kEsc ? escCommandLength(text[cmd + 1]) : gsCommandLength(text, cmd);
    // For example, ESC p at offset 10 continues at 15; in a text of 12 bytes nothing more is
    // copied.
    copyPos = cmd + length;  // may pass the end: the cut-off command is dropped
  }
  if (copyPos < text.size()) out.append(text.substr(copyPos));
  return out;
}

std::string translateChars(std::string_view text, const CharTable& table) {
  // Wider than a byte because 0 to 255 are all possible targets; -1 marks a byte without a
  // partner.
  std::array<int16_t, 256> map;
  map.fill(-1);
  const std::size_t n = std::min(table.source.size(), table.target.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto& slot = map[static_cast<unsigned char>(table.source[i])];
    if (slot < 0) slot = static_cast<unsigned char>(table.target[i]);  // first pair wins
  }
  std::string out(text);
  for (char& c : out) {
    const int16_t to = map[static_cast<unsigned char>(c)];
    if (to >= 0) c = static_cast<char>(to);
  }
  return out;
}

std::string normalizeLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so letters from 0x80 up pass the test for 32 and above; as negative chars they
    // would be dropped.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out.append("\r\n");
      // Takes the LF of a CR LF along with its CR; otherwise one line end would become two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out.append("\r\n");
    } else if (c == '\t' || c >= 32) {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty search text is found at every position without moving pos, so the loop would never
  // end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string filterPrinterTextEst(std::string_view text) {
  // Stripping must come before normalising, which drops the ESC and GS bytes: the letters and
  // parameters of the commands would then stay behind as text.
  return normalizeLineEnds(translateChars(stripPrinterCommands(text), estonianTable()));
}

std::string filterPrinterTextEstMarked(std::string_view text) {
  std::string out = filterPrinterTextEst(text);
  // The order matters: removing "L!" first would leave a stray "!" from both "L!!" and "!L!".
  for (std::string_view marker : {"(H00FFFF=aLbaLb", "L!!", "!L!", "L!"}) {
    out = replaceAll(out, marker, "");
  }
  return out;
}

std::string filterTerminalTextEst(std::string_view text) {
  std::string out = replaceAll(text, "\x1BR1", "");
  out = replaceAll(out, "\x1B[1;01H", "\r\n");
  out = replaceAll(out, "\x1B[2;01H", "\r\n");
  // Runs after the two cursor sequences have become line ends, so a line end made from them also
  // goes, together with the 20 spaces after it.
  out = replaceAll(out, "\r\n" + std::string(20, ' '), "");
  return translateChars(out, estonianTable());
}

std::string filterPrinterTextLat(std::string_view text) {
  return normalizeLineEnds(translateChars(stripPrinterCommands(text), latvianTable()));
}

std::string filterRegisterText(int16_t filterId, std::string_view text) {
  switch (filterId) {
    case kFilterPrinterTextEst:
      return filterPrinterTextEst(text);
    case kFilterPrinterTextEstMarked:
      return filterPrinterTextEstMarked(text);
    case kFilterTerminalTextEst:
      return filterTerminalTextEst(text);
    case kFilterPrinterTextLat:
      return filterPrinterTextLat(text);
    default:
      return std::string(text);
  }
}

}  // namespace varnel::cashreg
