/*
 * Records the painter's calls as a list of shapes that can be compared with another frame's and
 * drawn later. reset starts a frame and empties the list; each drawing call then appends one shape
 * through add, so list order is paint order. Coordinates are rounded on the way in, which lets
 * looks_like compare them exactly and keep its tolerance for colours alone.
 */
#include "overlay/capsule_frame.h"

#include <cmath>
#include <cstdlib>

#include "overlay/glow.h"

namespace sonavel {
namespace {

// Thousandths of a point: finer than any rasteriser shows, coarse enough that rounding noise
// in the animation clocks does not count as a change.
double quantized(double value) {
  // For example, 12.34567 becomes 12345.67, rounds to 12346 and is stored as 12.346.
  return std::nearbyint(value * 1000.0) / 1000.0;
}

// "#rrggbb" colours within `levels` of each other in every channel; other texts only when
// equal.
bool colors_close(const std::string& a, const std::string& b, int levels) {
  if (a == b) return true;
  auto x = parse_hex(a), y = parse_hex(b);
  if (!x || !y) return false;
  for (size_t i = 0; i < 3; ++i)
    if (std::abs((*x)[i] - (*y)[i]) > levels) return false;
  return true;
}

}  // namespace

// Shapes are compared pairwise by position, so the same shapes in another order do not match.
// Closeness does not carry over: with `levels` 3, a channel of 10 is close to 13 and 13 to 16, but
// 10 is not close to 16.
bool CapsuleFrame::looks_like(const CapsuleFrame& other, int levels) const {
  if (width_ != other.width_ || height_ != other.height_ || shapes_.size() != other.shapes_.size())
    return false;
  for (size_t i = 0; i < shapes_.size(); ++i) {
    const CapsuleShape &a = shapes_[i], &b = other.shapes_[i];
    if (a.kind != b.kind || a.numbers != b.numbers || a.text != b.text ||
        a.font_family != b.font_family || a.font_size != b.font_size ||
        !colors_close(a.color, b.color, levels))
      return false;
  }
  return true;
}

void CapsuleFrame::reset(int width, int height) {
  width_ = width;
  height_ = height;
  shapes_.clear();
}

CapsuleShape& CapsuleFrame::add(CapsuleShape::Kind kind, std::initializer_list<double> numbers,
                                std::string_view color) {
  // The returned reference lasts only until the next add or reset, since growing the vector may
  // move its shapes.
  CapsuleShape& shape = shapes_.emplace_back();
  shape.kind = kind;
  size_t i = 0;
  // The array holds seven values, which arc fills completely; a shape with fewer leaves the rest
  // at zero.
  for (double n : numbers) shape.numbers[i++] = quantized(n);
  shape.color = color;
  return shape;
}

void CapsuleFrame::rectangle(double x1, double y1, double x2, double y2, std::string_view fill) {
  add(CapsuleShape::Kind::rectangle, {x1, y1, x2, y2}, fill);
}

void CapsuleFrame::oval(double x1, double y1, double x2, double y2, std::string_view fill) {
  add(CapsuleShape::Kind::oval, {x1, y1, x2, y2}, fill);
}

void CapsuleFrame::line(double x1, double y1, double x2, double y2, double width,
                        std::string_view color) {
  add(CapsuleShape::Kind::line, {x1, y1, x2, y2, width}, color);
}

void CapsuleFrame::arc(double x1, double y1, double x2, double y2, double start, double extent,
                       double width, std::string_view color) {
  // The width goes before the angles, unlike in the parameters, so that index 4 is the stroke
  // width of lines and arcs alike.
  add(CapsuleShape::Kind::arc, {x1, y1, x2, y2, width, start, extent}, color);
}

void CapsuleFrame::text(double x, double y, std::string_view text, std::string_view color,
                        std::string_view font_family, int font_size) {
  CapsuleShape& shape = add(CapsuleShape::Kind::text, {x, y}, color);
  shape.text = text;
  shape.font_family = font_family;
  shape.font_size = font_size;
}

}  // namespace sonavel
