#include "base/PreciseDateTime.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/DateTimeLib.h"

namespace varnel {

void PreciseDateTime::setCurrentDateTime() { GetCurrentDateAndSeconds(date_, time_); }

void PreciseDateTime::setCurrentDateTime(const platform::Clock& clock) {
  GetCurrentDateAndSeconds(date_, time_, clock);
}

void PreciseDateTime::copy(const PreciseDateTime& DateTime) {
  date_ = DateTime.getDate();
  time_ = DateTime.getTime();
}

uint8_t PreciseDateTime::compare(const PreciseDateTime& CompareTo) const {
  return compareDateTimePair(date_, time_, CompareTo.date_, CompareTo.time_);
}

void PreciseDateTime::add(const PreciseDateTime& DateTime) {
  addDateTimePair(date_, time_, DateTime.date_, DateTime.time_);
}

void PreciseDateTime::subtract(const PreciseDateTime& SubtractDT) {
  addDateTimePair(date_, time_, -SubtractDT.date_, -SubtractDT.time_);
}

PreciseDateTime PreciseDateTime::getPassedTime() const { return getPassedTime(*platform::Clock::system()); }

PreciseDateTime PreciseDateTime::getPassedTime(const platform::Clock& clock) const {
  PreciseDateTime passed;
  passed.setCurrentDateTime(clock);
  passed.subtract(*this);
  return passed;
}

void PreciseDateTime::getDateTime(double& DateValue, double& TimeValue) const {
  DateValue = date_;
  TimeValue = time_;
}

void PreciseDateTime::setDateTime(double DateValue, double TimeValue) {
  date_ = DateValue;
  time_ = TimeValue;
}

void PreciseDateTime::AddDateTimeValues(double DateValue, double TimeValue) {
  addDateTimePair(date_, time_, DateValue, TimeValue);
}

void PreciseDateTime::fromDateTimeValue(double DateTimeValue) {
  date_ = std::floor(DateTimeValue);
  time_ = DateTimeToDaySeconds(DateTimeValue);
}

std::string PreciseDateTime::DateString() const { return DateValueToText(date_); }

std::string PreciseDateTime::TimeString(bool ShowMS) const { return SecondsToTimeText(time_, ShowMS); }

std::string PreciseDateTime::toString(bool ShowMS) const { return DateString() + " " + TimeString(ShowMS); }

int16_t PreciseDateTime::hour() const {
  // nearbyint rounds halves to the even neighbour in the default mode.
  const double rounded = std::nearbyint(time_);
  const double hours = std::trunc(rounded / 3600.0);
  if (!(hours >= std::numeric_limits<int16_t>::min() && hours <= std::numeric_limits<int16_t>::max())) {
    throw std::overflow_error("PreciseDateTime::hour: beyond 16 bits");
  }
  return static_cast<int16_t>(hours);
}

}  // namespace varnel
