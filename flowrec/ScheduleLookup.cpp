/*
 * Both lookups scan one day's list from the front; the mode lookup relies on ascending start
 * times.
 */
#include "flowrec/ScheduleLookup.h"

namespace varnel {

uint8_t GetScheduleMode(const WeekSchedule& schedule, int weekday, double seconds) {
  if (weekday < 1 || weekday > 7) return 1;
  const auto& entries = schedule.day(weekday);
  if (entries.empty()) return 1;
  for (size_t i = 1; i < entries.size(); ++i) {
    // With starts 0, 28800 and 64800, second 30000 stops at i = 2 and gives the mode of entry 1.
    if (entries[i].start > seconds) return entries[i - 1].mode;
  }
  return entries.back().mode;
}

bool DayHasDisconnect(const WeekSchedule& schedule, int weekday) {
  if (weekday < 1 || weekday > 7) return false;
  for (const auto& entry : schedule.day(weekday)) {
    if (entry.mode == kScheduleOff) return true;
  }
  return false;
}

}  // namespace varnel
