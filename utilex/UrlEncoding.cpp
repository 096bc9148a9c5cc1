/*
 * Converts bytes to and from their "%XX" form in a single pass over the source, writing straight
 * into a buffer the caller has sized. The encoder asks mustEscape about each byte, which checks
 * the character sets picked by the flags.
 */
#include "utilex/UrlEncoding.h"

#include <cstring>

namespace varnel::utilex {

namespace {

constexpr char kReserved[] = ";/?:@=&";
constexpr char kUnsafe[] = "\" <>#%{}|\\^~[]`";
constexpr char kHex[] = "0123456789ABCDEF";

// strchr also finds the terminating NUL of the set, so without the first test a zero byte would
// count as a member.
bool inSet(const char* set, std::uint8_t c) { return c != 0 && std::strchr(set, static_cast<char>(c)) != nullptr; }

bool mustEscape(std::uint8_t c, std::int32_t flags) {
  if ((flags & kEscapeControls) && (c < 0x20 || c >= 0x7F)) return true;
  if ((flags & kEscapeReserved) && inSet(kReserved, c)) return true;
  if ((flags & kEscapeUnsafe) && inSet(kUnsafe, c)) return true;
  return false;
}

}  // namespace

int hexCharToValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

std::int32_t urlDecode(const char* source, char* destination) {
  if (source == nullptr || destination == nullptr) return 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(source);
  std::int32_t written = 0;
  while (*s != 0) {
    std::uint8_t out = *s++;
    if (out == '%') {
      // The second "%" is consumed here, so "%%41" gives "%41" and is not decoded again.
      if (*s == '%') {
        ++s;
      } else {
        // Each hex digit that is missing counts as 0; nothing past the NUL
        // is read.
        int value = 0;
        // For "%4" the first pass gives 4 and the second 4 * 16 + 0 = 64, which is "@".
        for (int digit = 0; digit < 2; ++digit) {
          value *= 16;
          if (*s != 0) value += hexCharToValue(*s++);
        }
        out = static_cast<std::uint8_t>(value);
      }
    }
    destination[written++] = static_cast<char>(out);
  }
  return written;
}

// A null source gives an empty output with its NUL.
std::int32_t urlEncode(const char* source, std::int32_t flags, char* destination, std::int32_t length) {
  if (destination == nullptr) return 0;
  std::int32_t written = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(source);
  for (std::int32_t i = 0; i < length && s != nullptr; ++i) {
    const std::uint8_t c = s[i];
    if (mustEscape(c, flags)) {
      destination[written++] = '%';
      destination[written++] = kHex[c >> 4];
      destination[written++] = kHex[c & 15];
    } else {
      destination[written++] = static_cast<char>(c);
    }
  }
  destination[written] = 0;
  return written;
}

}  // namespace varnel::utilex
