#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel {

// Encodings of numbers and times inside message field values. Readers answer
// 0 unless the value has exactly the encoding's length.
//   Byte   1 byte
//   Int16  2 bytes, little-endian signed
//   Int32  4 bytes, little-endian signed
//   Double 8 bytes, little-endian IEEE 754
//   DT     Int32 date YYYYMMDD, then Int32 time HHMMSSmmm
//   TD     Int32 time HHMMSSmmm, then Int32 date YYYYMMDD
//   text   the bytes as they are
namespace param_value {

struct PackedDateTime {
  int32_t date = 0;  // YYYYMMDD
  int32_t time = 0;  // HHMMSSmmm
  friend bool operator==(const PackedDateTime&, const PackedDateTime&) = default;
};

std::string fromByte(uint8_t v);
std::string fromInt16(int16_t v);
std::string fromInt32(int32_t v);
std::string fromDouble(double v);
std::string fromDT(PackedDateTime v);
std::string fromTD(PackedDateTime v);

uint8_t toByte(std::string_view s);
int16_t toInt16(std::string_view s);
int32_t toInt32(std::string_view s);
double toDouble(std::string_view s);
PackedDateTime toDT(std::string_view s);
PackedDateTime toTD(std::string_view s);

}  // namespace param_value
}  // namespace varnel
