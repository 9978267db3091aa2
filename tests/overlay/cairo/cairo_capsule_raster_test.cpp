// The Cairo rasteriser, headless: edge coverage, the pill clip, arcs and small marks.
#include "overlay/cairo/cairo_capsule_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// Whatever a shape's kind, nothing of it shows outside the pill (checked on pixels wholly
// outside a 60 × 36 pill), while its inside part is drawn.
TEST(CairoCapsuleRaster, EveryKindOfShapeIsCutToThePill) {
  struct Case {
    const char* name;
    void (*draw)(CapsuleFrame&);
    int inside_x, inside_y;
  } cases[] = {
      {"rectangle", [](CapsuleFrame& f) { f.rectangle(-10, -10, 70, 46, "#ffffff"); }, 30, 18},
      {"oval", [](CapsuleFrame& f) { f.oval(-20, -20, 80, 56, "#ffffff"); }, 30, 18},
      {"line", [](CapsuleFrame& f) { f.line(-5, 3, 65, 3, 6, "#ffffff"); }, 30, 3},
      {"arc", [](CapsuleFrame& f) { f.arc(-2, -2, 62, 38, 90, 90, 6, "#ffffff"); }, 25, 0},
      {"ramp of rectangles",
       [](CapsuleFrame& f) {
         for (int i = 0; i < 8; ++i) f.rectangle(i * 8 - 2, -4, i * 8 + 6, 40, "#ffffff");
       },
       30, 18},
      {"ramp of segments",
       [](CapsuleFrame& f) {
         for (int i = 0; i < 8; ++i) f.line(i * 9 - 6, 2, i * 9 + 3, 2, 5, "#ffffff");
       },
       30, 2},
  };
  for (const auto& c : cases) {
    CapsuleFrame frame;
    frame.reset(60, 36);
    c.draw(frame);
    ArgbImage image;
    rasterize_capsule(frame, 0, image);
    EXPECT_GT(ArgbImage::alpha(image.at(c.inside_x, c.inside_y)), 128) << c.name;
    int outside_lit = 0;
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 60; ++x) {
        double px = x + 0.5, py = y + 0.5;
        double dx = std::max({18 - px, 0.0, px - 42});
        if (std::hypot(dx, py - 18) > 18 + 0.71 && image.at(x, y) != 0) ++outside_lit;
      }
    EXPECT_EQ(outside_lit, 0) << c.name;
  }
}

// The painter's colour ramps (hundreds of pieces, each its own colour) keep each piece's
// colour where the piece is.
TEST(CairoCapsuleRaster, ColourRampsKeepEachPiecesColour) {
  const char* colors[] = {"#ff0000", "#c04000", "#808000", "#40c000", "#00ff00", "#00c040"};
  auto channel_near = [](uint32_t pixel, const char* color) {
    unsigned long want = std::strtoul(color + 1, nullptr, 16);
    for (int shift : {16, 8, 0})
      if (std::abs(static_cast<int>((pixel >> shift) & 0xff) -
                   static_cast<int>((want >> shift) & 0xff)) > 3)
        return false;
    return true;
  };
  CapsuleFrame strips, segments;
  strips.reset(60, 36);
  segments.reset(60, 36);
  for (int i = 0; i < 6; ++i) {
    strips.rectangle(15 + 5 * i, 10, 20 + 5 * i, 26, colors[i]);
    segments.line(15 + 5 * i, 18, 20 + 5 * i, 18, 4, colors[i]);
  }
  for (const CapsuleFrame* frame : {&strips, &segments}) {
    ArgbImage image;
    rasterize_capsule(*frame, 0, image);
    for (int i = 0; i < 6; ++i) {
      uint32_t centre = image.at(17 + 5 * i, 17);  // the pixel at the piece's middle
      EXPECT_TRUE(channel_near(centre, colors[i])) << i << " " << std::hex << centre;
    }
  }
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
    m.listening_style = ListeningLook::anamorphic;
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
