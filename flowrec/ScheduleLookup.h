#pragma once

#include <cstdint>

#include "common/WeekSchedule.h"

namespace varnel {

// The mode in force at that second of the weekday (Monday = 1): that of the
// last entry starting at or before it; the first entry also holds before its
// own start. 1 for a weekday outside 1..7 or an empty day.
uint8_t GetScheduleMode(const WeekSchedule& schedule, int weekday, double seconds);

// The weekday's list holds an entry of mode 3 (off).
bool DayHasDisconnect(const WeekSchedule& schedule, int weekday);

}  // namespace varnel
