/*
 * Converts an event to and from its byte string by assembling the doubles byte by byte, which
 * keeps the form the same whatever the byte order of the machine. The text carries no length of
 * its own: it runs to the end of the bytes, so whoever stores several events must mark where each
 * one ends.
 */
#include "filters/VarnelEvent.h"

#include <bit>
#include <cstdint>

namespace varnel::vff {
namespace {

// Needs at least 8 bytes; fromString checks the size before calling it.
double readDouble(std::string_view bytes) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return std::bit_cast<double>(bits);
}

void appendDouble(std::string& out, double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<char>(bits & 0xFF));
    bits >>= 8;
  }
}

}  // namespace

void VarnelEvent::SetData(double DateValue, double TimeValue, std::string TextValue) {
  m_date = DateValue;
  m_time = TimeValue;
  m_text = std::move(TextValue);
}

void VarnelEvent::GetData(double& DateValue, double& TimeValue, std::string& TextValue) const {
  DateValue = m_date;
  TimeValue = m_time;
  TextValue = m_text;
}

bool VarnelEvent::fromString(std::string_view stringData) {
  // Exactly 16 bytes are enough and give an empty text.
  if (stringData.size() < 16) return false;
  m_date = readDouble(stringData.substr(0, 8));
  m_time = readDouble(stringData.substr(8, 8));
  m_text.assign(stringData.substr(16));
  return true;
}

std::string VarnelEvent::toString() const {
  std::string out;
  out.reserve(16 + m_text.size());
  appendDouble(out, m_date);
  appendDouble(out, m_time);
  out.append(m_text);
  return out;
}

}  // namespace varnel::vff
