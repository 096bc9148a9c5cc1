#include "components/parammessage/ParamValue.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace varnel::param_value {
namespace {

template <typename T>
std::string littleEndian(T v) {
  using U = std::make_unsigned_t<T>;
  const auto u = static_cast<U>(v);
  std::string out(sizeof(T), '\0');
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return out;
}

template <typename T>
T fromLittleEndian(std::string_view s) {
  using U = std::make_unsigned_t<T>;
  if (s.size() != sizeof(T)) return 0;
  U u = 0;
  for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<U>(static_cast<unsigned char>(s[i])) << (8 * i);
  return static_cast<T>(u);
}

}  // namespace

std::string fromByte(uint8_t v) { return std::string(1, static_cast<char>(v)); }
std::string fromInt16(int16_t v) { return littleEndian(v); }
std::string fromInt32(int32_t v) { return littleEndian(v); }
std::string fromDouble(double v) { return littleEndian(std::bit_cast<uint64_t>(v)); }
std::string fromDT(PackedDateTime v) { return fromInt32(v.date) + fromInt32(v.time); }
std::string fromTD(PackedDateTime v) { return fromInt32(v.time) + fromInt32(v.date); }

uint8_t toByte(std::string_view s) { return s.size() == 1 ? static_cast<uint8_t>(s[0]) : 0; }
int16_t toInt16(std::string_view s) { return fromLittleEndian<int16_t>(s); }
int32_t toInt32(std::string_view s) { return fromLittleEndian<int32_t>(s); }

double toDouble(std::string_view s) {
  if (s.size() != 8) return 0.0;
  return std::bit_cast<double>(fromLittleEndian<uint64_t>(s));
}

PackedDateTime toDT(std::string_view s) {
  if (s.size() != 8) return {};
  return {toInt32(s.substr(0, 4)), toInt32(s.substr(4, 4))};
}

PackedDateTime toTD(std::string_view s) {
  if (s.size() != 8) return {};
  return {toInt32(s.substr(4, 4)), toInt32(s.substr(0, 4))};
}

}  // namespace varnel::param_value
