/*
 * Copies, compares and serialises one timestamped text. The byte form has a fixed 16-byte head and
 * no length of its own, so whoever stores several must record where each one ends.
 */
#include "components/varnelevents/VarnelEvent.h"

#include "base/DateTimeLib.h"
#include "common/ByteStrings.h"

namespace varnel {

void VarnelEvent::CloneFrom(const VarnelEvent& EventObject) {
  m_text = EventObject.m_text;
  m_dateTime.copy(EventObject.m_dateTime);
}

void VarnelEvent::SetData(double DateValue, double TimeValue, std::string TextValue) {
  m_dateTime.setDateTime(DateValue, TimeValue);
  m_text = std::move(TextValue);
}

void VarnelEvent::GetData(double& DateValue, double& TimeValue, std::string& TextValue) const {
  DateValue = getDate();
  TimeValue = getTime();
  TextValue = m_text;
}

bool VarnelEvent::fromString(std::string_view stringData) {
  // Checked before any field is set, so short input leaves the event as it was; exactly 16 bytes
  // give an empty text.
  if (stringData.size() < 16) return false;
  m_dateTime.setDate(CharsToDouble(stringData.substr(0, 8)));
  m_dateTime.setTime(CharsToDouble(stringData.substr(8, 8)));
  m_text.assign(stringData.substr(16));
  return true;
}

std::string VarnelEvent::toString() const {
  std::string out;
  out.reserve(16 + m_text.size());
  out += DoubleToChars(getDate());
  out += DoubleToChars(getTime());
  out += m_text;
  return out;
}

bool VarnelEvent::IsAfter(double DateValue, double TimeValue) const {
  return compareDateTimePair(getDate(), getTime(), DateValue, TimeValue) == 1;
}

}  // namespace varnel
