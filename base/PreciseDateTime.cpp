/*
 * Holds a moment or a span as a day number and seconds. Arithmetic, comparison, clock reading and
 * date text go to the DateTimeLib functions; the time text and the hour are worked out here. The
 * setters store values unchecked, and compare takes pairs as stored, so (1, 0) counts as later
 * than (0, 86400) until an add or subtract carries the day.
 */
#include "base/PreciseDateTime.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "base/DateTimeLib.h"

namespace varnel {
namespace {

// The time-of-day text of the shared modules' SecondsToTimeText, kept here
// because the base objects are built before them: "H:MM:SS" or
// "H:MM:SS.mmm", "" outside 0 <= seconds < 86400.
std::string timeOfDayText(double seconds, bool showMs) {
  // Written as a negated range so that a NaN, which fails both comparisons, also gives the empty
  // text.
  if (!(seconds >= 0 && seconds < 86400.0)) return {};
  const double whole = std::floor(seconds);
  const auto w = static_cast<int32_t>(whole);
  const int32_t hours = w / 3600;
  // For 3725.5 seconds w is 3725, giving 1 hour, 2 minutes and 5 seconds: "1:02:05", or
  // "1:02:05.500" with milliseconds.
  const int32_t minutes = (w - hours * 3600) / 60;
  const int32_t secs = w % 60;
  char text[32];
  if (showMs) {
    // Cut off, not rounded, so 59.9996 shows .999 and the field keeps to three digits.
    const auto ms = static_cast<int32_t>(std::floor((seconds - whole) * 1000.0));
    std::snprintf(text, sizeof text, "%d:%02d:%02d.%03d", hours, minutes, secs, ms);
  } else {
    std::snprintf(text, sizeof text, "%d:%02d:%02d", hours, minutes, secs);
  }
  return text;
}

}  // namespace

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
  // The addends go in by value, so an object can be added to itself. If the call throws, both
  // fields keep their old values.
  addDateTimePair(date_, time_, DateTime.date_, DateTime.time_);
}

void PreciseDateTime::subtract(const PreciseDateTime& SubtractDT) {
  // Taking (0, 20) from (5, 10) gives -10 seconds, which the carry turns into (4, 86390).
  addDateTimePair(date_, time_, -SubtractDT.date_, -SubtractDT.time_);
}

PreciseDateTime PreciseDateTime::getPassedTime() const { return getPassedTime(*platform::Clock::system()); }

PreciseDateTime PreciseDateTime::getPassedTime(const platform::Clock& clock) const {
  PreciseDateTime passed;
  passed.setCurrentDateTime(clock);
  // A moment still ahead gives a negative day with a positive time: 12 hours ahead is (-1, 43200).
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
  // Rounding goes down, not towards zero, to match the seconds below: -1.25 becomes day -2 and
  // 64800 seconds.
  date_ = std::floor(DateTimeValue);
  time_ = DateTimeToDaySeconds(DateTimeValue);
}

std::string PreciseDateTime::DateString() const { return DateValueToText(date_); }

std::string PreciseDateTime::TimeString(bool ShowMS) const { return timeOfDayText(time_, ShowMS); }

// A date outside the calendar throws, while a time outside the day only leaves the text after the
// space empty.
std::string PreciseDateTime::toString(bool ShowMS) const { return DateString() + " " + TimeString(ShowMS); }

int16_t PreciseDateTime::hour() const {
  // nearbyint rounds halves to the even neighbour in the default mode.
  const double rounded = std::nearbyint(time_);
  // 3599.6 rounds to 3600 and gives hour 1, though TimeString shows 0:59:59; 86399.7 gives 24.
  const double hours = std::trunc(rounded / 3600.0);
  // The range is tested before the cast, because converting a double that does not fit is
  // undefined; the negation catches NaN too.
  if (!(hours >= std::numeric_limits<int16_t>::min() && hours <= std::numeric_limits<int16_t>::max())) {
    throw std::overflow_error("PreciseDateTime::hour: beyond 16 bits");
  }
  return static_cast<int16_t>(hours);
}

}  // namespace varnel
