#pragma once
// The painter's shapes for one frame, recorded: an unchanged frame is recognised and not
// drawn again (redrawing the same capsule every 33 ms is most of what an idle capsule would
// cost), and a rasteriser draws the shapes later, in order.
#include <array>
#include <string>
#include <vector>

#include "overlay/capsule_canvas.h"

namespace sonavel {

struct CapsuleShape {
  enum class Kind { rectangle, oval, line, arc, text };
  Kind kind = Kind::rectangle;
  // Box or end points (x1, y1, x2, y2), then the line width, then an arc's start and extent;
  // a text's anchor point in the first two.
  std::array<double, 7> numbers{};
  std::string color;
  std::string text;
  std::string font_family;
  int font_size = 0;
  bool operator==(const CapsuleShape&) const = default;
};

class CapsuleFrame final : public CapsuleCanvas {
 public:
  // Starts a frame of the capsule's size in points.
  void reset(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<CapsuleShape>& shapes() const { return shapes_; }
  bool operator==(const CapsuleFrame& other) const {
    return width_ == other.width_ && height_ == other.height_ && shapes_ == other.shapes_;
  }
  // The same shapes in colours at most `levels` apart in each channel. The slow pulse of a
  // resting mark moves its colour by about a level a frame; drawing every such step costs
  // an idle capsule most of its time, and nobody sees a step of three.
  bool looks_like(const CapsuleFrame& other, int levels) const;

  void rectangle(double x1, double y1, double x2, double y2, std::string_view fill) override;
  void oval(double x1, double y1, double x2, double y2, std::string_view fill) override;
  void line(double x1, double y1, double x2, double y2, double width,
            std::string_view color) override;
  void arc(double x1, double y1, double x2, double y2, double start, double extent, double width,
           std::string_view color) override;
  void text(double x, double y, std::string_view text, std::string_view color,
            std::string_view font_family, int font_size) override;

 private:
  CapsuleShape& add(CapsuleShape::Kind kind, std::initializer_list<double> numbers,
                    std::string_view color);

  int width_ = 0;
  int height_ = 0;
  std::vector<CapsuleShape> shapes_;
};

}  // namespace sonavel
