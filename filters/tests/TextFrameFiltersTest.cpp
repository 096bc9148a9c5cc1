// The text finder, the text filter filter and the frame merge filter on real
// frames, with messages read from a linked port.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/linkvane/IPCPort.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "components/varnelevents/VarnelEventList.h"
#include "filters/VFFFrameMerge.h"
#include "filters/VFFMotionDetector.h"
#include "filters/VFFTextFilter.h"
#include "filters/VFFTextFinder.h"
#include "filters/VarnelFrameFilterChain.h"
#include "filters/VarnelFrameFilterFactory.h"
#include "filters/VarnelFrameFilterResult.h"
#include "filters/VarnelFrameFilterSettings.h"
#include "filters/tests/FilterTestSupport.h"

namespace varnel {
namespace {

using FramePtr = std::shared_ptr<VarnelFrame>;
using filtertest::PortListener;
using filtertest::settingsOf;

// A frame with a known number and stamp.
FramePtr makeFrame(uint8_t type, std::string data) {
  // The time values in these tests, such as 3600.25, have an exact binary form, so the copies can
  // be compared with plain equality.
  auto frame = filtertest::frameOf(type, std::move(data));
  frame->setFrameNumber(42);
  frame->setDate(45000);
  frame->setTime(3600.25);
  return frame;
}

// Positions count from 1 and only the first hit is sent: in xxABCxabc that is 3, and the second
// abc at 7 sends nothing. The listener has to be linked before the frame is processed, and drain()
// has to run before its values are read, because messages are queued.
TEST(VFFTextFinder, SendsThePositionOfTheFirstHitIgnoringCase) {
  VFFTextFinder finder;
  PortListener listener(*finder.getIPCPort());
  ASSERT_TRUE(finder.loadSettings(settingsOf({{"FindText", "abc"}})));
  auto frame = makeFrame(FrameDataType::kText, "xxABCxabc");
  auto result = finder.processNewFrame(frame);
  EXPECT_EQ(result, finder.getResult());
  EXPECT_EQ(result->resultFrame(), frame);
  EXPECT_EQ(result->resultType(), 4);
  EXPECT_EQ(result->errorCode(), 0);
  EXPECT_EQ(listener.drain(), std::vector<int32_t>{3});
  EXPECT_FALSE(frame->hasSaveFlag(VarnelFrame::kSaveComplete));  // SaveEvent defaults to "0"

  // Windows-1257 letters fold too: capital and small A with diaeresis.
  ASSERT_TRUE(finder.loadSettings(settingsOf({{"FindText", "\xE4r"}})));
  finder.processNewFrame(makeFrame(FrameDataType::kEventText, "12 \xC4R"));
  EXPECT_EQ(listener.drain(), std::vector<int32_t>{4});
  // No hit means no message at all, not a message with position 0.
  finder.processNewFrame(makeFrame(FrameDataType::kText, "no hit"));
  EXPECT_TRUE(listener.drain().empty());
}

// With no FindText loaded the search text is empty and matches at position 1. The empty frame has
// no position 1, so two frames produce one message.
TEST(VFFTextFinder, EmptySearchTextHitsEveryNonEmptyText) {
  VFFTextFinder finder;
  PortListener listener(*finder.getIPCPort());
  finder.loadSettings(VarnelFrameFilterSettings());
  finder.processNewFrame(makeFrame(FrameDataType::kText, "x"));
  finder.processNewFrame(makeFrame(FrameDataType::kText, ""));
  EXPECT_EQ(listener.drain(), std::vector<int32_t>{1});
}

TEST(VFFTextFinder, OtherFrameTypesPassUntouched) {
  VFFTextFinder finder;
  PortListener listener(*finder.getIPCPort());
  // The frames below contain the search text and the save mark is switched on, so only their data
  // type keeps the finder from sending and marking.
  finder.loadSettings(settingsOf({{"FindText", "abc"}, {"SaveEvent", "1"}}));
  for (uint8_t type : {FrameDataType::kJpegImage, FrameDataType::kUnreadableEventList, FrameDataType::kEventList}) {
    auto frame = makeFrame(type, "abc");
    auto result = finder.processNewFrame(frame);
    EXPECT_EQ(result->resultFrame(), frame);
    EXPECT_EQ(frame->getSaveFlags(), 0u);
  }
  EXPECT_TRUE(listener.drain().empty());
}

// SaveEvent is compared as text, not as a number, so 00 and a 0 with a leading blank still switch
// the mark on.
TEST(VFFTextFinder, SaveMarkIsOffOnlyForExactlyZero) {
  struct Case {
    const char* saveEvent;
    bool marks;
  };
  const Case cases[] = {{"0", false}, {"1", true}, {"00", true}, {"no", true}, {" 0", true}};
  for (const auto& c : cases) {
    VFFTextFinder finder;
    finder.loadSettings(settingsOf({{"FindText", "x"}, {"SaveEvent", c.saveEvent}}));
    auto frame = makeFrame(FrameDataType::kEventText, "x");
    finder.processNewFrame(frame);
    EXPECT_EQ(frame->hasSaveFlag(VarnelFrame::kSaveComplete), c.marks) << c.saveEvent;
  }
  // Before any settings the mark is on.
  VFFTextFinder fresh;
  // The initial state differs from loaded defaults: settings without SaveEvent switch the mark
  // off, while a finder that never loaded any leaves it on.
  auto frame = makeFrame(FrameDataType::kText, "x");
  fresh.processNewFrame(frame);
  EXPECT_TRUE(frame->hasSaveFlag(VarnelFrame::kSaveComplete));
}

// Numbers from -1 to 9999 are stored as given, even where no filter has that number; unreadable
// text and values outside the range, such as -2 and 10000, fall back to 1. loadSettings returns
// true in either case, so callers learn of the fallback only through filterId().
TEST(VFFTextFilter, FilterIdRangeAndFallback) {
  struct Case {
    const char* text;
    int16_t id;
  };
  const Case cases[] = {{"abc", 1}, {"10000", 1}, {"-2", 1}, {"-1", -1}, {"0", 0}, {"5", 5}, {"9999", 9999}};
  for (const auto& c : cases) {
    VFFTextFilter filter;
    EXPECT_TRUE(filter.loadSettings(settingsOf({{"FilterId", c.text}})));
    EXPECT_EQ(filter.filterId(), c.id) << c.text;
  }
  VFFTextFilter filter;
  filter.loadSettings(VarnelFrameFilterSettings());
  EXPECT_EQ(filter.filterId(), 1);
  EXPECT_EQ(filter.FilterCount(), 6);
  EXPECT_EQ(filter.getFilterName(1), "None");
  EXPECT_EQ(filter.getFilterName(0), "");
  EXPECT_EQ(filter.getFilterName(7), "");
}

TEST(VFFTextFilter, TextFramesComeOutAsNewFilteredFrames) {
  for (uint8_t type : {FrameDataType::kText, FrameDataType::kEventText}) {
    VFFTextFilter filter;
    filter.loadSettings(settingsOf({{"FilterId", "2"}}));
    // Touches the three steps of filter 2: ESC @ goes, 0x8E becomes 0xC4 and the LF becomes CR LF.
    // The flags added next are there to show that the new frame takes them over along with number,
    // date and time.
    auto frame = makeFrame(type, "A\x1B@\x8E\n");
    frame->addMotionFlags(1);
    frame->addSaveFlags(VarnelFrame::kSaveComplete);
    auto result = filter.processNewFrame(frame);
    EXPECT_EQ(result->errorCode(), 0);
    EXPECT_EQ(result->resultType(), 2);
    const FramePtr& out = result->resultFrame();
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out, frame);
    EXPECT_EQ(out->dataView(), "A\xC4\r\n");
    EXPECT_EQ(out->getDataType(), type);
    EXPECT_EQ(out->getFrameNumber(), 42);
    EXPECT_EQ(out->getDate(), 45000);
    EXPECT_EQ(out->getTime(), 3600.25);
    EXPECT_TRUE(out->hasMotionFlag(1));
    EXPECT_TRUE(out->hasSaveFlag(VarnelFrame::kSaveComplete));
    EXPECT_EQ(frame->dataView(), "A\x1B@\x8E\n");  // the input is never changed
  }
  // Filter 1 still makes a new frame with the same bytes.
  VFFTextFilter none;
  auto frame = makeFrame(FrameDataType::kText, "same");
  auto result = none.processNewFrame(frame);
  EXPECT_NE(result->resultFrame(), frame);
  EXPECT_EQ(result->resultFrame()->dataView(), "same");
}

TEST(VFFTextFilter, EventListsAreFilteredEventByEvent) {
  VarnelEventList list;
  VarnelEvent event;
  // The same event object is filled twice. The list takes a copy at each add, otherwise both
  // entries would end up with the second text.
  event.SetData(45000, 36000.5, "\x8E\x1Bi");
  list.AddEventObject(event);
  event.SetData(45001, 12.0, "plain\r");
  list.AddEventObject(event);
  VFFTextFilter filter;
  filter.loadSettings(settingsOf({{"FilterId", "2"}}));
  auto frame = makeFrame(FrameDataType::kEventList, list.toString());
  // Filtering changes the length of a text, the first one shrinking from three bytes to one, so
  // the list is unpacked, filtered one event at a time and packed again. Dates and times must come
  // through unchanged.
  auto result = filter.processNewFrame(frame);
  ASSERT_NE(result->resultFrame(), frame);
  VarnelEventList out;
  ASSERT_TRUE(out.fromString(result->resultFrame()->dataView()));
  // Events are numbered from 1, so the last valid number equals the count.
  ASSERT_EQ(out.GetEventCount(), 2);
  EXPECT_EQ(out.GetEvent(1)->getText(), "\xC4");
  EXPECT_EQ(out.GetEvent(1)->getDate(), 45000);
  EXPECT_EQ(out.GetEvent(1)->getTime(), 36000.5);
  EXPECT_EQ(out.GetEvent(2)->getText(), "plain\r\n");
  EXPECT_EQ(out.GetEvent(2)->getDate(), 45001);
  EXPECT_EQ(result->resultFrame()->getDataType(), FrameDataType::kEventList);
}

TEST(VFFTextFilter, UnreadableListsAndOtherTypesPassAsTheSameFrame) {
  VFFTextFilter filter;
  filter.loadSettings(settingsOf({{"FilterId", "2"}}));
  // The length 4 is given because a plain literal would end at its first zero byte. The other two
  // frames hold bytes that filter 2 would change, so equal data shows it was not applied. A list
  // that cannot be read is passed on without an error code.
  const std::pair<uint8_t, std::string> frames[] = {
      {FrameDataType::kEventList, std::string("\x05\x00\x00\x00", 4) + "short"},
      {FrameDataType::kEventList, std::string("\xFF\xFF\xFF\xFF", 4)},
      {FrameDataType::kJpegImage, "\x8E\n"},
      {FrameDataType::kUnreadableEventList, "\x8E\n"},
  };
  for (const auto& [type, data] : frames) {
    auto frame = makeFrame(type, data);
    auto result = filter.processNewFrame(frame);
    EXPECT_EQ(result->resultFrame(), frame);
    EXPECT_EQ(result->errorCode(), 0);
    EXPECT_EQ(frame->dataView(), data);
  }
}

// Filter 2 turns every LF into CR LF, so a text can grow past what a frame
// may hold: the register text then goes on unchanged and the code reports it,
// instead of an emptied frame.
TEST(VFFTextFilter, TextThatCannotBeStoredKeepsTheRegisterText) {
  VFFTextFilter filter;
  filter.loadSettings(settingsOf({{"FilterId", "2"}}));
  // Lowers the limit so that the edge can be tested with small texts: 500 LF become exactly 1000
  // bytes and still fit, while 501 would become 1002.
  filter.setMaxTextLength(1000);
  auto fits = makeFrame(FrameDataType::kText, std::string(500, '\n'));
  auto result = filter.processNewFrame(fits);
  EXPECT_EQ(result->errorCode(), 0);
  EXPECT_EQ(result->resultFrame()->getDataLength(), 1000);

  auto frame = makeFrame(FrameDataType::kText, std::string(501, '\n'));
  result = filter.processNewFrame(frame);
  EXPECT_EQ(result->errorCode(), VFFTextFilter::kErrorTextTooLong);
  // The result carries the original frame itself, so a caller that ignores the error code still
  // gets the complete text, only unfiltered.
  EXPECT_EQ(result->resultFrame(), frame);
  EXPECT_EQ(frame->dataView(), std::string(501, '\n'));

  // A limit above the frame's own cannot lift it.
  filter.setMaxTextLength(std::size_t{1} << 40);
  // The same filter works normally again after the overflow: the refused text leaves nothing
  // behind that affects later frames.
  auto small = makeFrame(FrameDataType::kText, "a\n");
  EXPECT_EQ(filter.processNewFrame(small)->resultFrame()->dataView(), "a\r\n");
}

TEST(VFFTextFilter, ChainGoesOnWithTheNewFrame) {
  VarnelFrameFilterChain chain;
  auto filter = std::make_shared<VFFTextFilter>();
  filter->loadSettings(settingsOf({{"FilterId", "2"}}));
  auto finder = std::make_shared<VFFTextFinder>();
  // 0xC4 is not in the incoming text, which has 0x8E there, so the finder can only hit if it
  // receives the filtered frame. Adding the two filters in the other order would send nothing.
  finder->loadSettings(settingsOf({{"FindText", "\xC4"}, {"SaveEvent", "1"}}));
  PortListener listener(*finder->getIPCPort());
  chain.addFilter(filter);
  chain.addFilter(finder);
  auto frame = makeFrame(FrameDataType::kText, "\x1B@x\x8E");
  auto result = chain.processNewFrame(frame);
  // The chain returns the result of its last filter.
  ASSERT_EQ(result, finder->getResult());
  ASSERT_NE(result->resultFrame(), frame);
  EXPECT_EQ(result->resultFrame()->dataView(), "x\xC4");
  EXPECT_TRUE(result->resultFrame()->hasSaveFlag(VarnelFrame::kSaveComplete));
  EXPECT_FALSE(frame->hasSaveFlag(VarnelFrame::kSaveComplete));
  // Position 2 counts in the filtered text, x and then 0xC4. In the incoming text the letter was
  // the fourth byte, behind ESC @ and x.
  EXPECT_EQ(listener.drain(), std::vector<int32_t>{2});
}

// The merge filter hands back the same frame object with data and save flags as they were, and
// sends no message on its port, whatever the data type in this list.
TEST(VFFFrameMerge, EveryFrameGoesOnUnchanged) {
  VFFFrameMerge merge;
  PortListener listener(*merge.getIPCPort());
  EXPECT_TRUE(merge.loadSettings(VarnelFrameFilterSettings()));
  for (uint8_t type : {1, 2, 3, 6, 7, 8}) {
    auto frame = makeFrame(type, "data");
    auto result = merge.processNewFrame(frame);
    EXPECT_EQ(result, merge.getResult());
    EXPECT_EQ(result->resultFrame(), frame);
    EXPECT_EQ(result->resultType(), 3);
    EXPECT_EQ(result->errorCode(), 0);
    EXPECT_EQ(frame->dataView(), "data");
    EXPECT_EQ(frame->getSaveFlags(), 0u);
  }
  EXPECT_TRUE(listener.drain().empty());
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// The cast gives null when the object is of another class, so this checks the concrete class
// behind the common pointer. In the last check both filters are alive while they are compared, so
// equal addresses could not come from reused memory.
TEST(VarnelFrameFilterFactory, CreatesTheClassOfEachType) {
  EXPECT_NE(std::dynamic_pointer_cast<VFFMotionDetector>(createFrameFilter(1)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<VFFTextFilter>(createFrameFilter(2)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<VFFTextFinder>(createFrameFilter(4)), nullptr);
  // 3 is the result type that VFFFrameMerge reports, yet the factory returns null for it like for
  // unknown numbers. A caller has to check for null before using the filter.
  for (int32_t type : {0, 3, 5, -1, 1000}) EXPECT_EQ(createFrameFilter(type), nullptr) << type;
  // Each call makes a filter of its own.
  EXPECT_NE(createFrameFilter(2), createFrameFilter(2));
}

}  // namespace
}  // namespace varnel
