// Shared image decoders: one per compression, one decode per frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "components/bvgraphics/tests/TestJpeg.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "filters/MDImageDecoder.h"
#include "filters/MDImageDecoderMgr.h"
#include "filters/tests/FilterTestSupport.h"

namespace varnel {
namespace {

using filtertest::jpegFrame;

// Asking again for the same compression returns the same object, which lets its callers share one
// decoded image. Two requests for 8 and one for 4 leave two decoders.
TEST(MDImageDecoderMgr, OneDecoderPerCompression) {
  MDImageDecoderMgr mgr;
  auto eight = mgr.getDecoder(8);
  EXPECT_EQ(mgr.getDecoder(8), eight);
  EXPECT_EQ(eight->compression(), 8);
  auto four = mgr.getDecoder(4);
  EXPECT_NE(four, eight);
  EXPECT_EQ(mgr.decoderCount(), 2u);
}

TEST(MDImageDecoder, DecodesOncePerFrameObject) {
  MDImageDecoderMgr mgr;
  auto decoder = mgr.getDecoder(8);
  EXPECT_EQ(decoder->getCurrentDecodedImage(), nullptr);
  const std::string jpeg = testjpeg::encode(testjpeg::scene(160, 120, 10, 10, 30));
  auto frame = jpegFrame(jpeg);
  std::shared_ptr<const BvImage> first;
  std::shared_ptr<const BvImage> second;
  ASSERT_EQ(decoder->decodeImage(frame, first), 0);
  // Answered from the remembered image: the pointer is the same and the decode count stays at 1.
  ASSERT_EQ(decoder->decodeImage(frame, second), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(decoder->decodeCount(), 1);
  // Compression 8 divides the side by eight: 160 becomes 20, and further down 80 becomes 10.
  EXPECT_EQ(first->getWidth(), 20);
  EXPECT_EQ(decoder->getCurrentVarnelFrame(), frame);

  // Equal bytes in another frame object are decoded again.
  auto twin = jpegFrame(jpeg);
  std::shared_ptr<const BvImage> third;
  ASSERT_EQ(decoder->decodeImage(twin, third), 0);
  EXPECT_EQ(decoder->decodeCount(), 2);
  EXPECT_NE(third, first);

  // The same object given new data is decoded again, never answered with the
  // image of its old data.
  twin->setData(FrameDataType::kJpegImage, testjpeg::encode(testjpeg::scene(80, 64, -1, 0, 0)));
  std::shared_ptr<const BvImage> fourth;
  ASSERT_EQ(decoder->decodeImage(twin, fourth), 0);
  EXPECT_EQ(decoder->decodeCount(), 3);
  // A width of 20 here would be the image of the old data, so the frame's address alone cannot
  // decide whether the remembered image still fits.
  EXPECT_EQ(fourth->getWidth(), 10);
}

TEST(MDImageDecoder, NotAnImageAndDecodingErrors) {
  MDImageDecoderMgr mgr;
  auto decoder = mgr.getDecoder(8);
  auto text = std::make_shared<VarnelFrame>();
  text->setData(FrameDataType::kText, "abc");
  std::shared_ptr<const BvImage> image;
  // A text frame and a null frame get the same code; neither sets the image or becomes the
  // remembered frame.
  EXPECT_EQ(decoder->decodeImage(text, image), MDImageDecoder::kNotAnImage);
  EXPECT_EQ(decoder->decodeImage(nullptr, image), MDImageDecoder::kNotAnImage);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(decoder->getCurrentVarnelFrame(), nullptr);

  auto good = jpegFrame(testjpeg::encode(testjpeg::scene(64, 64, 0, 0, 8)));
  ASSERT_EQ(decoder->decodeImage(good, image), 0);
  const auto goodImage = image;
  auto damaged = jpegFrame(std::string("\xFF\xD8\xFF\xD9", 4));  // EOI before any scan: code 217
  // Filled beforehand to show that a failed decode leaves the caller's image alone.
  std::shared_ptr<const BvImage> untouched = goodImage;
  // The decoding error 217 comes back with bit 30 set. The failure also keeps the last good frame
  // and its image in memory, so one damaged frame does not cost the next caller a result.
  EXPECT_EQ(decoder->decodeImage(damaged, untouched), 0x40000000 | 217);
  EXPECT_EQ(untouched, goodImage);
  EXPECT_EQ(decoder->getCurrentVarnelFrame(), good);
  // The remembered frame still answers at once.
  std::shared_ptr<const BvImage> again;
  EXPECT_EQ(decoder->decodeImage(good, again), 0);
  EXPECT_EQ(again, goodImage);
}

}  // namespace
}  // namespace varnel
