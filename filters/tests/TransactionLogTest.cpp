// The transaction-log filter (cash-register filter 6) and its layout helpers.
#include <gtest/gtest.h>

#include <string>

#include "filters/ReceiptLayout.h"
#include "filters/TransactionLog.h"
#include "filters/VarnelTextFilter.h"

namespace varnel::cashreg {
namespace {

std::string sp(std::size_t n) { return std::string(n, ' '); }

TEST(ReceiptLayout, CollapseAndSplit) {
  // Leading spaces go and inner runs shrink to one, but one space stays after the last word. Text
  // made of spaces alone has no word to follow, so it gives nothing.
  EXPECT_EQ(collapseSpaces("   a   b  c  "), "a b c ");
  EXPECT_EQ(collapseSpaces(""), "");
  EXPECT_EQ(collapseSpaces("    "), "");

  std::string head = "kept";
  std::string tail = "x";
  // Empty text leaves head as it was and clears only tail, so a caller that reuses head still sees
  // its old value.
  splitAtLastSpace("", head, tail);
  EXPECT_EQ(head, "kept");
  EXPECT_EQ(tail, "");
  splitAtLastSpace("single", head, tail);
  EXPECT_EQ(head, "single");
  EXPECT_EQ(tail, "");
  // The head is trimmed at both ends but keeps its inner double space; splitting does not
  // collapse.
  splitAtLastSpace("  a  b   12.50", head, tail);
  EXPECT_EQ(head, "a  b");
  EXPECT_EQ(tail, "12.50");
  splitAtLastSpace("abc ", head, tail);
  EXPECT_EQ(head, "abc");
  EXPECT_EQ(tail, "");
}

TEST(ReceiptLayout, Overlays) {
  std::string line = "......";
  overlayLeft(line, "ab");
  EXPECT_EQ(line, "ab....");
  overlayRight(line, "yz");
  EXPECT_EQ(line, "ab..yz");
  // Text longer than the line is cut to the line's size: the left overlay keeps the first
  // characters, the right one the last.
  overlayLeft(line, "0123456789");
  EXPECT_EQ(line, "012345");
  line = "......";
  overlayRight(line, "0123456789");
  EXPECT_EQ(line, "456789");
  EXPECT_EQ(receiptLine("left", "right"), "left" + sp(29) + "right");
  // The right text is laid over the left one: 30 L and 10 R do not fit in 38, so two L are lost
  // and the number stays whole.
  EXPECT_EQ(receiptLine(std::string(30, 'L'), "RRRRRRRRRR"), std::string(28, 'L') + "RRRRRRRRRR");
}

TEST(ReceiptLayout, ProductColumns) {
  std::string c1, c2, c3, c4;
  ASSERT_TRUE(parseProductColumns("Milk 1L 2 1.09 2.18", c1, c2, c3, c4));
  EXPECT_EQ(c1, "Milk 1L");
  EXPECT_EQ(c2, "2");
  EXPECT_EQ(c3, "1.09");
  EXPECT_EQ(c4, "2.18");
  // Signs are accepted, and a comma serves as decimal mark as well as a dot.
  EXPECT_TRUE(parseProductColumns("x -1 +2,5 3", c1, c2, c3, c4));
  // The last three words must all be numbers with a name before them. A trailing space makes the
  // last word empty, and a lone dot has no digit, so both fail.
  const char* failing[] = {
      "", "2 1.09 2.18", "Milk 2 x 2.18", "Milk 2 1.09 abc", "Milk 2 1.09 2.18.1", "Milk 2 1.09 ", "Milk . 1 2"};
  for (const char* text : failing) EXPECT_FALSE(parseProductColumns(text, c1, c2, c3, c4)) << text;
}

struct LineCase {
  const char* what;
  std::string log;
  std::string out;
};

TEST(TransactionLog, OneLineOfEachKind) {
  // The text after the third space decides the kind of line. Product rows use 21 columns for the
  // name, 8 for the quantity and 9 for the sum, 38 in all; the unit price is left out, so "1 2 3"
  // prints 1 and 3.
  const LineCase cases[] = {
      {"fewer than three spaces", "a b cdef", ""},
      {"leading space", " a b c Total: 5", ""},
      {"transaction start", "d t p Transaction Start", ""},
      {"start time", "d t p START TIME 10:00", ""},
      {"product code", "d t p Product code 123", "code" + sp(31) + "123"},
      {"product code in lower case keeps its words", "d t p product code 123", "product code" + sp(23) + "123"},
      {"total", "d t p Total: 12.50", sp(30) + "========\r\nTotal:" + sp(27) + "12.50"},
      {"tender cut at the comma", "d t p Tender Card, VISA 7.00", "Tender Card" + sp(23) + "7.00"},
      {"total discounts", "d t p Total discounts -0.50", "Total discounts" + sp(18) + "-0.50"},
      {"amount", "d t p Amount due 3.10", "Amount due" + sp(24) + "3.10"},
      {"shop id any case", "d t p sHoP iD 77", ""},
      {"operator", "d t p Operator 4 Transaction ID 99", "\r\nOperator 4 TransID 99"},
      {"end time", "d t p End Time 10:01", ""},
      {"transaction end", "2024-01-02 10:01:02 POS7 TRANSACTION END", "Time: 2024-01-02 10:01:02 POS7"},
      {"product columns", "d t p Bread 1 0.99 0.99", "Bread" + sp(16) + "       1     0.99"},
      {"long product text covered by the numbers", "d t p " + std::string(25, 'N') + " 1 2 3",
       std::string(21, 'N') + "       1        3"},
      {"anything else", "d t p   some    free   text ", "some free text "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filterTransactionLog(c.log), c.out) << c.what;
  }
}

TEST(TransactionLog, LineEnds) {
  EXPECT_EQ(filterTransactionLog(""), "");
  // No CR LF after the last line's piece...
  EXPECT_EQ(filterTransactionLog("a b c x\na b c y"), "x\r\ny");
  // ...but one when the last line gives nothing and an earlier line did.
  EXPECT_EQ(filterTransactionLog("a b c x\na b c Shop ID 1"), "x\r\n");
  // CR LF turns into two line breaks; the empty line between gives nothing.
  EXPECT_EQ(filterTransactionLog("a b c x\r\na b c y\r\n"), "x\r\ny\r\n");
}

TEST(TransactionLog, LogsBeyondSixteenBitLineCounts) {
  std::string log;
  // 40000 lines are more than the 32767 a signed 16-bit counter can hold.
  for (int i = 0; i < 40000; ++i) log += "d t p x\n";
  const std::string out = filterTransactionLog(log);
  // Each line gives "x" and CR LF, 3 bytes, and the last one lacks its CR LF: 119998 bytes.
  EXPECT_EQ(out.size(), 40000u * 3 - 2);
  EXPECT_EQ(out.substr(out.size() - 4), "x\r\nx");
}

TEST(TransactionLog, RealisticReceipt) {
  const std::string lines[] = {
      "2024-03-05 10:15:01 POS1 Transaction start",
      "2024-03-05 10:15:01 POS1 Start time 10:15:01",
      "2024-03-05 10:15:02 POS1 Product code 4740001",
      "2024-03-05 10:15:02 POS1 Milk 2.5% 1L 2 1.09 2.18",
      "2024-03-05 10:15:05 POS1 Total: 2.18",
      "2024-03-05 10:15:06 POS1 Tender Cash, EUR 5.00",
      "2024-03-05 10:15:06 POS1 Amount returned 2.82",
      "2024-03-05 10:15:07 POS1 Shop ID 17",
      "2024-03-05 10:15:07 POS1 Operator 5 Transaction ID 991",
      "2024-03-05 10:15:08 POS1 End time 10:15:08",
      "2024-03-05 10:15:08 POS1 Transaction end",
  };
  // Start, start time, shop ID and end time leave no trace. The blank row belongs to the operator
  // piece, which begins with its own CR LF.
  const std::string expected =
      "code                           4740001\r\n"
      "Milk 2.5% 1L                2     2.18\r\n"
      "                              ========\r\n"
      "Total:                            2.18\r\n"
      "Tender Cash                       5.00\r\n"
      "Amount returned                   2.82\r\n"
      "\r\n"
      "Operator 5 TransID 991\r\n"
      "Time: 2024-03-05 10:15:08 POS1";
  // With CR LF the last line is followed by an empty one, so its piece keeps
  // its line end.
  const std::pair<std::string, std::string> endings[] = {
      {"\n", expected}, {"\r", expected}, {"\r\n", expected + "\r\n"}};
  vff::VarnelTextFilter filter;
  for (const auto& [eol, out] : endings) {
    std::string log;
    for (const auto& line : lines) log += line + eol;
    EXPECT_EQ(filterTransactionLog(log), out) << "line end size " << eol.size();
    EXPECT_EQ(filter.FilterText(6, log), out);
  }
  // This loop checks the expected text itself: rows are 38 wide, apart from the blank, operator
  // and time rows.
  for (std::size_t pos = 0; pos < expected.size();) {
    const std::size_t end = expected.find("\r\n", pos);
    const std::string line = expected.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    EXPECT_TRUE(line.size() == 38 || line.empty() || line.rfind("Operator", 0) == 0 || line.rfind("Time", 0) == 0)
        << "[" << line << "]";
    // The last row has no CR LF. Without this break, npos + 2 would wrap round to 1 and the loop
    // would not end.
    if (end == std::string::npos) break;
    pos = end + 2;
  }
}

}  // namespace
}  // namespace varnel::cashreg
