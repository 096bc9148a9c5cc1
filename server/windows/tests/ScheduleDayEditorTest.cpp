/*
 * Drives the schedule editor as its window would, but without one: a stored week is loaded,
 * periods are set and removed on the selected day, and the listed lines and the encoded week are
 * compared. The editor keeps the week and the selected day between calls, and the last period of a
 * day is the open one. Each Set therefore depends on the calls before it, and the steps of a test
 * cannot be reordered.
 */
#include "server/windows/ScheduleDayEditor.h"

#include <gtest/gtest.h>

#include "common/StringHelpers.h"

namespace varnel {
namespace {

// One day as stored: a four-byte entry count, low byte first, then for each entry an eight-byte
// start in seconds and a mode byte. That is 8 + 16 + 2 = 26 hex digits, and seven such days make
// 182.
const std::string kResetDayHex =
    "01000000"
    "0000000000000000"
    "01";

std::string resetWeekHex() {
  std::string hex;
  for (int d = 0; d < 7; ++d) hex += kResetDayHex;
  return hex;
}

TEST(ScheduleDayEditorTest, ResetDayListsOneLine) {
  ScheduleDayEditor e;
  e.load("");
  const auto v = e.view();
  EXPECT_EQ(v.lines, std::vector<std::string>{"00:00:00 - 23:59:59   MD"});
  EXPECT_EQ(v.label, "0:00:00  -");
  EXPECT_EQ(v.mode, kScheduleMD);
  EXPECT_FALSE(v.canRemove);
  EXPECT_TRUE(v.canSet);
  // The reset week is the 182-digit default.
  EXPECT_EQ(StrToHex(e.encoded()), resetWeekHex());
  EXPECT_EQ(resetWeekHex().size(), 182u);
}

TEST(ScheduleDayEditorTest, SetRemoveAndTheLastSecond) {
  ScheduleDayEditor e;
  e.load(HexToStr(resetWeekHex()));
  // Set ends the open period at the given second with the given mode and opens a new one there
  // with SAVE: 5 * 3600 splits the day at 5:00:00.
  ASSERT_TRUE(e.Set(5 * 3600, kScheduleOff));
  auto v = e.view();
  EXPECT_EQ(v.lines, (std::vector<std::string>{"00:00:00 - 5:00:00  OFF", "5:00:00 - 23:59:59 SAVE"}));
  EXPECT_EQ(v.label, "5:00:00  -");
  EXPECT_EQ(v.mode, kScheduleSave);
  EXPECT_TRUE(v.canRemove);

  // Not after the open period's start: nothing changes.
  EXPECT_FALSE(e.Set(5 * 3600, kScheduleView));
  EXPECT_FALSE(e.Set(3600, kScheduleView));
  // v was taken before the two refused calls.
  EXPECT_EQ(e.view().lines, v.lines);

  // At 23:59:59 only the last period's mode changes; then Set is done for the day.
  ASSERT_TRUE(e.Set(ScheduleDayEditor::kLastSecond, kScheduleView));
  v = e.view();
  EXPECT_EQ(v.lines, (std::vector<std::string>{"00:00:00 - 5:00:00  OFF", "5:00:00 - 23:59:59  VIEW"}));
  EXPECT_TRUE(v.canSet);
  // One second before the end there is still room for a new period, so the open one ends at
  // 23:59:58, its VIEW replaced by SAVE, and a one-second period follows.
  ASSERT_TRUE(e.Set(ScheduleDayEditor::kLastSecond - 1, -1));  // no option: SAVE
  v = e.view();
  EXPECT_EQ(v.lines.back(), "23:59:58 - 23:59:59 SAVE");
  EXPECT_EQ(v.lines[1], "5:00:00 - 23:59:58 SAVE");
  ASSERT_TRUE(e.Set(ScheduleDayEditor::kLastSecond, kScheduleMD));
  // Three periods allow two removals. The first period cannot be removed; it keeps its OFF and
  // stretches over the whole day.
  ASSERT_TRUE(e.Remove());
  ASSERT_TRUE(e.Remove());
  EXPECT_FALSE(e.Remove());
  EXPECT_EQ(e.view().lines, std::vector<std::string>{"00:00:00 - 23:59:59  OFF"});
}

TEST(ScheduleDayEditorTest, EveryDayRoundTripsAndCopies) {
  ScheduleDayEditor e;
  e.load("");
  for (int d = 0; d < 7; ++d) {
    e.selectDay(d);
    ASSERT_TRUE(e.Set(3600 * (d + 1), d % 4));
    // The extra second gives a start that is not a full hour, and the modes run through 0..3 over
    // the days.
    ASSERT_TRUE(e.Set(3600 * (d + 2) + 1, (d + 1) % 4));
  }
  ScheduleDayEditor back;
  back.load(e.encoded());
  EXPECT_EQ(back.week(), e.week());
  // The selected day is not stored: e stood on its last day when it was encoded.
  EXPECT_EQ(back.dayPosition(), 0);
  for (int d = 0; d < 7; ++d) {
    back.selectDay(d);
    e.selectDay(d);
    EXPECT_EQ(back.view().lines, e.view().lines) << d;
    EXPECT_EQ(back.view().lines.size(), 3u);
  }
  e.selectDay(2);
  e.CopyToWholeWeek();
  // Position 2 is day(3): positions and the days array count from 0, day() from 1.
  for (int d = 0; d < 7; ++d) EXPECT_EQ(e.week().days[static_cast<size_t>(d)], e.week().day(3)) << d;
}

TEST(ScheduleDayEditorTest, StoredFormsListAsStored) {
  struct Case {
    const char* what;
    std::string hex;
    std::vector<std::string> monday;
  };
  // The first entry starts at 450 s but is listed from 00:00:00, and 5600 s is 1:33:20.
  std::string late =
      "02000000"
      "0000000000207C40"
      "00"
      "0000000000E0B540"
      "05";  // 450 s SAVE, 5600 s mode 5
  for (int d = 1; d < 7; ++d) late += kResetDayHex;
  // Ends right after a count of 1001, one over the limit of a day.
  std::string wednesday1001 = kResetDayHex + kResetDayHex + "E9030000";
  const std::vector<Case> cases = {
      {"odd length", resetWeekHex() + "0", {"00:00:00 - 23:59:59   MD"}},
      {"first count 0", "00000000" + resetWeekHex(), {"00:00:00 - 23:59:59   MD"}},
      {"Wednesday 1001", wednesday1001, {"00:00:00 - 23:59:59   MD"}},
      {"Sunday one byte short", resetWeekHex().substr(0, 180), {"00:00:00 - 23:59:59   MD"}},
      {"first entry late, mode above 3", late, {"00:00:00 - 1:33:20 SAVE", "1:33:20 - 23:59:59  VIEW"}},
  };
  for (const auto& c : cases) {
    ScheduleDayEditor e;
    e.load(HexToStr(c.hex));
    EXPECT_EQ(e.view().lines, c.monday) << c.what;
  }
  ScheduleDayEditor e;
  e.load(HexToStr(late));
  // Mode 5 is listed as VIEW, yet it selects no mode option.
  EXPECT_EQ(e.view().mode, -1);
  EXPECT_EQ(e.view().label, "1:33:20  -");
}

TEST(ScheduleDayEditorTest, ADayStopsAtItsLimit) {
  ScheduleDayEditor e;
  e.load("");
  // The reset day already holds one entry, so the starts 1 to 999 fill it to 1000.
  for (int32_t t = 1; t < kMaxScheduleEntriesPerDay; ++t) ASSERT_TRUE(e.Set(t, kScheduleSave));
  EXPECT_EQ(e.week().day(1).size(), 1000u);
  EXPECT_TRUE(e.full());
  // 5000 lies after the open period's start at 999, so it is the limit alone that refuses it.
  EXPECT_FALSE(e.Set(5000, kScheduleOff));
  EXPECT_EQ(e.week().day(1).size(), 1000u);
  // Ending the day at its last second adds nothing and is allowed.
  EXPECT_TRUE(e.Set(ScheduleDayEditor::kLastSecond, kScheduleOff));
  ScheduleDayEditor back;
  back.load(e.encoded());
  EXPECT_EQ(back.week(), e.week());
}

}  // namespace
}  // namespace varnel
