#pragma once
// Placement arithmetic in one coordinate space ("Tk global": origin top-left of the desktop,
// y downwards, integer points), and the conversions from AppKit's bottom-left space.
#include <vector>

namespace sonavel {

struct ScreenPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// The usable area of one monitor.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  // Left and top edges inside, right and bottom edges outside.
  bool contains(double px, double py) const;
  // The window origin moved so the window lies inside, `min_y_inset` below the top edge.
  ScreenPoint clamp_window(int window_x, int window_y, int window_width, int window_height,
                           int min_y_inset = 0) const;

  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The only screen assumed when nothing can be asked.
inline constexpr ScreenRect HEADLESS_SCREEN{0, 0, 1440, 900};
inline constexpr double SCREEN_RECT_CACHE_SECONDS = 2.0;
inline constexpr int MACOS_FALLBACK_TOP_INSET = 24;
inline constexpr int DEFAULT_BOTTOM_OFFSET = 54;
inline constexpr int CLICK_TOLERANCE = 6;

bool movement_exceeds(ScreenPoint origin, ScreenPoint current, int slop = CLICK_TOLERANCE);

// The first rectangle holding the point, else the first rectangle. `rects` must not be empty.
const ScreenRect& screen_containing_point(const std::vector<ScreenRect>& rects, double px,
                                          double py);

struct ClampedPlacement {
  int x = 0;
  int y = 0;
  double center_x = 0;
  double center_y = 0;
};

// Clamps the window origin into the screen that holds the centre and returns the new
// origin and centre.
ClampedPlacement clamp_window_to_screens(const std::vector<ScreenRect>& rects, double center_x,
                                         double center_y, int window_x, int window_y,
                                         int window_width, int window_height, int min_y_inset = 0);

// AppKit rectangle (origin bottom-left, y upwards), as reported for a screen frame.
struct CocoaRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const CocoaRect&, const CocoaRect&) = default;
};

// H: the top of the tallest screen frame in AppKit's space; 0 without screens.
int total_cocoa_height(const std::vector<CocoaRect>& screen_frames);
ScreenRect cocoa_rect_to_tk(double x, double y, double width, double height, int total_height);
CocoaRect tk_rect_to_cocoa(int x, int y, int width, int height, int total_height);
ScreenPoint cocoa_point_to_tk(double x, double y, int total_height);

// Capsule centre at first start: horizontally centred, a compact capsule 54 points above
// the bottom of the usable area.
struct CenterPoint {
  double x = 0;
  double y = 0;
};
CenterPoint default_capsule_center(const ScreenRect& primary);

}  // namespace sonavel
