#include "components/parammessage/ParamValue.h"

#include "common/ByteStrings.h"

namespace varnel::param_value {

// The numbers use the system's own byte-string forms, so a field reads the
// same whether a caller goes through these names or the byte-string ones.

std::string fromByte(uint8_t v) { return std::string(1, static_cast<char>(v)); }
std::string fromInt16(int16_t v) { return IntegerToChars(v); }
std::string fromInt32(int32_t v) { return LongToChars(v); }
std::string fromDouble(double v) { return DoubleToChars(v); }
std::string fromDT(PackedDateTime v) { return LongToChars(v.date) + LongToChars(v.time); }
std::string fromTD(PackedDateTime v) { return LongToChars(v.time) + LongToChars(v.date); }

uint8_t toByte(std::string_view s) { return s.size() == 1 ? static_cast<uint8_t>(s[0]) : 0; }
int16_t toInt16(std::string_view s) { return CharsToInteger(s); }
int32_t toInt32(std::string_view s) { return CharsToLong(s); }
double toDouble(std::string_view s) { return CharsToDouble(s); }

PackedDateTime toDT(std::string_view s) {
  if (s.size() != 8) return {};
  return {CharsToLong(s.substr(0, 4)), CharsToLong(s.substr(4, 4))};
}

PackedDateTime toTD(std::string_view s) {
  if (s.size() != 8) return {};
  return {CharsToLong(s.substr(4, 4)), CharsToLong(s.substr(0, 4))};
}

}  // namespace varnel::param_value
