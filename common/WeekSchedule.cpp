/*
 * Turns a week of schedule entries into a flat byte string and back. Decoding fills a separate
 * week and hands it over only once Sunday has been read, so the caller gets either the whole week
 * or the reset one.
 */
#include "common/WeekSchedule.h"

#include "common/ByteStrings.h"

#include <algorithm>

namespace varnel {

void ResetWeekSchedule(WeekSchedule& schedule) {
  for (auto& day : schedule.days) day.assign(1, ScheduleEntry{0.0, kScheduleMD});
}

std::string EncodeWeekSchedule(const WeekSchedule& schedule) {
  std::string out;
  for (const auto& day : schedule.days) {
    out += LongToChars(static_cast<int32_t>(day.size()));
    for (const ScheduleEntry& entry : day) {
      out += DoubleToChars(entry.start);
      out += static_cast<char>(entry.mode);
    }
  }
  return out;
}

void DecodeWeekSchedule(std::string_view bytes, WeekSchedule& schedule) {
  WeekSchedule decoded;
  std::size_t at = 0;
  for (auto& day : decoded.days) {
    // at never passes bytes.size(), because the next statement clamps it, so this unsigned
    // subtraction cannot wrap. A count that is cut off reads as 0 and is rejected below.
    const int32_t count = bytes.size() - at >= 4 ? CharsToLong(bytes.substr(at, 4)) : 0;
    at = std::min(at + 4, bytes.size());
    if (count < 1 || count > kMaxScheduleEntriesPerDay || bytes.size() - at < static_cast<std::size_t>(count) * 9) {
      ResetWeekSchedule(schedule);
      return;
    }
    day.resize(static_cast<std::size_t>(count));
    for (ScheduleEntry& entry : day) {
      entry.start = CharsToDouble(bytes.substr(at, 8));
      entry.mode = static_cast<uint8_t>(bytes[at + 8]);
      at += 9;
    }
  }
  schedule = std::move(decoded);
}

}  // namespace varnel
