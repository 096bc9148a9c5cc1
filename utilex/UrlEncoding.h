#pragma once

// Percent-decoding and percent-encoding of byte strings for URLs.

#include <cstdint>

namespace varnel::utilex {

// Escape classes, combinable.
constexpr std::int32_t kEscapeControls = 1;  // 00-1F, 7F, 80-FF
constexpr std::int32_t kEscapeUnsafe = 2;    // space " < > # % { } | \ ^ ~ [ ] `
constexpr std::int32_t kEscapeReserved = 4;  // ; / ? : @ = &

// 0-9, a-f, A-F to their values; any other byte to 0.
int hexCharToValue(std::uint8_t c);

// Decodes source up to its NUL into destination (at most strlen(source)
// bytes, no NUL written); answers the number of bytes written. "%%" gives
// "%"; "%" with missing hex digits counts them as 0 and stops at the end.
std::int32_t urlDecode(const char* source, char* destination);

// Copies length bytes, escaping those any set flag claims as "%XX"; writes a
// NUL after the output (destination holds at least 3 * length + 1 bytes) and
// answers the output length without it.
std::int32_t urlEncode(const char* source, std::int32_t flags, char* destination, std::int32_t length);

}  // namespace varnel::utilex
