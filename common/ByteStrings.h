#pragma once

// Packing of numbers into byte strings and reading numbers and strings back
// out of them. Every stored or transmitted record of the system is built
// from these forms: little-endian integers and doubles, and strings packed
// as a 16-bit length followed by their bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel {

// The longest text the packed string form can hold (its length is signed 16-bit).
inline constexpr std::size_t kMaxPackedStringLength = 32767;

std::string LongToChars(int32_t value);
std::string IntegerToChars(int16_t value);
std::string DoubleToChars(double value);

// The value when the text has exactly the form's width, else 0.
int32_t CharsToLong(std::string_view text);
int16_t CharsToInteger(std::string_view text);
double CharsToDouble(std::string_view text);

// Readers at a 1-based position. On success they store the value and move
// the position past it; on failure they leave both alone, except that
// ReadStringAt leaves the position after a length it could read.
bool ReadByteAt(std::string_view data, int32_t& pos, uint8_t& value);
bool ReadIntegerAt(std::string_view data, int32_t& pos, int16_t& value);
bool ReadLongAt(std::string_view data, int32_t& pos, int32_t& value);
bool ReadStringAt(std::string_view data, int32_t& pos, std::string& text);

// Appends the packed string form of text. A text longer than
// kMaxPackedStringLength does not fit the form: nothing is appended and the
// answer is false, so a writer never produces a wrapped length.
[[nodiscard]] bool AppendPackedString(std::string& out, std::string_view text);

}  // namespace varnel
