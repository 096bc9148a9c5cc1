#pragma once

#include <string>
#include <string_view>

#include "base/PreciseDateTime.h"

namespace varnel {

// One event: a line of text with the moment it happened. Byte form: date
// (double), time of day in seconds (double), then the text to the end.
class VarnelEvent {
 public:
  void CloneFrom(const VarnelEvent& EventObject);
  void setDateTime(const PreciseDateTime& DateTime) { m_dateTime.copy(DateTime); }
  void SetData(double DateValue, double TimeValue, std::string TextValue);
  void GetData(double& DateValue, double& TimeValue, std::string& TextValue) const;
  // The event's own date-time; changing it changes the event.
  PreciseDateTime& getDateTime() { return m_dateTime; }
  const PreciseDateTime& getDateTime() const { return m_dateTime; }
  // False (nothing changed) for fewer than 16 bytes.
  bool fromString(std::string_view stringData);
  std::string toString() const;
  // Strictly later than the given moment.
  bool IsAfter(double DateValue, double TimeValue) const;
  const std::string& getText() const { return m_text; }
  double getDate() const { return m_dateTime.getDate(); }
  double getTime() const { return m_dateTime.getTime(); }
  void setText(std::string value) { m_text = std::move(value); }
  void setDate(double value) { m_dateTime.setDate(value); }
  void setTime(double value) { m_dateTime.setTime(value); }

 private:
  std::string m_text;
  PreciseDateTime m_dateTime;
};

}  // namespace varnel
