/*
 * Keeps a window inside one monitor and converts between top-left and bottom-left coordinates.
 * Clamping picks the monitor by the window's centre, moves the origin, then derives a new centre
 * from the result. The functions hold no state, so conversions in both directions agree only when
 * given the same total height.
 */
#include "overlay/screen_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sonavel {

// With half-open edges, a point on the border of two adjoining monitors belongs to just one.
bool ScreenRect::contains(double px, double py) const {
  return x <= px && px < x + width && y <= py && py < y + height;
}

ScreenPoint ScreenRect::clamp_window(int window_x, int window_y, int window_width,
                                     int window_height, int min_y_inset) const {
  int min_x = x;
  int min_y = y + min_y_inset;
  int max_x = x + width - window_width;
  int max_y = y + height - window_height;
  // A window larger than the area would put the maximum below the minimum, which std::clamp does
  // not allow. It is pinned to the left edge instead: 1500 wide on 1440 gives a maximum of -60, so
  // x becomes 0.
  if (max_x < min_x) min_x = max_x = x;
  if (max_y < min_y) min_y = max_y = y + min_y_inset;
  return {std::clamp(window_x, min_x, max_x), std::clamp(window_y, min_y, max_y)};
}

bool movement_exceeds(ScreenPoint origin, ScreenPoint current, int slop) {
  return std::abs(current.x - origin.x) > slop || std::abs(current.y - origin.y) > slop;
}

const ScreenRect& screen_containing_point(const std::vector<ScreenRect>& rects, double px,
                                          double py) {
  for (const auto& rect : rects)
    if (rect.contains(px, py)) return rect;
  return rects.front();
}

ClampedPlacement clamp_window_to_screens(const std::vector<ScreenRect>& rects, double center_x,
                                         double center_y, int window_x, int window_y,
                                         int window_width, int window_height, int min_y_inset) {
  const ScreenRect& rect = screen_containing_point(rects, center_x, center_y);
  ScreenPoint origin =
      rect.clamp_window(window_x, window_y, window_width, window_height, min_y_inset);
  return {origin.x, origin.y, origin.x + window_width / 2.0, origin.y + window_height / 2.0};
}

int total_cocoa_height(const std::vector<CocoaRect>& screen_frames) {
  int total = 0;
  bool any = false;
  for (const auto& frame : screen_frames) {
    int top = static_cast<int>(std::trunc(frame.y + frame.height));
    // The first frame sets the total outright, so a negative top is not lost to the initial 0.
    total = any ? std::max(total, top) : top;
    any = true;
  }
  return total;
}

ScreenRect cocoa_rect_to_tk(double x, double y, double width, double height, int total_height) {
  return {static_cast<int>(std::trunc(x)),
          static_cast<int>(std::trunc(total_height - (y + height))),
          static_cast<int>(std::trunc(width)), static_cast<int>(std::trunc(height))};
}

CocoaRect tk_rect_to_cocoa(int x, int y, int width, int height, int total_height) {
  return {static_cast<double>(x), static_cast<double>(total_height - (y + height)),
          static_cast<double>(width), static_cast<double>(height)};
}

ScreenPoint cocoa_point_to_tk(double x, double y, int total_height) {
  return {static_cast<int>(std::nearbyint(x)), static_cast<int>(std::nearbyint(total_height - y))};
}

CenterPoint default_capsule_center(const ScreenRect& primary) {
  // On a 1440 by 900 area at the origin this gives (720, 828), as 900 - 18 - 54 = 828.
  return {primary.x + primary.width / 2.0,
          primary.y + primary.height - 36 / 2.0 - DEFAULT_BOTTOM_OFFSET};
}

}  // namespace sonavel
