// The Cairo rasteriser, headless: edge coverage, the pill clip, arcs and small marks.
#include "overlay/cairo/cairo_capsule_raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "overlay/capsule_painter.h"
#include "overlay/glow.h"

namespace sonavel {
namespace {

double coverage_sum(const ArgbImage& image) {
  double sum = 0;
  for (uint32_t p : image.pixels) sum += ArgbImage::alpha(p) / 255.0;
  return sum;
}

TEST(CairoCapsuleRaster, ADiscHasSoftEdgesAndItsTrueArea) {
  CapsuleFrame frame;
  frame.reset(36, 36);
  frame.oval(0, 0, 36, 36, "#ffffff");
  ArgbImage image;
  rasterize_capsule(frame, 0, image);
  ASSERT_EQ(image.width, 36);
  ASSERT_EQ(image.height, 36);
  EXPECT_EQ(image.at(18, 18), 0xffffffffu);
  EXPECT_EQ(image.at(0, 0), 0u);
  // The pixels the edge crosses are partly covered, and the covered area is the disc's.
  int partial = 0;
  for (uint32_t p : image.pixels)
    if (ArgbImage::alpha(p) > 0 && ArgbImage::alpha(p) < 255) ++partial;
  EXPECT_GT(partial, 60);  // about the circumference, 113 pixels
  EXPECT_NEAR(coverage_sum(image), std::numbers::pi * 18 * 18, 4.0);
  // Half a pixel row of the edge on the horizontal diameter: (0, 17) lies mostly inside.
  EXPECT_GT(ArgbImage::alpha(image.at(0, 17)), 128);
}

TEST(CairoCapsuleRaster, DrawingIsClippedToThePillAndPlacedInsideTheMargin) {
  CapsuleFrame frame;
  frame.reset(60, 36);
  frame.rectangle(-10, -10, 70, 46, "#204060");  // more than the whole canvas
  ArgbImage image;
  rasterize_capsule(frame, 28, image);
  ASSERT_EQ(image.width, 60 + 56);
  ASSERT_EQ(image.height, 36 + 56);
  EXPECT_EQ(image.at(0, 0), 0u);                  // margin
  EXPECT_EQ(image.at(28 + 30, 27), 0u);           // just above the pill
  EXPECT_EQ(image.at(28, 28), 0u);                // the pill's square corner is cut
  EXPECT_EQ(image.at(28 + 30, 28), 0xff204060u);  // top edge in the middle
  EXPECT_EQ(image.at(28 + 30, 28 + 35), 0xff204060u);
  EXPECT_NEAR(coverage_sum(image), 24 * 36 + std::numbers::pi * 18 * 18, 4.0);
}

TEST(CairoCapsuleRaster, ArcsRunCounterClockwiseFromThreeOClock) {
  CapsuleFrame frame;
  frame.reset(36, 36);
  frame.arc(4, 4, 32, 32, 90, 90, 2, "#ffffff");  // the top-left quarter
  ArgbImage image;
  rasterize_capsule(frame, 0, image);
  auto lit = [&](int x0, int y0) {
    double sum = 0;
    for (int y = y0; y < y0 + 18; ++y)
      for (int x = x0; x < x0 + 18; ++x) sum += ArgbImage::alpha(image.at(x, y));
    return sum;
  };
  EXPECT_GT(lit(0, 0), 1000);
  EXPECT_EQ(lit(18, 0), 0);
  EXPECT_EQ(lit(0, 18), 0);
  EXPECT_EQ(lit(18, 18), 0);
}

// Marks of a pixel or two stay visible as partly covered pixels instead of vanishing.
TEST(CairoCapsuleRaster, TheAnamorphicStatesDifferAtOneTimesScale) {
  auto raster = [](const char* state, double phase) {
    CapsuleModel m;
    m.listening_style = "anamorphic";
    m.set_status(state, "");
    m.phase = phase;
    CapsuleFrame frame;
    frame.reset(36, 36);
    paint_capsule(m, frame);
    ArgbImage image;
    rasterize_capsule(frame, 0, image);
    return image;
  };
  ArgbImage ready = raster("ready", 0);
  // The finishing bead at its start (radius 0.54 px) and grown (1.17 px).
  for (double phase : {0.02, 0.4}) {
    ArgbImage finishing = raster("finishing", phase);
    EXPECT_NE(finishing.at(18, 18), ready.at(18, 18)) << phase;
    // Redder than the lens.
    uint32_t p = finishing.at(18, 18);
    EXPECT_GT((p >> 16) & 0xff, 0x10u + 8) << std::hex << p;
  }
  EXPECT_NE(raster("busy", 0.4).pixels, ready.pixels);
}

TEST(CairoCapsuleRaster, AlertTextIsDrawnInItsColour) {
  CapsuleFrame frame;
  frame.reset(230, 36);
  frame.rectangle(0, 0, 230, 36, "#000000");
  frame.text(40, 18, "Preparing transcription…", "#ffffff", ALERT_FONT_FAMILY, ALERT_FONT_SIZE);
  ArgbImage image;
  rasterize_capsule(frame, 0, image);
  int lit = 0, lit_before_text = 0, lit_outside_line = 0;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 230; ++x) {
      bool bright = (image.at(x, y) & 0xff) > 0x80;
      lit += bright;
      if (x < 39) lit_before_text += bright;
      if (y < 8 || y > 28) lit_outside_line += bright;
    }
  EXPECT_GT(lit, 100);
  EXPECT_EQ(lit_before_text, 0);
  EXPECT_EQ(lit_outside_line, 0);
}

}  // namespace
}  // namespace sonavel
