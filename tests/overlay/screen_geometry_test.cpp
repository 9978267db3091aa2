#include "overlay/screen_geometry.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

TEST(ScreenGeometry, MovementExceedsOnlyBeyondTheSlop) {
  struct Case {
    ScreenPoint to;
    bool exceeds;
  } cases[] = {
      {{6, -6}, false}, {{7, 0}, true}, {{0, -7}, true}, {{-6, 6}, false}, {{5, 5}, false}};
  for (const auto& c : cases)
    EXPECT_EQ(movement_exceeds({0, 0}, c.to), c.exceeds) << c.to.x << "," << c.to.y;
}

TEST(ScreenGeometry, ContainsIncludesLeftTopEdgesOnly) {
  ScreenRect rect{0, 0, 100, 50};
  struct Case {
    double x, y;
    bool inside;
  } cases[] = {{0, 0, true}, {99.5, 49.9, true}, {100, 10, false}, {10, 50, false}, {-1, 0, false}};
  for (const auto& c : cases) EXPECT_EQ(rect.contains(c.x, c.y), c.inside) << c.x << "," << c.y;
}

TEST(ScreenGeometry, ClampWindow) {
  ScreenRect rect{100, 50, 800, 600};
  struct Case {
    int x, y, w, h, inset;
    ScreenPoint expected;
  } cases[] = {
      {300, 300, 36, 36, 0, {300, 300}},    // inside: unchanged
      {-500, -500, 36, 36, 0, {100, 50}},   // pushed to the top-left corner
      {2000, 2000, 36, 36, 0, {864, 614}},  // pushed to the bottom-right corner
      {300, 50, 36, 36, 24, {300, 74}},     // kept below the inset
      {300, 300, 1000, 36, 0, {100, 300}},  // wider than the area: left edge
      {300, 300, 36, 590, 24, {300, 74}},   // taller than the room below the inset: top + inset
  };
  for (const auto& c : cases)
    EXPECT_EQ(rect.clamp_window(c.x, c.y, c.w, c.h, c.inset), c.expected) << c.x << "," << c.y;
}

TEST(ScreenGeometry, ScreenContainingPoint) {
  std::vector<ScreenRect> screens = {
      {0, 0, 1440, 900}, {1440, 0, 1920, 1080}, {-1280, -200, 1280, 1024}};
  struct Case {
    double x, y;
    size_t index;
  } cases[] = {
      {100, 100, 0},
      {1440, 500, 1},   // shared edge belongs to the right-hand screen
      {-100, -100, 2},  // left of and above the primary
      {9000, 9000, 0},  // on no screen: the first
  };
  for (const auto& c : cases)
    EXPECT_EQ(&screen_containing_point(screens, c.x, c.y), &screens[c.index]) << c.x;
}

TEST(ScreenGeometry, ClampWindowToScreensReturnsOriginAndCentre) {
  std::vector<ScreenRect> screens = {{0, 0, 1440, 900}, {-1280, -200, 1280, 1024}};
  struct Case {
    double cx, cy;
    int x, y, w, h;
    ClampedPlacement expected;
  } cases[] = {
      {720, 828, 702, 810, 36, 36, {702, 810, 720, 828}},
      {-640, -100, -658, -118, 36, 36, {-658, -118, -640, -100}},  // negative stays negative
      {5000, 5000, 4982, 4982, 36, 36, {1404, 864, 1422, 882}},    // unplugged monitor
      {1420, 400, 1305, 382, 230, 36, {1210, 382, 1325, 400}},     // grown alert pushed in
  };
  for (const auto& c : cases) {
    ClampedPlacement p = clamp_window_to_screens(screens, c.cx, c.cy, c.x, c.y, c.w, c.h);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_DOUBLE_EQ(p.center_x, c.expected.center_x);
    EXPECT_DOUBLE_EQ(p.center_y, c.expected.center_y);
  }
}

TEST(ScreenGeometry, CocoaConversions) {
  std::vector<CocoaRect> frames = {{0, 0, 1440, 900}, {1440, -180, 1920, 1080.7}};
  int total = total_cocoa_height(frames);
  EXPECT_EQ(total, 900);
  EXPECT_EQ(total_cocoa_height({}), 0);
  // A visible frame without the 25-point menu bar and a 70-point Dock.
  EXPECT_EQ(cocoa_rect_to_tk(0, 70, 1440, 805, total), (ScreenRect{0, 25, 1440, 805}));
  EXPECT_EQ(cocoa_rect_to_tk(1440.9, -180, 1920.5, 1080.7, total),
            (ScreenRect{1440, 0, 1920, 1080}));
  EXPECT_EQ(tk_rect_to_cocoa(0, 25, 1440, 805, total), (CocoaRect{0, 70, 1440, 805}));
  EXPECT_EQ(cocoa_point_to_tk(10.4, 899.6, total), (ScreenPoint{10, 0}));
}

TEST(ScreenGeometry, DefaultCentreSits72PointsAboveTheBottom) {
  CenterPoint c = default_capsule_center({0, 25, 1440, 805});
  EXPECT_DOUBLE_EQ(c.x, 720);
  EXPECT_DOUBLE_EQ(c.y, 25 + 805 - 72);
}

}  // namespace
}  // namespace sonavel
