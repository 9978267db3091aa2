#pragma once
// Drawing port for the capsule's simple-shape renderer.
//
// Called on the interface thread by paint_capsule, once per frame, after the surface has
// cleared itself and sized itself to the capsule. Coordinates are canvas points, origin
// top-left. Filled shapes have no outline. Colours are "#rrggbb".
#include <string>
#include <string_view>

namespace sonavel {

class CapsuleCanvas {
 public:
  virtual ~CapsuleCanvas() = default;
  virtual void rectangle(double x1, double y1, double x2, double y2, std::string_view fill) = 0;
  // The ellipse inside the bounding box.
  virtual void oval(double x1, double y1, double x2, double y2, std::string_view fill) = 0;
  // A straight segment with round caps (and joins).
  virtual void line(double x1, double y1, double x2, double y2, double width,
                    std::string_view color) = 0;
  // An open arc of the ellipse in the box, angles in degrees counter-clockwise from 3 o'clock.
  virtual void arc(double x1, double y1, double x2, double y2, double start, double extent,
                   double width, std::string_view color) = 0;
  // Text anchored at its left middle, lines left-justified.
  virtual void text(double x, double y, std::string_view text, std::string_view color,
                    std::string_view font_family, int font_size) = 0;
};

}  // namespace sonavel
