/*
 * Checks three groups of helpers with hand-made inputs: splitting a packed event list into
 * entries, converting, rounding and comparing packed dates and times, and measuring how much of a
 * gray picture changed. The cases share no state, and most of them pin results at the edges of the
 * valid input.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "rewindle/EventListParser.h"
#include "rewindle/GrayImageDiff.h"
#include "rewindle/PlaybackDates.h"

namespace varnel {
namespace {

// The length counts the two doubles and the text but not its own four bytes, so a true entry
// passes 16 plus the text size. It is a separate argument so that a test can make it disagree with
// the text.
std::string entryBytes(int32_t len, double day, double seconds, const std::string& text) {
  std::string out(20, '\0');
  std::memcpy(out.data(), &len, 4);
  std::memcpy(out.data() + 4, &day, 8);
  std::memcpy(out.data() + 12, &seconds, 8);
  return out + text;
}

TEST(EventListParserTest, SplitsEntriesAndRefusesBadLengths) {
  std::vector<EventListEntry> entries;
  const std::string two = entryBytes(16 + 3, 41321, 3600.5, "one") + entryBytes(16 + 3, 41322, 7.25, "two");
  EXPECT_TRUE(ParseEventList(two, entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].text, "two");
  EXPECT_EQ(entries[1].date, 41322);
  EXPECT_EQ(entries[1].seconds, 7.25);

  entries.clear();
  // 15 is one byte short of the two doubles every entry must hold.
  EXPECT_FALSE(ParseEventList(entryBytes(15, 1, 1, ""), entries));
  entries.clear();
  // The second entry claims 30 - 16 = 14 bytes of text, but only 5 follow.
  const std::string cut = entryBytes(19, 1, 2, "abc") + entryBytes(30, 1, 2, "short");
  EXPECT_FALSE(ParseEventList(cut, entries));
  EXPECT_EQ(entries.size(), 1u);  // the entry before stays
  entries.clear();
  // Fewer than four bytes cannot hold a length; such a rest ends the list without failing it.
  EXPECT_TRUE(ParseEventList("abc", entries));
  EXPECT_TRUE(entries.empty());
  const std::string negative = entryBytes(-5, 0, 0, "");
  EXPECT_FALSE(ParseEventList(negative, entries));
}

TEST(PlaybackDatesTest, ConversionsAndRounding) {
  EXPECT_DOUBLE_EQ(HMSmsToSeconds(235959999), 86399.999);
  EXPECT_EQ(HMSmsToSeconds(0), 0);
  EXPECT_EQ(YMDToDate(20130216), 41321);
  EXPECT_EQ(YMDToDate(20131301), YMDToDate(20140101));  // months carry
  EXPECT_EQ(RoundToStep(2.5, 1), 3);
  // Halves round away from zero.
  EXPECT_EQ(RoundToStep(-2.5, 1), -3);
  EXPECT_EQ(RoundToStep(0.4999, 1), 0);
  // This is the double just below 2.5; floor(x + 0.5) would give 2.
  EXPECT_EQ(RoundToStep(2.4999999999999996, 1), 3);
  // The result names the later moment, 1 or 2, and the date outweighs the time.
  EXPECT_EQ(CompareYMDAndHMS(20130217, 0, 20130216, 235959999), 1);
  EXPECT_EQ(CompareYMDAndHMS(20130216, 235959999, 20130217, 0), 2);
  EXPECT_EQ(CompareYMDAndHMS(20130216, 5, 20130216, 5), 0);
}

TEST(GrayImageDiffTest, WholeAndAreaPercentages) {
  // 4 x 2 image; the right half changes by 50, the left by 5.
  const std::vector<uint8_t> a = {10, 10, 10, 10, 10, 10, 10, 10};
  const std::vector<uint8_t> b = {15, 15, 60, 60, 15, 15, 60, 60};
  // Only the four pixels that differ by 50 exceed 10: 4 of 8.
  EXPECT_EQ(ImageDiffPercent(a, b, 10), 50);
  EXPECT_EQ(ImageDiffPercent(a, b, 4), 100);
  EXPECT_EQ(ImageDiffPercent(a, {1, 2}, 0), 100);                    // sizes differ
  EXPECT_EQ(ImageDiffPercent({1}, {1}, 0), 100);                     // one byte only
  EXPECT_EQ(ImageAreaDiffPercent(a, b, 4, 2, 10, 2, 1, 2, 1), 100);  // lower right quarter
  EXPECT_EQ(ImageAreaDiffPercent(a, b, 4, 2, 10, 0, 0, 2, 2), 0);
  // Columns 1 to 3 of both rows remain: 4 of 6 pixels changed.
  EXPECT_EQ(ImageAreaDiffPercent(a, b, 4, 2, 10, 1, 0, 99, 99), 200.0 / 3);  // cut to the picture
  EXPECT_EQ(ImageAreaDiffPercent(a, b, 4, 2, 10, 4, 0, 1, 1), 100);          // left outside
  EXPECT_EQ(ImageAreaDiffPercent(a, b, 4, 2, 10, 0, 0, 0, 1), 100);          // empty area
  EXPECT_EQ(ImageAreaDiffPercent(a, b, 3, 2, 10, 0, 0, 1, 1), 100);          // wrong size
}

}  // namespace
}  // namespace varnel
