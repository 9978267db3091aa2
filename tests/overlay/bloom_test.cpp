#include "overlay/bloom.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

// A square of one opaque colour in the middle of a transparent image with a glow margin.
ArgbImage square(uint32_t color) {
  ArgbImage image;
  image.reset(36 + 2 * BLOOM_PAD, 36 + 2 * BLOOM_PAD);
  for (int y = BLOOM_PAD; y < BLOOM_PAD + 36; ++y)
    for (int x = BLOOM_PAD; x < BLOOM_PAD + 36; ++x) image.at(x, y) = color;
  return image;
}

TEST(Bloom, BrightDrawingGlowsIntoTheMarginAndFadesOutAtItsEdge) {
  ArgbImage image = square(0xff20e060);
  add_bloom(image, BLOOM_PAD, BLOOM_STRENGTH);
  // The drawing itself stays as it was.
  EXPECT_EQ(image.at(BLOOM_PAD + 18, BLOOM_PAD + 18), 0xff20e060u);
  EXPECT_EQ(image.at(BLOOM_PAD, BLOOM_PAD), 0xff20e060u);
  // Next to it a glow of its own hue, weaker further out, gone at the window's edge.
  uint32_t near = image.at(BLOOM_PAD - 2, BLOOM_PAD + 18);
  uint32_t far = image.at(BLOOM_PAD - 16, BLOOM_PAD + 18);
  EXPECT_GT(ArgbImage::alpha(near), ArgbImage::alpha(far));
  EXPECT_GT(ArgbImage::alpha(far), 0);
  EXPECT_GT((near >> 8) & 0xff, (near >> 16) & 0xff) << std::hex << near;  // green over red
  EXPECT_EQ(image.at(0, BLOOM_PAD + 18), 0u);
  EXPECT_EQ(image.at(0, 0), 0u);
  // Premultiplied: no channel above the alpha.
  for (uint32_t p : image.pixels)
    for (int shift : {16, 8, 0}) ASSERT_LE((p >> shift) & 0xff, p >> 24) << std::hex << p;
}

TEST(Bloom, ADarkDrawingCastsNoGlow) {
  ArgbImage image = square(0xff000000);
  add_bloom(image, BLOOM_PAD, BLOOM_STRENGTH);
  EXPECT_EQ(image.at(BLOOM_PAD - 2, BLOOM_PAD + 18), 0u);
}

}  // namespace
}  // namespace sonavel
