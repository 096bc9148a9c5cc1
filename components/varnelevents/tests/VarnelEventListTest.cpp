/*
 * Pins down the byte form of single events and of event lists, and then the search by date and
 * time. Expected bytes come from le32 and le64 or are spelled out as literals, so writing is
 * checked apart from parsing before round trips join the two. An event is two 8-byte doubles, date
 * then time, followed by its text without a terminator; a list puts a 4-byte length before each
 * event.
 */
#include "components/varnelevents/VarnelEventList.h"

#include <gtest/gtest.h>

#include <cstring>

namespace varnel {
namespace {

std::string le32(int32_t v) {
  // memcpy takes the bytes in the host's order, so this matches the little-endian form only on a
  // little-endian host.
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
std::string le64(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}

TEST(VarnelEventTest, ByteForm) {
  VarnelEvent e;
  e.SetData(0, 0, "abc");
  EXPECT_EQ(e.toString(), std::string(16, '\0') + "abc");
  // Written out by hand: 1.0 and 2.0 as little-endian IEEE doubles.
  e.SetData(1, 2, "t");
  EXPECT_EQ(e.toString(), std::string("\0\0\0\0\0\0\xF0\x3F\0\0\0\0\0\0\0\x40t", 17));
  VarnelEvent f;
  EXPECT_TRUE(f.fromString(le64(45000) + le64(3600.5) + "text"));
  EXPECT_EQ(f.getDate(), 45000);
  EXPECT_EQ(f.getTime(), 3600.5);
  EXPECT_EQ(f.getText(), "text");
  EXPECT_TRUE(f.fromString(std::string(16, '\0')));
  EXPECT_EQ(f.getText(), "");
  f.setText("keep");
  // Fifteen bytes cannot hold the two doubles; the parse fails and the text set just before must
  // survive.
  EXPECT_FALSE(f.fromString(std::string(15, '\0')));
  EXPECT_EQ(f.getText(), "keep");
  // IsAfter is strict: an event at exactly the given moment is not after it, which is why the list
  // search counts such an event.
  EXPECT_FALSE(f.IsAfter(f.getDate(), f.getTime()));
  EXPECT_TRUE(f.IsAfter(f.getDate(), f.getTime() - 1));
  // The event's own date-time object.
  f.getDateTime().setTime(7);
  EXPECT_EQ(f.getTime(), 7);

  e.SetData(45000.0, 3723.5, "x");
  VarnelEvent parsed;
  ASSERT_TRUE(parsed.fromString(e.toString()));
  EXPECT_EQ(parsed.getDate(), 45000.0);
  EXPECT_EQ(parsed.getTime(), 3723.5);
  EXPECT_EQ(parsed.getText(), "x");
}

TEST(VarnelEventListTest, OneEventListForm) {
  VarnelEvent e;
  e.SetData(0, 0, "abc");
  VarnelEventList list;
  list.AddEventObject(e);
  e.setText("changed");  // the list keeps its own copy
  // 16 bytes of date and time plus 3 of text give the length 19, the \x13 of the literal below.
  EXPECT_EQ(list.toString(), le32(19) + std::string(16, '\0') + "abc");
  EXPECT_EQ(list.toString(), std::string("\x13\0\0\0", 4) + std::string(16, '\0') + "abc");
  EXPECT_EQ(list.GetEvent(1)->getText(), "abc");
  EXPECT_EQ(list.GetEvent(0), nullptr);
  EXPECT_EQ(list.GetEvent(2), nullptr);
}

TEST(VarnelEventListTest, ParsingRules) {
  const std::string good = le32(18) + le64(1) + le64(2) + "hi";
  VarnelEvent one;
  one.SetData(1, 2, "one");
  const std::string oneEntry = le32(19) + one.toString();
  struct Case {
    std::string bytes;
    bool ok;
    int32_t count;
  } cases[] = {
      {"", true, 0},
      {"abc", true, 0},     // up to 3 trailing bytes ignored
      {le32(0), false, 0},  // an entry too short for an event
      {std::string(4, '\0'), false, 0},
      {le32(15) + std::string(15, 'x'), false, 0},
      {good + good + "xyz", true, 2},
      {oneEntry + "xy", true, 1},
      {good + le32(-1), false, 0},  // a bad entry drops the good ones too
      {oneEntry + std::string("\xFF\xFF\xFF\xFF", 4), false, 0},
      {good + le32(100) + "short", false, 0},  // runs past the end
      {oneEntry + std::string("\x40\0\0\0", 4) + "short", false, 0},
      {good + le32(INT32_MAX), false, 0},
  };
  for (const auto& c : cases) {
    VarnelEventList list;
    // The list starts with one event, so a count of 0 shows that the old content went, both on
    // success and on failure.
    list.AddEventObject(VarnelEvent());
    EXPECT_EQ(list.fromString(c.bytes), c.ok);
    EXPECT_EQ(list.GetEventCount(), c.count);
    EXPECT_EQ(list.GetEvent(0), nullptr);
    EXPECT_EQ(list.GetEvent(c.count + 1), nullptr);
  }
  VarnelEventList list;
  ASSERT_TRUE(list.fromString(good + good));
  EXPECT_EQ(list.toString(), good + good);
  ASSERT_TRUE(list.fromString(oneEntry + "xy"));
  EXPECT_EQ(list.GetEvent(1)->getText(), "one");
  EXPECT_EQ(list.GetEvent(1)->getDate(), 1);
  EXPECT_EQ(list.GetEvent(1)->getTime(), 2);
}

TEST(VarnelEventListTest, IndexByDateTime) {
  VarnelEventList list;
  EXPECT_EQ(list.GetEventIndexByDateTime(1, 1), -1);
  for (double t : {36000.0, 36300.0, 36600.0}) {
    VarnelEvent e;
    e.SetData(45000, t, "x");
    list.AddEventObject(e);
  }
  // The event at 36300 itself counts, so the answer is 2. A moment before the first event gives 0,
  // which differs from the -1 of an empty list.
  EXPECT_EQ(list.GetEventIndexByDateTime(45000, 36300), 2);
  EXPECT_EQ(list.GetEventIndexByDateTime(45000, 32400), 0);
  EXPECT_EQ(list.GetEventIndexByDateTime(45000, 39600), 3);
  // The date decides before the time: 80000 is later than every time in the list, yet day 44999
  // precedes them all.
  EXPECT_EQ(list.GetEventIndexByDateTime(44999, 80000), 0);
}

TEST(VarnelEventListTest, SameMomentKeepsListOrder) {
  VarnelEventList list;
  for (const char* text : {"first", "second"}) {
    VarnelEvent e;
    e.SetData(45000, 36000, text);
    list.AddEventObject(e);
  }
  VarnelEventList parsed;
  ASSERT_TRUE(parsed.fromString(list.toString()));
  EXPECT_EQ(parsed.GetEvent(1)->getText(), "first");
  EXPECT_EQ(parsed.GetEvent(2)->getText(), "second");
  // Both events share the moment, so the count runs through the last of them; a moment slightly
  // earlier takes in neither.
  EXPECT_EQ(parsed.GetEventIndexByDateTime(45000, 36000), 2);
  EXPECT_EQ(parsed.GetEventIndexByDateTime(45000, 35999.999), 0);
}

}  // namespace
}  // namespace varnel
