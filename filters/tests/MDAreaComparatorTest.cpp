// Area comparison on synthetic gray images.
#include <gtest/gtest.h>

#include <memory>

#include "components/bvgraphics/BvImage.h"
#include "components/bvgraphics/BvMask.h"
#include "filters/MDAreaComparator.h"
#include "filters/MDAreaSettings.h"

namespace varnel {
namespace {

// A side of 0 gives an empty image: the loops then do nothing.
BvImage flat(int w, int h, uint8_t value) {
  BvImage image(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.row(y)[x] = value;
  }
  return image;
}

// `count` pixels, in row order from offset `from`, raised by `by`.
BvImage changed(const BvImage& base, int from, int count, int by) {
  // Works on a copy, so the reference stays as it was. Offset i lies in row i / width, column i %
  // width: in a 10 pixel wide image offset 50 starts row 5. The range must lie inside the image,
  // and the raised value must stay within 255 because the cast wraps.
  BvImage image = base;
  for (int i = from; i < from + count; ++i) {
    image.row(i / image.getWidth())[i % image.getWidth()] =
        static_cast<uint8_t>(image.pixel(i % image.getWidth(), i / image.getWidth()) + by);
  }
  return image;
}

// The mask is a 100 x 100 grid that is stretched over the image, so the rectangle reads as percent
// and not as pixels: width 40 covers 4 columns of a 10 pixel wide image. The noise limit keeps its
// default of 5.
MDAreaSettings settingsWith(uint8_t trigger, bool optimisation, int left = 0, int top = 0, int width = 100,
                            int height = 100) {
  MDAreaSettings settings;
  auto mask = std::make_shared<BvMask>(100, 100);
  mask->setRect(left, top, width, height);
  settings.setAreaMask(mask);
  settings.setTrigger(trigger);
  settings.setTriggerOptimization(optimisation);
  return settings;
}

// The mask is held through a pointer, so copy() has to duplicate the mask as well; a shared one
// would let the setWidth(3) on the copy show up in the original. The default mask is fully set:
// 100 * 100 = 10000.
TEST(MDAreaSettings, DefaultsAndIndependentCopies) {
  MDAreaSettings settings;
  EXPECT_EQ(settings.Noise(), 5);
  EXPECT_EQ(settings.trigger(), 1);
  EXPECT_FALSE(settings.triggerOptimization());
  ASSERT_NE(settings.getAreaMask(), nullptr);
  EXPECT_EQ(settings.getAreaMask()->countSet(), 10000);
  MDAreaSettings copy = settings.copy();
  copy.getAreaMask()->setWidth(3);
  copy.setNoise(9);
  EXPECT_EQ(settings.getAreaMask()->getWidth(), 100);
  EXPECT_EQ(settings.Noise(), 5);
}

// Of 100 pixels only the three raised by 20 count, which gives 3 %. At trigger 50 the answer
// changes to no motion, but the share is still reported.
TEST(MDAreaComparator, DefaultWholeArea) {
  MDAreaComparator comparator;
  const BvImage reference = flat(10, 10, 100);
  // 3 pixels differ by 20 and 5 by 4 (inside the noise).
  const BvImage image = changed(changed(reference, 0, 3, 20), 50, 5, 4);
  uint8_t percent = 0;
  EXPECT_TRUE(comparator.compare(image, reference, percent));
  EXPECT_EQ(percent, 3);
  comparator.setSettings(settingsWith(50, false));
  EXPECT_FALSE(comparator.compare(image, reference, percent));
  EXPECT_EQ(percent, 3);
}

TEST(MDAreaComparator, TriggerThresholdAndOptimisation) {
  struct Case {
    const char* what;
    uint8_t trigger;
    bool optimisation;
    int changedPixels;
    bool motion;
    uint8_t percent;
  };
  // The area is 40 * 25 = 1000 pixels, so trigger 10 needs 1000 * 10 / 100 = 100 changed ones. 150
  // changed give 15 %, or 10 % when the optimisation stops counting at 100; 99 give 9.9, cut to 9.
  // Trigger 0 is reached before the first pixel, so 30 changed pixels still report 0. Trigger 150
  // would need 1500 pixels.
  const Case cases[] = {
      {"150 of 1000 at trigger 10", 10, false, 150, true, 15},
      {"counting stops at the threshold", 10, true, 150, true, 10},
      {"below the threshold", 10, true, 99, false, 9},
      {"trigger 0 on equal images", 0, false, 0, true, 0},
      {"trigger 0 with optimisation", 0, true, 30, true, 0},
      {"trigger above 100 is never reached", 150, false, 1000, false, 100},
  };
  const BvImage reference = flat(40, 25, 50);
  for (const auto& c : cases) {
    MDAreaComparator comparator;
    comparator.setSettings(settingsWith(c.trigger, c.optimisation));
    // Starts at a value that no case expects, so a result left unwritten is noticed.
    uint8_t percent = 255;
    EXPECT_EQ(comparator.compare(changed(reference, 0, c.changedPixels, 30), reference, percent), c.motion) << c.what;
    EXPECT_EQ(percent, c.percent) << c.what;
  }
}

TEST(MDAreaComparator, MotionShareBelowTriggerIsRaisedToIt) {
  // 33 pixels at trigger 10: threshold 3, and 3 changed pixels are 9 %.
  MDAreaComparator comparator;
  comparator.setSettings(settingsWith(10, false));
  const BvImage reference = flat(11, 3, 0);
  uint8_t percent = 0;
  EXPECT_TRUE(comparator.compare(changed(reference, 0, 3, 40), reference, percent));
  EXPECT_EQ(percent, 10);
  // Two pixels miss the threshold of 3, so 2 * 100 / 33 = 6 is reported as measured. The raise to
  // the trigger applies only when there is motion.
  EXPECT_FALSE(comparator.compare(changed(reference, 0, 2, 40), reference, percent));
  EXPECT_EQ(percent, 6);
}

TEST(MDAreaComparator, SmallAreaThresholdIsAtLeastOne) {
  // 4 of 100 columns of a 10 x 10 image: a 40-pixel area, 40 * 1 / 100 = 0 -> 1.
  MDAreaComparator comparator;
  comparator.setSettings(settingsWith(1, false, 0, 0, 40, 100));
  const BvImage reference = flat(10, 10, 0);
  uint8_t percent = 0;
  // The reason for the minimum of one: with a threshold of 0, zero changed pixels would reach it
  // and equal images would count as motion.
  EXPECT_FALSE(comparator.compare(reference, reference, percent));
  EXPECT_EQ(comparator.pixelMap().size(), 40);
  EXPECT_TRUE(comparator.compare(changed(reference, 0, 1, 50), reference, percent));
  EXPECT_EQ(percent, 2);  // 1 * 100 / 40
  // A change outside the area does not count.
  EXPECT_FALSE(comparator.compare(changed(reference, 9, 1, 50), reference, percent));
}

// The map lists the offsets of the area's pixels in row order. It starts at column 50 of row 0 and
// ends at 99 * 100 + 99 = 9999. Column 10 is not in it, so a change there is never looked at.
TEST(MDAreaComparator, RightHalfArea) {
  MDAreaComparator comparator;
  comparator.setSettings(settingsWith(1, false, 50, 0, 50, 100));
  const BvImage reference = flat(100, 100, 10);
  BvImage leftChange = reference;
  for (int y = 0; y < 100; ++y) leftChange.row(y)[10] = 200;
  uint8_t percent = 99;
  EXPECT_FALSE(comparator.compare(leftChange, reference, percent));
  EXPECT_EQ(percent, 0);
  ASSERT_EQ(comparator.pixelMap().size(), 5000);
  EXPECT_EQ(comparator.pixelMap().at(0), 50);
  EXPECT_EQ(comparator.pixelMap().at(4999), 9999);
  BvImage rightChange = reference;
  for (int y = 0; y < 100; ++y) rightChange.row(y)[70] = 200;
  EXPECT_TRUE(comparator.compare(rightChange, reference, percent));
  EXPECT_EQ(percent, 2);  // 100 of 5000
}

TEST(MDAreaComparator, SizeChangeAndMapRebuild) {
  MDAreaComparator comparator;
  comparator.setSettings(settingsWith(1, false, 0, 0, 50, 100));
  uint8_t percent = 0;
  EXPECT_TRUE(comparator.compare(flat(320, 240, 1), flat(320, 200, 1), percent));
  // 101 lies above the highest measurable share of 100, which tells a change of image size apart
  // from counted motion.
  EXPECT_EQ(percent, 101);
  EXPECT_EQ(comparator.pixelMap().size(), 0);  // no counting, no map
  EXPECT_FALSE(comparator.compare(flat(8, 8, 1), flat(8, 8, 1), percent));
  EXPECT_EQ(comparator.pixelMap().size(), 32);
  // A new image size rebuilds the map: half of 8 x 8 is 32 pixels, half of 4 x 2 is 4.
  EXPECT_FALSE(comparator.compare(flat(4, 2, 1), flat(4, 2, 1), percent));
  EXPECT_EQ(comparator.pixelMap().size(), 4);
  // New settings forget the map; the copy handed out is the caller's own.
  MDAreaSettings mine = comparator.getSettings();
  mine.getAreaMask()->setAll();
  comparator.setSettings(settingsWith(1, false, 0, 0, 100, 50));
  EXPECT_FALSE(comparator.compare(flat(4, 2, 1), flat(4, 2, 1), percent));
  EXPECT_EQ(comparator.pixelMap().size(), 4);
  // The old left half and the new top half both take in 4 pixels, so the size alone proves
  // nothing. The left half would hold offsets 0, 1, 4, 5 and the top half holds 0, 1, 2, 3.
  EXPECT_EQ(comparator.pixelMap().at(3), 3);
}

// An area that takes in no pixel, or empty images, measure 0 and never divide
// by zero; only trigger 0 calls that motion.
TEST(MDAreaComparator, EmptyAreaAndEmptyImages) {
  struct Case {
    const char* what;
    int areaWidth;
    int imageSide;
    uint8_t trigger;
    bool motion;
  };
  const Case cases[] = {
      {"width 0", 0, 10, 1, false},
      {"width 0, trigger 0", 0, 10, 0, true},
      {"empty images", 100, 0, 1, false},
      {"empty images, trigger 0", 100, 0, 0, true},
  };
  for (const auto& c : cases) {
    for (bool optimisation : {false, true}) {
      MDAreaComparator comparator;
      comparator.setSettings(settingsWith(c.trigger, optimisation, 0, 0, c.areaWidth, 100));
      const BvImage reference = flat(c.imageSide, c.imageSide, 0);
      // An empty image has no pixel to raise, and changed() would divide by its width of 0, so it
      // is compared with itself.
      const BvImage image = c.imageSide > 0 ? changed(reference, 0, 10, 90) : reference;
      uint8_t percent = 77;
      EXPECT_EQ(comparator.compare(image, reference, percent), c.motion) << c.what;
      EXPECT_EQ(percent, 0) << c.what;
    }
  }
}

}  // namespace
}  // namespace varnel
