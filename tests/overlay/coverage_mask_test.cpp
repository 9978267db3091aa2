/*
 * Checks how premultiplied ARGB pixels become a window shape, an opaque picture and a rectangle to
 * repaint. covered_spans and flatten_to_coverage share one alpha threshold, so the shape and the
 * opaque pixels agree, while changed_area compares two frames.
 */
#include "overlay/coverage_mask.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

// The width is the list's length, so assign leaves the pixel count that reset set up.
ArgbImage row_of(std::initializer_list<uint32_t> pixels) {
  ArgbImage image;
  image.reset(static_cast<int>(pixels.size()), 1);
  image.pixels.assign(pixels);
  return image;
}

TEST(CoverageMask, TheShapeHoldsThePixelsCoveredAtLeastHalf) {
  // Spans read x, y, length. Alpha 0x80 and 0xff at x 2 and 3 join into {2, 0, 2}; 0x7f falls just
  // short, and 0x10 ends the run.
  ArgbImage image = row_of({0, 0x7f7f7f7f, 0x80000000, 0xff112233, 0x10101010, 0xc8000000});
  std::vector<PixelSpan> expected{{2, 0, 2}, {5, 0, 1}};
  EXPECT_EQ(covered_spans(image), expected);

  ArgbImage two_rows;
  two_rows.reset(3, 2);
  two_rows.at(0, 1) = two_rows.at(1, 1) = two_rows.at(2, 1) = 0xff000000;
  EXPECT_EQ(covered_spans(two_rows), (std::vector<PixelSpan>{{0, 1, 3}}));
  EXPECT_TRUE(covered_spans(ArgbImage{}).empty());
}

TEST(CoverageMask, FlatteningShowsCoveredPixelsOpaqueInTheirOwnColour) {
  struct Case {
    uint32_t premultiplied, flattened;
  } cases[] = {
      {0xff204060, 0xff204060},  // opaque: unchanged
      {0x80402010, 0xff804020},  // half covered: its straight colour, not darkened
      {0x7f7f7f7f, 0x00000000},  // under half: outside the shape, transparent
      {0x00000000, 0x00000000},
  };
  for (const auto& c : cases) {
    ArgbImage image = row_of({c.premultiplied});
    flatten_to_coverage(image);
    EXPECT_EQ(image.pixels[0], c.flattened) << std::hex << c.premultiplied;
  }
}

// Only the changed part of a frame goes to the window.
TEST(ChangedArea, BoundsEveryDifferingPixel) {
  ArgbImage before;
  before.reset(8, 6);
  ArgbImage after = before;
  EXPECT_EQ(changed_area(before, after), std::nullopt);
  after.at(2, 4) = 0xff000001;
  EXPECT_EQ(changed_area(before, after), (PixelRect{2, 4, 1, 1}));
  // Columns 2 to 6 and rows 1 to 4 now differ, hence 5 by 4.
  after.at(6, 1) = 0x01000000;
  EXPECT_EQ(changed_area(before, after), (PixelRect{2, 1, 5, 4}));
  after.at(0, 5) = after.at(7, 0) = 1;
  EXPECT_EQ(changed_area(before, after), (PixelRect{0, 0, 8, 6}));
  // A change of size marks the whole new frame as changed.
  ArgbImage larger;
  larger.reset(9, 6);
  EXPECT_EQ(changed_area(before, larger), (PixelRect{0, 0, 9, 6}));
}

}  // namespace
}  // namespace sonavel
