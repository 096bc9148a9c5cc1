// The filter library's copy of the event and event-list byte forms.
#include <gtest/gtest.h>

#include <string>

#include "filters/VarnelEventList.h"

namespace varnel::vff {
namespace {

// Pins down the byte form of events and event lists in both directions. An event is 16 bytes for
// date and time followed by its text, and a list puts a four-byte length before each event.
// Parsing must reject short or impossible lengths.
TEST(VarnelEventCopy, ByteForms) {
  VarnelEvent event;
  event.SetData(0, 0, "abc");
  EXPECT_EQ(event.toString(), std::string(16, '\0') + "abc");
  VarnelEventList list;
  list.AddEventObject(event);
  // 0x13 is 19, the 16 fixed bytes plus 3 of text, stored low byte first.
  EXPECT_EQ(list.toString(), std::string("\x13\0\0\0", 4) + std::string(16, '\0') + "abc");

  VarnelEvent parsed;
  EXPECT_FALSE(parsed.fromString(std::string(15, '\0')));
  EXPECT_TRUE(parsed.fromString(std::string(16, '\0')));
  EXPECT_EQ(parsed.getText(), "");
  event.SetData(45000.0, 3723.5, "x");
  ASSERT_TRUE(parsed.fromString(event.toString()));
  EXPECT_EQ(parsed.getDate(), 45000.0);
  EXPECT_EQ(parsed.getTime(), 3723.5);
}

TEST(VarnelEventListCopy, Parsing) {
  VarnelEventList list;
  EXPECT_TRUE(list.fromString("abc"));  // up to 3 trailing bytes are ignored
  EXPECT_EQ(list.GetEventCount(), 0);
  EXPECT_FALSE(list.fromString(std::string(4, '\0')));  // an entry of 0 bytes

  VarnelEventList good;
  VarnelEvent event;
  event.SetData(1, 2, "one");
  good.AddEventObject(event);
  const std::string one = good.toString();
  EXPECT_TRUE(list.fromString(one + "xy"));
  EXPECT_EQ(list.GetEventCount(), 1);
  EXPECT_FALSE(list.fromString(one + std::string("\xFF\xFF\xFF\xFF", 4)));  // negative length
  // The valid first entry is dropped too: a failed parse leaves the list empty, not half filled.
  EXPECT_EQ(list.GetEventCount(), 0);
  EXPECT_FALSE(list.fromString(one + std::string("\x40\0\0\0", 4) + "short"));  // runs past the end
  EXPECT_EQ(list.GetEventCount(), 0);
  EXPECT_EQ(list.GetEvent(0), nullptr);
  EXPECT_EQ(list.GetEvent(1), nullptr);
}

}  // namespace
}  // namespace varnel::vff
