/*
 * Edits a week held as one list of entries per day, each entry a start second and a mode. A period
 * has no stored end: it runs to the next entry's start, and the last one to 23:59:59. Set and
 * Remove touch only the end of the selected day's list, and Set takes only a later time, so it
 * keeps the starts ascending.
 */
#include "server/windows/ScheduleDayEditor.h"

#include "common/PackedDateTime.h"

namespace varnel {

void ScheduleDayEditor::load(std::string_view bytes) {
  DecodeWeekSchedule(bytes, m_week);
  m_day = 0;
}

// Null for a position outside 0 to 6, such as the -1 of a combo box with no selection; callers
// test for it.
std::vector<ScheduleEntry>* ScheduleDayEditor::selected() {
  return m_day >= 0 && m_day <= 6 ? &m_week.days[static_cast<size_t>(m_day)] : nullptr;
}

const std::vector<ScheduleEntry>* ScheduleDayEditor::selected() const {
  return m_day >= 0 && m_day <= 6 ? &m_week.days[static_cast<size_t>(m_day)] : nullptr;
}

std::string ScheduleDayEditor::modeLabel(uint8_t mode) {
  switch (mode) {
    case kScheduleSave:
      return " SAVE";
    case kScheduleMD:
      return "   MD";
    case kScheduleOff:
      return "  OFF";
    default:
      return "  VIEW";
  }
}

ScheduleDayEditor::DayView ScheduleDayEditor::view() const {
  DayView v;
  const auto* day = selected();
  // A day always holds an entry once loaded; a day emptied some other way
  // shows nothing rather than reading past it.
  if (day == nullptr || day->empty()) return v;
  std::string prev = "00:00:00";
  // Each entry closes the period before it, so the line takes its mode from k - 1. Entries 0 VIEW
  // and 28800 SAVE give "00:00:00 - 08:00:00  VIEW" here and "08:00:00 - 23:59:59 SAVE" below.
  for (size_t k = 1; k < day->size(); ++k) {
    const std::string cur = SecondsToTimeText((*day)[k].start, false);
    v.lines.push_back(prev + " - " + cur + modeLabel((*day)[k - 1].mode));
    prev = cur;
  }
  const ScheduleEntry& last = day->back();
  v.lines.push_back(prev + " - 23:59:59" + modeLabel(last.mode));
  v.label = SecondsToTimeText(last.start, false) + "  -";
  // A mode above kScheduleOff has no option button and becomes -1, while its line carries the VIEW
  // label.
  v.mode = last.mode <= kScheduleOff ? last.mode : -1;
  v.canRemove = day->size() >= 2;
  v.canSet = last.start < kLastSecond;
  return v;
}

bool ScheduleDayEditor::Set(int32_t t, int mode) {
  auto* day = selected();
  if (day == nullptr || day->empty()) return false;
  ScheduleEntry& last = day->back();
  if (!(t > last.start)) return false;
  // A longer day would no longer decode: the stored week would be reset.
  if (t < kLastSecond && full()) return false;
  last.mode = static_cast<uint8_t>(mode >= 0 && mode <= kScheduleOff ? mode : kScheduleSave);
  // From 23:59:59 on no time is left for another period, so only the mode changes. With a single
  // entry at 0, Set(28800, kScheduleMD) makes it MD and appends 28800 as SAVE.
  if (t < kLastSecond) day->push_back(ScheduleEntry{static_cast<double>(t), kScheduleSave});
  return true;
}

bool ScheduleDayEditor::full() const {
  const auto* day = selected();
  return day != nullptr && static_cast<int32_t>(day->size()) >= kMaxScheduleEntriesPerDay;
}

bool ScheduleDayEditor::Remove() {
  auto* day = selected();
  if (day == nullptr || day->size() <= 1) return false;
  day->pop_back();
  return true;
}

void ScheduleDayEditor::CopyToWholeWeek() {
  const auto* day = selected();
  if (day == nullptr) return;
  const std::vector<ScheduleEntry> copy = *day;
  for (auto& d : m_week.days) d = copy;
}

}  // namespace varnel
