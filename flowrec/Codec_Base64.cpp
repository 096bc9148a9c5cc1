/*
 * Turns bytes into Base64 text and back. Encode packs three bytes at a time into a 24-bit number
 * and looks up four characters; Decode reverses this through a table built at compile time from
 * the same alphabet, so the two directions cannot drift apart. Both clear the output first and
 * keep no state between calls.
 */
#include "flowrec/Codec_Base64.h"

#include <array>

namespace varnel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kInvalid = -1;

// Entries start as -1 so that a character outside the alphabet can be told from 'A', whose value
// is 0.
constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  table['='] = 0;  // pads count as zero bits; only the last group's pads shorten the output
  return table;
}
constexpr auto kDecode = makeDecodeTable();

}  // namespace

int32_t Codec_Base64::Encode(const std::string& input, std::string& output) {
  output.clear();
  const size_t n = input.size();
  if (n == 0) return 0;
  const size_t groups = (n + 2) / 3;
  output.reserve(groups * 4 + (groups / 19) * 2);
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  for (size_t i = 0; i < n; i += 3) {
    // 57 input bytes make 76 characters, a full line. The break is written only when another group
    // follows, so the text never ends in one.
    if (i > 0 && i % 57 == 0) output += "\r\n";
    const uint32_t b0 = in[i];
    const uint32_t b1 = i + 1 < n ? in[i + 1] : 0;
    const uint32_t b2 = i + 2 < n ? in[i + 2] : 0;
    const uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
    output += kAlphabet[(triple >> 18) & 63];
    output += kAlphabet[(triple >> 12) & 63];
    output += i + 1 < n ? kAlphabet[(triple >> 6) & 63] : '=';
    output += i + 2 < n ? kAlphabet[triple & 63] : '=';
  }
  return 0;
}

int32_t Codec_Base64::Decode(const std::string& input, std::string& output) {
  output.clear();
  if (input.size() < 4) return 0;
  output.reserve(input.size() / 4 * 3);
  int values[4];
  int filled = 0;
  bool anyGroup = false;
  size_t lastGroupEnd = 0;  // index of the character that completed the last group
  for (size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '\r' || c == '\n') continue;
    values[filled++] = kDecode[c];
    if (filled < 4) continue;
    filled = 0;
    // Invalid characters are noticed when their group is full. The groups decoded so far are
    // dropped as well, so a failure leaves no partial result.
    if (values[0] < 0 || values[1] < 0 || values[2] < 0 || values[3] < 0) {
      output.clear();
      return 1;
    }
    output += static_cast<char>((values[0] << 2) | (values[1] >> 4));
    output += static_cast<char>(((values[1] & 0x0F) << 4) | (values[2] >> 2));
    output += static_cast<char>(((values[2] & 0x03) << 6) | values[3]);
    anyGroup = true;
    lastGroupEnd = i;
  }
  if (!anyGroup) {
    output.clear();
    return 0;
  }
  if (filled != 0) {
    output.clear();
    return 1;
  }
  // Each pad takes back one zero byte. "TQ==" has the values 19, 16, 0, 0 and first gives 77, 0,
  // 0; two pops leave the single byte "M".
  if (input[lastGroupEnd] == '=') output.pop_back();
  if (lastGroupEnd > 0 && input[lastGroupEnd - 1] == '=' && !output.empty()) output.pop_back();
  return 0;
}

}  // namespace varnel
