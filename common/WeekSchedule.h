#pragma once

// A source's week schedule: for each weekday a list of steps, each saying
// from which second of the day on which recording mode holds. Kept in the
// registry as the hexadecimal text of its byte form.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

enum ScheduleMode : uint8_t {
  kScheduleSave = 0,  // frames are recorded
  kScheduleMD = 1,    // recorded; the filters decide about frames without motion
  kScheduleView = 2,  // delivered live, not recorded
  kScheduleOff = 3,   // the source is disconnected
};

struct ScheduleEntry {
  double start = 0.0;  // second of the day from which the entry holds
  uint8_t mode = kScheduleMD;
  friend bool operator==(const ScheduleEntry&, const ScheduleEntry&) = default;
};

struct WeekSchedule {
  // days[0] is Monday, days[6] Sunday; entries in the order stored.
  std::array<std::vector<ScheduleEntry>, 7> days;

  // Weekday Monday = 1 .. Sunday = 7.
  std::vector<ScheduleEntry>& day(int weekday) { return days.at(static_cast<std::size_t>(weekday - 1)); }
  const std::vector<ScheduleEntry>& day(int weekday) const { return days.at(static_cast<std::size_t>(weekday - 1)); }

  friend bool operator==(const WeekSchedule&, const WeekSchedule&) = default;
};

// The most entries a day may hold in the byte form.
inline constexpr int32_t kMaxScheduleEntriesPerDay = 1000;

// Every day becomes one entry: from midnight, mode MD.
void ResetWeekSchedule(WeekSchedule& schedule);

// For each day Monday..Sunday: the entry count (4 bytes), then per entry its
// start (8-byte double) and mode (1 byte). No checks.
std::string EncodeWeekSchedule(const WeekSchedule& schedule);

// The whole decoded week, or the default week when the bytes are empty or
// any day's count or entries do not fit. Bytes after Sunday are ignored.
void DecodeWeekSchedule(std::string_view bytes, WeekSchedule& schedule);

}  // namespace varnel
