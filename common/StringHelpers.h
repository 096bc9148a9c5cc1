#pragma once

// Hexadecimal text for raw bytes kept in registry string values, and the one
// rule by which every numeric setting is read.

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel {

// Two upper-case hexadecimal digits per byte; "" for "".
std::string StrToHex(std::string_view bytes);

// The bytes of pairs of hexadecimal digits; "" for empty or odd-length text.
// A pair holding a non-digit becomes the byte 0.
std::string HexToStr(std::string_view text);

// The value of the digits, 0 for "" and for any non-digit. Values above
// 7FFFFFFF do not fit and also give 0.
int32_t HexToLong(std::string_view text);

// 0..15 for one hexadecimal digit; -1 otherwise (also when text is not
// exactly one character).
int32_t HexDigitValue(std::string_view text);

// Optionally signed decimal text, optionally with a fractional part and
// surrounded by blanks, rounded half to even; the fallback for anything else
// and for values outside min..max (never clamped).
int32_t StrToLongInRange(std::string_view text, int32_t min, int32_t max, int32_t fallback);

}  // namespace varnel
