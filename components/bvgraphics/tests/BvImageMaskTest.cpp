/*
 * Checks the size limits and row-major layout of BvImage, and the clipping, counting, copying and
 * resampling of BvMask. Cell counts serve as the main measure, with single cells looked up where
 * the position matters too.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "components/bvgraphics/BvImage.h"
#include "components/bvgraphics/BvMask.h"

namespace varnel {
namespace {

TEST(BvImage, SizesAndPixels) {
  BvImage empty;
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.getPixels().size(), 0);
  BvImage image(4, 3);
  EXPECT_EQ(image.getWidth(), 4);
  EXPECT_EQ(image.getHeight(), 3);
  EXPECT_EQ(image.getPixels().size(), 12);
  image.row(2)[1] = 77;
  EXPECT_EQ(image.pixel(1, 2), 77);
  // Row 2, column 1 of a 4-wide image is index 2 * 4 + 1 = 9.
  EXPECT_EQ(image.getPixels().at(9), 77);
  EXPECT_TRUE(BvImage(0, 5).isEmpty());
  EXPECT_THROW(BvImage(-1, 5), std::invalid_argument);
  // 2^14 * (2^12 + 1) is 2^14 pixels above 2^26, so the limit is tested closely.
  EXPECT_THROW(BvImage(1 << 14, (1 << 12) + 1), std::invalid_argument);
}

TEST(BvMask, NewMaskIsOffAndRectsClip) {
  BvMask mask;
  mask.setWidth(10);
  mask.setHeight(4);
  EXPECT_EQ(mask.countSet(), 0);
  mask.setRect(8, 2, 5, 5);  // reaches past the right and bottom edges
  // Columns 8 and 9 of rows 2 and 3 remain after clipping.
  EXPECT_EQ(mask.countSet(), 4);
  EXPECT_TRUE(mask.isSet(9, 3));
  EXPECT_TRUE(mask.isSet(int64_t{3 * 10 + 8}));
  EXPECT_FALSE(mask.isSet(7, 3));
  EXPECT_FALSE(mask.isSet(int64_t{40}));
  EXPECT_FALSE(mask.isSet(int64_t{-1}));
  // Ends at -3 + 4 = 1 in both directions, so (0, 0) is the one cell added.
  mask.setRect(-3, -3, 4, 4);
  EXPECT_TRUE(mask.isSet(0, 0));
  EXPECT_EQ(mask.countSet(), 5);
  // Zero and negative widths draw nothing.
  mask.setRect(2, 0, 0, 4);
  mask.setRect(2, 0, -5, 4);
  EXPECT_EQ(mask.countSet(), 5);
  // Wholly outside the grid: nothing, and no step past its storage.
  for (const auto& [l, t] : {std::pair{15, 3}, std::pair{10, 4}, std::pair{0, 9}, std::pair{-20, 0}}) {
    mask.setRect(l, t, 5, 5);
    EXPECT_EQ(mask.countSet(), 5) << l << "," << t;
  }
  mask.setAll();
  EXPECT_EQ(mask.countSet(), 40);
  mask.setWidth(3);  // a new size starts empty
  EXPECT_EQ(mask.countSet(), 0);
  // 2^30 * 4 is 2^32, which would wrap to 0 in 32 bits and pass the limit.
  EXPECT_THROW(mask.setWidth(1 << 30), std::invalid_argument);
}

TEST(BvMask, CloneIsIndependent) {
  BvMask a(5, 5);
  a.setRect(0, 0, 2, 2);
  BvMask b = a.clone();
  b.setAll();
  EXPECT_EQ(a.countSet(), 4);
  EXPECT_EQ(b.countSet(), 25);
}

TEST(BvMask, ResampleScalesProportionally) {
  BvMask area(100, 100);
  area.setRect(50, 0, 50, 100);
  struct Case {
    int w, h;
    int64_t expected;
  };
  // The right half of the source is on. At 7 x 3, columns 3 to 6 have their centres at source
  // column 50 or beyond, hence 4 * 3; the single cell of 1 x 1 samples (50, 50), which is on.
  const Case cases[] = {{100, 100, 5000}, {640, 480, 320 * 480}, {80, 60, 40 * 60}, {7, 3, 4 * 3}, {1, 1, 1},
                        {0, 0, 0}};
  for (const auto& c : cases) {
    BvMask target(c.w, c.h);
    area.resampleTo(target);
    EXPECT_EQ(target.countSet(), c.expected) << c.w << "x" << c.h;
    // With one column the first and last cell coincide, so the corner checks need two or more.
    if (c.w >= 2) {
      EXPECT_FALSE(target.isSet(0, 0));
      EXPECT_TRUE(target.isSet(c.w - 1, c.h - 1));
    }
  }
  BvMask none(100, 100);
  BvMask small(3, 3);
  small.setAll();
  // Off cells are copied as well, so resampling replaces the target's content rather than adding
  // to it.
  none.resampleTo(small);
  EXPECT_EQ(small.countSet(), 0);
  BvMask empty;
  empty.resampleTo(small);
  EXPECT_EQ(small.countSet(), 0);
}

}  // namespace
}  // namespace varnel
