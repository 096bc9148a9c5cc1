/*
 * Converts numbers to and from little-endian byte strings by shifting, so the result does not
 * depend on the host's byte order. The position-based readers first check bounds through fits,
 * then decode with the fixed-width converters and advance the caller's position, so successive
 * calls walk through a record field by field. Strings build on the 16-bit integer form for their
 * length.
 */
#include "common/ByteStrings.h"

#include <bit>
#include <type_traits>

namespace varnel {
namespace {

template <typename T>
std::string packLittleEndian(T value) {
  using U = std::make_unsigned_t<T>;
  // Unsigned bits keep the two's complement pattern of a negative value: int16_t -2 becomes FFFE
  // hex and is stored as FE FF.
  const auto bits = static_cast<U>(value);
  std::string out(sizeof(T), '\0');
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<char>((bits >> (8 * i)) & 0xFFu);
  }
  return out;
}

template <typename U>
U unpackLittleEndian(std::string_view bytes) {
  U bits = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    // Going through unsigned char stops a byte of 80 hex or more from sign-extending over the
    // higher bits.
    bits |= static_cast<U>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return bits;
}

// True when `width` bytes stand at the 1-based position and the position
// after them still fits an int32_t.
bool fits(std::string_view data, int32_t pos, int64_t width) {
  if (pos < 1) return false;
  // Summing in 64 bits keeps a position near INT32_MAX from overflowing. With 4 bytes of data,
  // width 2 fits at position 3 (last = 4) but not at 4 (last = 5).
  const int64_t last = static_cast<int64_t>(pos) + width - 1;
  return last <= static_cast<int64_t>(data.size()) && last < INT32_MAX;
}

}  // namespace

std::string LongToChars(int32_t value) { return packLittleEndian(value); }

std::string IntegerToChars(int16_t value) { return packLittleEndian(value); }

std::string DoubleToChars(double value) { return packLittleEndian(std::bit_cast<uint64_t>(value)); }

int32_t CharsToLong(std::string_view text) {
  if (text.size() != 4) return 0;
  return static_cast<int32_t>(unpackLittleEndian<uint32_t>(text));
}

int16_t CharsToInteger(std::string_view text) {
  if (text.size() != 2) return 0;
  return static_cast<int16_t>(unpackLittleEndian<uint16_t>(text));
}

double CharsToDouble(std::string_view text) {
  if (text.size() != 8) return 0.0;
  return std::bit_cast<double>(unpackLittleEndian<uint64_t>(text));
}

bool ReadByteAt(std::string_view data, int32_t& pos, uint8_t& value) {
  if (!fits(data, pos, 1)) return false;
  value = static_cast<uint8_t>(data[static_cast<std::size_t>(pos) - 1]);
  pos += 1;
  return true;
}

bool ReadIntegerAt(std::string_view data, int32_t& pos, int16_t& value) {
  if (!fits(data, pos, 2)) return false;
  value = CharsToInteger(data.substr(static_cast<std::size_t>(pos) - 1, 2));
  pos += 2;
  return true;
}

bool ReadLongAt(std::string_view data, int32_t& pos, int32_t& value) {
  if (!fits(data, pos, 4)) return false;
  value = CharsToLong(data.substr(static_cast<std::size_t>(pos) - 1, 4));
  pos += 4;
  return true;
}

bool ReadStringAt(std::string_view data, int32_t& pos, std::string& text) {
  int16_t length = 0;
  if (!ReadIntegerAt(data, pos, length)) return false;
  // A negative length would turn into a huge size_t below and move the position backwards.
  if (length < 0) return false;
  if (length > 0 && !fits(data, pos, length)) return false;
  // A length of 0 reads even at the very end (position = size + 1).
  text.assign(data.substr(static_cast<std::size_t>(pos) - 1, static_cast<std::size_t>(length)));
  // For the bytes 02 00 41 42 read from position 1, the length moves it to 3 and the text "AB" to
  // 5.
  pos += length;
  return true;
}

bool AppendPackedString(std::string& out, std::string_view text) {
  if (text.size() > kMaxPackedStringLength) return false;
  out += IntegerToChars(static_cast<int16_t>(text.size()));
  out.append(text);
  return true;
}

}  // namespace varnel
