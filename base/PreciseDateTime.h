#pragma once

#include <cstdint>
#include <string>

#include "platform/Clock.h"

namespace varnel {

// A date and a time of day kept apart: the date as whole days since
// 30 December 1899, the time as seconds since midnight with a fraction.
// Setters store what they are given; the arithmetic members carry whole
// days so the time ends in 0 <= time < 86400.
class PreciseDateTime {
 public:
  PreciseDateTime() = default;
  PreciseDateTime(double date, double time) : date_(date), time_(time) {}

  void setCurrentDateTime();  // the system clock
  void setCurrentDateTime(const platform::Clock& clock);
  void copy(const PreciseDateTime& DateTime);
  // 1 this is later, 0 equal, 2 this is earlier.
  uint8_t compare(const PreciseDateTime& CompareTo) const;
  void add(const PreciseDateTime& DateTime);
  void subtract(const PreciseDateTime& SubtractDT);
  // Now minus this moment.
  PreciseDateTime getPassedTime() const;  // the system clock
  PreciseDateTime getPassedTime(const platform::Clock& clock) const;
  double getDate() const { return date_; }
  double getTime() const { return time_; }
  void getDateTime(double& DateValue, double& TimeValue) const;
  void setDateTime(double DateValue, double TimeValue);
  void setDate(double DateValue) { date_ = DateValue; }
  void setTime(double TimeValue) { time_ = TimeValue; }
  void AddDateTimeValues(double DateValue, double TimeValue);
  // From a date value (days with fraction).
  void fromDateTimeValue(double DateTimeValue);
  // "DD.MM.YYYY".
  std::string DateString() const;
  // "H:MM:SS[.mmm]"; "" for a time outside the day.
  std::string TimeString(bool ShowMS) const;
  // DateString, a space, TimeString.
  std::string toString(bool ShowMS) const;
  // The hour of the time rounded to a whole second (halves to even): 0 ... 24.
  int16_t hour() const;

  friend bool operator==(const PreciseDateTime&, const PreciseDateTime&) = default;

 private:
  double date_ = 0.0;
  double time_ = 0.0;
};

}  // namespace varnel
