/*
 * Checks that a VarnelFrame owns its bytes, type, stamp and flags, and when setting data reuses,
 * takes over or newly makes storage. Which of these happens depends on the argument: a std::string
 * temporary brings its own storage, while a view is copied into the frame's storage if it fits and
 * into new storage of exactly its size if not. Data pointers and buffer sizes tell the cases
 * apart.
 */
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace varnel {
namespace {

TEST(VarnelFrame, NewFrameIsEmptyWithoutFlags) {
  VarnelFrame frame;
  EXPECT_EQ(frame.getDataLength(), 0);
  EXPECT_TRUE(frame.getDataPtr().isEmpty());
  EXPECT_EQ(frame.getSaveFlags(), 0u);
  EXPECT_FALSE(frame.hasMotionFlag(VarnelFrame::kMotionChecked));
  EXPECT_FALSE(frame.hasMotionFlag(VarnelFrame::kMotionFound));
  EXPECT_FALSE(frame.getFixedTime());
  EXPECT_EQ(frame.getMotionLevel(), 0);
}

TEST(VarnelFrame, SetDataReplacesTypeAndBytes) {
  VarnelFrame frame;
  frame.setData(FrameDataType::kText, "first text");
  // The length is given because of the zero byte inside. Being a std::string temporary, this takes
  // the overload that moves, while the literal before goes through const char*.
  frame.setData(FrameDataType::kEventText, std::string("ab\0c", 4));
  EXPECT_EQ(frame.getDataType(), FrameDataType::kEventText);
  EXPECT_EQ(frame.getDataLength(), 4);
  EXPECT_EQ(frame.getDataBuffer().ShowDataStr(-1, 0), std::string("ab\0c", 4));
  // The view is valid only until the data change, so it is checked before the next setData.
  const MemoryChunkPtr view = frame.getDataPtr();
  EXPECT_EQ(view.getLength(), 4);
  EXPECT_TRUE(view.equalsString(std::string("ab\0c", 4)));
  frame.setData(FrameDataType::kPlaceholder, "");
  EXPECT_EQ(frame.getDataLength(), 0);
}

TEST(VarnelFrame, SetDataFromATemporaryTakesItsStorage) {
  VarnelFrame frame;
  std::string jpeg(100000, '\xff');
  const char* bytes = jpeg.data();
  frame.setData(FrameDataType::kJpegImage, std::move(jpeg));
  EXPECT_EQ(frame.getDataPtr().getPointer(), bytes);  // no copy on the recording path
  EXPECT_EQ(frame.getDataLength(), 100000);
}

TEST(VarnelFrame, SetDataFromItsOwnBytes) {
  VarnelFrame frame;
  frame.setData(FrameDataType::kText, "0123456789");
  // The argument points into the storage about to be overwritten. Four bytes fit where ten were,
  // so the storage is reused, and this works only because the buffer copies its own bytes aside
  // first.
  frame.setData(FrameDataType::kText, frame.dataView().substr(3, 4));
  EXPECT_EQ(frame.dataView(), "3456");
}

TEST(VarnelFrame, CopiedDataTakeNoMoreStorageThanNeeded) {
  // A copied frame (merge, text filters) holds its bytes once: no storage
  // twice the size, and a frame that has room reuses it.
  VarnelFrame source;
  source.setData(FrameDataType::kJpegImage, std::string(300000, '\x5a'));
  VarnelFrame copy;
  copy.copyFrom(source);
  EXPECT_EQ(copy.dataView(), source.dataView());
  // A new frame has room for nothing, so the copy gets storage of exactly 300000 bytes instead of
  // growing by an append.
  EXPECT_EQ(copy.getDataBuffer().getBufferSize(), 300000);

  const void* storage = copy.getDataPtr().getPointer();
  // An explicit view: a std::string temporary would replace the storage with its own, and the
  // pointer check below would fail.
  copy.setData(FrameDataType::kText, std::string_view("shorter text"));
  EXPECT_EQ(copy.getDataPtr().getPointer(), storage);
  EXPECT_EQ(copy.dataView(), "shorter text");
  EXPECT_EQ(copy.getDataType(), FrameDataType::kText);
}

TEST(VarnelFrame, DataBufferChangesAreTheFramesData) {
  VarnelFrame frame;
  frame.setData(FrameDataType::kText, "abc");
  frame.getDataBuffer().clear();
  frame.getDataBuffer().AppendStr("new text");
  EXPECT_EQ(frame.getDataLength(), 8);
  // 2 MiB on top of the 8 bytes already there, still far below the frame's 256 MiB.
  EXPECT_EQ(frame.dataView(), "new text");
  // Frame data are not capped at the plain buffer's 1 MiB default.
  EXPECT_NE(frame.getDataBuffer().AppendStr(std::string(2 * 1048576, 'x')), LinearDataBuffer::kNotAppended);
}

TEST(VarnelFrame, DateTimeIsTheFramesOwnStamp) {
  VarnelFrame frame;
  frame.getDateTime().setDateTime(46373, 3600.5);
  EXPECT_EQ(frame.getDate(), 46373);
  EXPECT_EQ(frame.getTime(), 3600.5);
  frame.setTime(7200);
  frame.setDate(46374);
  EXPECT_EQ(frame.getDateTime(), PreciseDateTime(46374, 7200));
}

TEST(VarnelFrame, FlagsOnlyAccumulate) {
  VarnelFrame frame;
  frame.addSaveFlags(VarnelFrame::kSaveQueued);
  frame.addSaveFlags(VarnelFrame::kSaveComplete);
  frame.addSaveFlags(0);
  EXPECT_EQ(frame.getSaveFlags(), VarnelFrame::kSaveQueued | VarnelFrame::kSaveComplete);
  EXPECT_TRUE(frame.hasSaveFlag(VarnelFrame::kSaveComplete));
  EXPECT_FALSE(frame.hasSaveFlag(VarnelFrame::kSaveOpen));
  frame.addMotionFlags(VarnelFrame::kMotionChecked);
  EXPECT_TRUE(frame.hasMotionFlag(VarnelFrame::kMotionChecked));
  EXPECT_FALSE(frame.hasMotionFlag(VarnelFrame::kMotionFound));
  // The highest bit has no name in VarnelFrame but is kept all the same: flags are plain bits, not
  // checked against the known ones.
  frame.addMotionFlags(0x80000000u);
  EXPECT_TRUE(frame.hasMotionFlag(0x80000000u));
}

TEST(VarnelFrame, CopyFromMakesAnIndependentEqualFrame) {
  VarnelFrame source;
  source.setData(FrameDataType::kJpegImage, std::string(5000, 'j'));
  source.setFrameNumber(42);
  source.setDate(46373);
  source.setTime(100.25);
  source.setFixedTime(true);
  source.setMotionLevel(77);
  source.addMotionFlags(VarnelFrame::kMotionChecked | VarnelFrame::kMotionFound);
  source.addSaveFlags(VarnelFrame::kSaveQueued);

  VarnelFrame copy;
  copy.setData(FrameDataType::kText, "old");
  // copyFrom assigns the flags, so kSaveOpen (4) is gone afterwards and only the source's
  // kSaveQueued (2) remains.
  copy.addSaveFlags(VarnelFrame::kSaveOpen);  // replaced, not merged
  copy.copyFrom(source);
  EXPECT_EQ(copy.getDataType(), FrameDataType::kJpegImage);
  EXPECT_EQ(copy.dataView(), source.dataView());
  EXPECT_EQ(copy.getFrameNumber(), 42);
  EXPECT_EQ(copy.getDateTime(), PreciseDateTime(46373, 100.25));
  EXPECT_TRUE(copy.getFixedTime());
  EXPECT_EQ(copy.getMotionLevel(), 77);
  EXPECT_EQ(copy.getMotionFlags(), source.getMotionFlags());
  EXPECT_EQ(copy.getSaveFlags(), VarnelFrame::kSaveQueued);

  // The source grows to 5004 bytes and gets another time; the copy must keep 5000 and 100.25.
  source.getDataBuffer().AppendStr("more");
  source.setTime(1);
  EXPECT_EQ(copy.getDataLength(), 5000);
  EXPECT_EQ(copy.getTime(), 100.25);
  EXPECT_NE(copy.getDataPtr().getPointer(), source.getDataPtr().getPointer());

  // Copying a frame to itself returns at once and leaves the data as they were.
  copy.copyFrom(copy);
  EXPECT_EQ(copy.getDataLength(), 5000);
}

TEST(VarnelFrame, OversizedDataAreRefused) {
  VarnelFrame frame;
  frame.setData(FrameDataType::kText, "kept");
  // One byte past the limit, 268435457 in all, so this test really allocates over 256 MiB.
  std::string huge(static_cast<size_t>(VarnelFrame::kMaxDataLength) + 1, 'x');
  EXPECT_THROW(frame.setData(FrameDataType::kJpegImage, std::move(huge)), std::length_error);
  // The type is set only after the buffer has accepted the data, so a refused call leaves both
  // type and bytes of the old content.
  EXPECT_EQ(frame.dataView(), "kept");
  EXPECT_EQ(frame.getDataType(), FrameDataType::kText);
}

}  // namespace
}  // namespace varnel
