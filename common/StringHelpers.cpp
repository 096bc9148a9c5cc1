/*
 * Converts bytes to hexadecimal text and back, and reads decimal settings under one rounding and
 * range rule. HexToStr takes its text two digits at a time through HexToLong, which shares
 * hexDigit with HexDigitValue. StrToLongInRange leaves parsing and rounding to parseRoundedDecimal
 * and then applies the caller's limits. Bad input gives a fixed result or the fallback, never an
 * exception of its own.
 */
#include "common/StringHelpers.h"

#include <optional>

namespace varnel {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal text to a whole number, rounded half to even; nullopt when it is
// not a number or its magnitude leaves the 32-bit range.
std::optional<int64_t> parseRoundedDecimal(std::string_view text) {
  std::size_t i = 0;
  std::size_t end = text.size();
  while (i < end && isBlank(text[i])) ++i;
  while (end > i && isBlank(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr int64_t kLimit = int64_t{1} << 32;  // anything beyond is out of range anyway
  int64_t whole = 0;
  bool anyDigit = false;
  for (; i < end && isDigit(text[i]); ++i) {
    anyDigit = true;
    whole = whole * 10 + (text[i] - '0');
    // Capping after each digit also keeps the next multiplication by 10 far inside int64_t,
    // however long the text is.
    if (whole > kLimit) whole = kLimit;  // saturate: out of range either way
  }
  // Fraction: only whether it is below, at or above one half matters.
  int halfCompare = -1;  // -1 below half (or none), 0 exactly half, 1 above
  if (i < end && text[i] == '.') {
    ++i;
    bool first = true;
    bool restNonZero = false;
    int firstDigit = 0;
    for (; i < end && isDigit(text[i]); ++i) {
      anyDigit = true;
      if (first) {
        firstDigit = text[i] - '0';
        first = false;
      } else if (text[i] != '0') {
        restNonZero = true;
      }
    }
    if (!first) {
      // The first fraction digit settles the matter unless it is 5; then any later nonzero digit
      // lifts the fraction above one half.
      if (firstDigit > 5 || (firstDigit == 5 && restNonZero)) {
        halfCompare = 1;
      } else if (firstDigit == 5) {
        halfCompare = 0;
      }
    }
  }
  // Text left over makes the whole input invalid, so "1e3" and "." fail, while "5." and ".5" are
  // accepted.
  if (!anyDigit || i != end) return std::nullopt;
  // An exact half moves only odd numbers: "2.5" stays 2, "3.5" becomes 4, and "2.51" becomes 3.
  if (halfCompare > 0 || (halfCompare == 0 && whole % 2 == 1)) ++whole;
  const int64_t value = negative ? -whole : whole;
  // Tested after rounding and with the sign applied, so "2147483647.5" rounds to 2147483648 and is
  // refused.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return value;
}

}  // namespace

std::string StrToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // A plain char may be negative, and shifting it would give a negative index into kDigits.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string HexToStr(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return {};
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    out += static_cast<char>(HexToLong(text.substr(i, 2)));
  }
  return out;
}

int32_t HexToLong(std::string_view text) {
  int64_t value = 0;
  for (const char c : text) {
    const int d = hexDigit(c);
    if (d < 0) return 0;
    value = value * 16 + d;
    // Checked at each digit, so value cannot overflow on long text. Leading zeros do no harm:
    // "000000001" gives 1.
    if (value > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(value);
}

int32_t HexDigitValue(std::string_view text) {
  // The -1 lets a caller tell a bad digit from a real 0, which HexToLong does not.
  if (text.size() != 1) return -1;
  return hexDigit(text[0]);
}

int32_t StrToLongInRange(std::string_view text, int32_t min, int32_t max, int32_t fallback) {
  const auto value = parseRoundedDecimal(text);
  // The limits apply to the rounded number: with a maximum of 10, "10.5" rounds to 10 and passes,
  // but "10.6" becomes 11 and gives the fallback.
  if (!value || *value < min || *value > max) return fallback;
  return static_cast<int32_t>(*value);
}

}  // namespace varnel
