#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/WeekSchedule.h"

namespace varnel {

// The week schedule the source window's "Scheduler" page edits, one day at
// a time, always at the day's last period (which runs to the end of the
// day): Set ends it at a time with a mode and opens a new one there,
// Remove drops it, Copy gives every day the selected day's periods.
class ScheduleDayEditor {
 public:
  static constexpr int32_t kLastSecond = 86399;  // 23:59:59

  // Decodes a stored schedule (the reset week when it does not decode) and
  // selects Monday.
  void load(std::string_view bytes);
  std::string encoded() const { return EncodeWeekSchedule(m_week); }
  const WeekSchedule& week() const { return m_week; }

  // Weekday list position: 0 Monday .. 6 Sunday.
  void selectDay(int position) { m_day = position; }
  int dayPosition() const { return m_day; }

  // What the page shows for the selected day.
  struct DayView {
    std::vector<std::string> lines;  // the periods; the last one is selected
    std::string label;               // where the open period begins, "" when no day
    int mode = -1;                   // the option of the last period's mode, -1 none
    bool canRemove = false;
    bool canSet = false;
  };
  DayView view() const;

  // Ends the open period at second t with mode (-1: no option selected,
  // taken as SAVE). False when nothing changed: t not after the period's
  // start, or the day already holds as many periods as a day may.
  bool Set(int32_t t, int mode);
  // The selected day holds as many periods as a day may.
  bool full() const;
  // Drops the last period; false when it is the day's only one.
  bool Remove();
  // The six other days become copies of the selected one.
  void CopyToWholeWeek();

  // The list label of a mode, spaces included.
  static std::string modeLabel(uint8_t mode);

 private:
  std::vector<ScheduleEntry>* selected();
  const std::vector<ScheduleEntry>* selected() const;

  WeekSchedule m_week;
  int m_day = 0;
};

}  // namespace varnel
