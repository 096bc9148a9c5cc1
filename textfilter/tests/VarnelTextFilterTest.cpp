// The published text filter class: names, filters 1 to 5 as in the frame
// filters, and its own line-keeping transaction-log filter.
#include <gtest/gtest.h>

#include <string>

#include "filters/VarnelTextFilter.h"
#include "textfilter/TransactionLogLines.h"
#include "textfilter/VarnelTextFilter.h"

namespace varnel {
namespace {

TEST(VarnelTextFilter, NamesAndCount) {
  const VarnelTextFilter filter;
  EXPECT_EQ(filter.FilterCount(), 6);
  const char* names[] = {"None",           "Pomelvo Kassa TP",      "Velta Kassa TP",
                         "Velta Kassa KE", "Brodna Kassa TP (LAT)", "LUMVEX"};
  for (int16_t id = 1; id <= 6; ++id) EXPECT_EQ(filter.GetFilterName(id), names[id - 1]);
  for (int16_t id : {0, 7, -1, 32767}) EXPECT_EQ(filter.GetFilterName(id), "") << id;
}

// The temporary has had no earlier call that could have prepared anything, so the first one must
// already turn 8E into C4.
TEST(VarnelTextFilter, FirstCallOfAFreshInstanceTranslates) {
  EXPECT_EQ(VarnelTextFilter().FilterText(2, "\x8E"), "\xC4");
}

TEST(VarnelTextFilter, FiltersOneToFiveMatchTheFrameFilters) {
  const VarnelTextFilter published;
  // Same class name in another namespace; this one is the frame filters' version and serves as the
  // reference.
  const vff::VarnelTextFilter internal;
  const std::string samples[] = {
      std::string("\x1B@A\x1B!\x08\x8E\x99\nB\x1DV\x01\rC", 15),
      "L!!x!L!(H00FFFF=aLbaLb\x84\x94",
      "a\x1BR1b\x1B[1;01H" + std::string(20, ' ') + "c\x81",
      "\xFD\xDD\xD0\xF0\xFC\xD2\r\n\t",
      "",
  };
  // The range runs past both ends to cover unknown numbers as well. 6 is left out because the
  // published class has its own filter there.
  for (int16_t id = -1; id <= 8; ++id) {
    if (id == 6) continue;
    for (const auto& text : samples) EXPECT_EQ(published.FilterText(id, text), internal.FilterText(id, text)) << id;
  }
}

TEST(TransactionLogLines, TokensAndPositions) {
  using textfilter::instrOrEnd;
  using textfilter::popToken;
  EXPECT_EQ(instrOrEnd(1, "abcabc", "c"), 3u);
  EXPECT_EQ(instrOrEnd(4, "abcabc", "c"), 6u);
  EXPECT_EQ(instrOrEnd(1, "abc", "x"), 4u);
  // A start beyond the end counts as a miss, so it also gives length + 1.
  EXPECT_EQ(instrOrEnd(9, "abc", "a"), 4u);
  std::string text = "one two";
  EXPECT_EQ(popToken(text, " "), "one");
  EXPECT_EQ(text, "two");
  EXPECT_EQ(popToken(text, " "), "two");
  EXPECT_EQ(text, "");
  // Popping from an empty text is allowed and yields an empty token; the log filter relies on this
  // for lines with fewer than three fields.
  EXPECT_EQ(popToken(text, " "), "");
}

TEST(TransactionLogLines, KeepsLinesAndComparesKeysWithCase) {
  const VarnelTextFilter filter;
  EXPECT_EQ(filter.FilterText(6, ""), "");
  // The emptied start time line still keeps its CR LF, so the result begins with a line break.
  EXPECT_EQ(filter.FilterText(6, "d t p Start time 10\r\nd t p Transaction End"), "\r\nTransaction End\x1Bi");
  EXPECT_EQ(filter.FilterText(6, "d t p start time 10"), "start time 10");
  // "few spaces" has only two tokens, so the three pops use it up and leave an empty line. The CR
  // LF that ends the log is not carried over.
  EXPECT_EQ(filter.FilterText(6, "d t p End time x\r\nfew spaces\r\nd t p Total 5\r\n"), "\r\n\r\nTotal 5");
  // Without CR LF the whole text is one line; a lone LF is not a line end.
  EXPECT_EQ(filter.FilterText(6, "d t p a\nb"), "a\nb");
}

TEST(TransactionLogLines, LogsBeyondSixteenBitLineCounts) {
  std::string log;
  for (int i = 0; i < 40000; ++i) log += "d t p x\r\n";
  // Each line shrinks to "x" plus CR LF, 3 bytes, and the last has no break: 40000 * 3 - 2 =
  // 119998. The count of 40000 exceeds the 32767 of a signed 16-bit counter.
  EXPECT_EQ(VarnelTextFilter().FilterText(6, log).size(), 40000u * 3 - 2);
}

TEST(TransactionLogLines, RealisticLog) {
  const std::string log =
      "2024-03-05 10:15:01 POS1 Transaction Start\r\n"
      "2024-03-05 10:15:01 POS1 Start time 10:15:01\r\n"
      "2024-03-05 10:15:02 POS1 Milk 1L 2 1.09 2.18\r\n"
      "2024-03-05 10:15:05 POS1 Total: 2.18\r\n"
      "2024-03-05 10:15:08 POS1 End time 10:15:08\r\n"
      "2024-03-05 10:15:08 POS1 Transaction End\r\n";
  // "Transaction Start" stays, since it contains neither time key; only the two time lines become
  // empty.
  EXPECT_EQ(VarnelTextFilter().FilterText(6, log),
            "Transaction Start\r\n\r\nMilk 1L 2 1.09 2.18\r\nTotal: 2.18\r\n\r\nTransaction End\x1Bi");
}

}  // namespace
}  // namespace varnel
