/*
 * Checks the byte form of a week: for each day from 1 to 7 a four-byte count, then nine bytes per
 * entry, eight for the start and one for the mode. The tests encode a week, alter the bytes where
 * needed, decode them into another week and compare the two as a whole. Decoding replaces the
 * target completely, with either the stored week or the default one.
 */
#include "common/WeekSchedule.h"

#include "common/ByteStrings.h"
#include "common/StringHelpers.h"
#include "common/tests/TestBytes.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

WeekSchedule defaultWeek() {
  WeekSchedule w;
  ResetWeekSchedule(w);
  return w;
}

// A week that differs from the default on every day.
WeekSchedule sampleWeek() {
  WeekSchedule w;
  // Day d gets d entries, so every day has a different length. Day 2 holds 0.5 with mode 2 and
  // 3600.5 with mode 3; quarter steps are exact in a double, so comparing with == is sound.
  for (int d = 1; d <= 7; ++d) {
    for (int i = 0; i < d; ++i) {
      w.day(d).push_back({3600.0 * i + 0.25 * d, static_cast<uint8_t>((i + d) % 4)});
    }
  }
  return w;
}

// The count is passed apart from the entries, so a test can write one that disagrees with what
// follows.
std::string encodeDay(const std::vector<ScheduleEntry>& entries, int32_t count) {
  std::string out = LongToChars(count);
  for (const auto& e : entries) out += DoubleToChars(e.start) + static_cast<char>(e.mode);
  return out;
}

TEST(WeekScheduleTest, DefaultWeekHasItsKnownHexForm) {
  const WeekSchedule w = defaultWeek();
  for (int d = 1; d <= 7; ++d) {
    ASSERT_EQ(w.day(d).size(), 1u);
    EXPECT_EQ(w.day(d)[0], (ScheduleEntry{0.0, 1}));
  }
  const std::string bytes = EncodeWeekSchedule(w);
  // Each day takes 4 + 9 bytes, and 7 * 13 = 91.
  EXPECT_EQ(bytes.size(), 91u);
  std::string expectedHex;
  // The count 1 is stored low byte first, followed by eight zero bytes for the start 0.0 and the
  // mode byte 01.
  for (int d = 0; d < 7; ++d) expectedHex += "01000000000000000000000001";
  EXPECT_EQ(StrToHex(bytes), expectedHex);
  EXPECT_EQ(expectedHex.size(), 182u);
  // Starting from a filled week shows that old entries do not survive decoding.
  WeekSchedule back = sampleWeek();
  DecodeWeekSchedule(bytes, back);
  EXPECT_EQ(back, w);
}

TEST(WeekScheduleTest, RoundTripKeepsEntriesAsStored) {
  WeekSchedule w = sampleWeek();
  // Decreasing, duplicate, negative and fractional starts, modes above 3.
  w.day(3) = {{500.0, 0}, {100.0, 7}, {100.0, 255}, {-20.5, 2}, {1e9, 3}};
  WeekSchedule back;
  DecodeWeekSchedule(EncodeWeekSchedule(w), back);
  EXPECT_EQ(back, w);
  // Through the registry text form as well.
  WeekSchedule viaHex;
  DecodeWeekSchedule(HexToStr(StrToHex(EncodeWeekSchedule(w))), viaHex);
  EXPECT_EQ(viaHex, w);
}

TEST(WeekScheduleTest, DayWithThousandEntriesDecodes) {
  WeekSchedule w = defaultWeek();
  w.day(5).assign(1000, ScheduleEntry{12.5, 2});
  WeekSchedule back;
  DecodeWeekSchedule(EncodeWeekSchedule(w), back);
  EXPECT_EQ(back, w);
}

TEST(WeekScheduleTest, TrailingBytesAreIgnored) {
  const WeekSchedule w = sampleWeek();
  WeekSchedule back;
  DecodeWeekSchedule(EncodeWeekSchedule(w) + "garbage\x01\x02", back);
  EXPECT_EQ(back, w);
}

// Every malformed form gives the whole default week, never a partial one.
TEST(WeekScheduleTest, MalformedFormsDecodeToTheDefaultWeek) {
  const WeekSchedule sample = sampleWeek();
  const std::string good = EncodeWeekSchedule(sample);
  std::string wednesday1001;
  // Only Monday's four count bytes are replaced; its entry and the other days stay in place.
  std::string firstCountZero = encodeDay({}, 0) + good.substr(4);
  std::string negativeCount = encodeDay({}, -1) + good.substr(4);
  {
    for (int d = 1; d <= 7; ++d) {
      if (d == 3) {
        // All 1001 entries are really present, so the count limit is the only reason to reject
        // this form.
        wednesday1001 += encodeDay(std::vector<ScheduleEntry>(1001, ScheduleEntry{}), 1001);
      } else {
        wednesday1001 += encodeDay(sample.day(d), static_cast<int32_t>(sample.day(d).size()));
      }
    }
  }
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"odd hex text", HexToStr(StrToHex(good) + "0")},
      {"first count 0", firstCountZero},
      {"negative count", negativeCount},
      {"Wednesday count 1001", wednesday1001},
      {"Sunday one byte short", good.substr(0, good.size() - 1)},
      {"only Monday", good.substr(0, 4 + 9)},
      {"count cut short", good.substr(0, 2)},
      {"huge count", LongToChars(INT32_MAX) + good.substr(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WeekSchedule w = sample;
    DecodeWeekSchedule(c.bytes, w);
    EXPECT_EQ(w, defaultWeek());
  }
  // Every proper prefix of a good form is malformed.
  for (std::size_t n = 0; n < good.size(); ++n) {
    WeekSchedule w = sample;
    const test::ExactBytes prefix(std::string_view(good).substr(0, n));
    DecodeWeekSchedule(prefix.view(), w);
    ASSERT_EQ(w, defaultWeek()) << n;
  }
}

TEST(WeekScheduleTest, EmptyDayIsWrittenButReadsAsDefault) {
  WeekSchedule w = sampleWeek();
  w.day(7).clear();
  const std::string bytes = EncodeWeekSchedule(w);
  // Day 7 comes last, so without entries its count forms the final four bytes.
  EXPECT_EQ(CharsToLong(bytes.substr(bytes.size() - 4)), 0);
  WeekSchedule back;
  DecodeWeekSchedule(bytes, back);
  // A single empty day costs the whole week: the other six days are not kept either.
  EXPECT_EQ(back, defaultWeek());
}

}  // namespace
}  // namespace varnel
