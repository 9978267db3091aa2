#include "overlay/cairo/cairo_capsule_raster.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "overlay/glow.h"

namespace sonavel {
namespace {

// The ellipse inside a box (a path of its own).
void ellipse_path(cairo_t* cr, double x1, double y1, double x2, double y2, double start = 0,
                  double end = 2 * std::numbers::pi, bool clockwise = true) {
  double rx = std::abs(x2 - x1) / 2, ry = std::abs(y2 - y1) / 2;
  if (rx <= 0 || ry <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, (x1 + x2) / 2, (y1 + y2) / 2);
  cairo_scale(cr, rx, ry);
  cairo_new_sub_path(cr);
  if (clockwise)
    cairo_arc(cr, 0, 0, 1, start, end);
  else
    cairo_arc_negative(cr, 0, 0, 1, start, end);
  cairo_restore(cr);
}

void pill_path(cairo_t* cr, double w, double h) {
  double r = std::max(1, static_cast<int>(h) / 2);
  r = std::min(r, w / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -std::numbers::pi / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, std::numbers::pi / 2);
  cairo_arc(cr, r, h - r, r, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr, r, r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
}

// The pill as pill_path draws it: the points within `radius` of its inner rectangle.
struct Pill {
  double left, top, right, bottom, radius;
  Pill(double w, double h) {
    radius = std::min<double>(std::max(1, static_cast<int>(h) / 2), w / 2);
    left = radius, top = radius, right = w - radius, bottom = h - radius;
  }
  // Whether the disc around (x, y) of radius `r` lies inside, give or take a fiftieth of a
  // pixel: that much past the edge changes no pixel's coverage by 2 %.
  bool holds(double x, double y, double r) const {
    double dx = std::max({left - x, 0.0, x - right}), dy = std::max({top - y, 0.0, y - bottom});
    return std::hypot(dx, dy) + r <= radius + 0.02;
  }
  // Whether the shape is drawn inside without a clip (checked on a disc or box around it).
  bool holds(const CapsuleShape& s) const {
    const auto& n = s.numbers;
    switch (s.kind) {
      case CapsuleShape::Kind::rectangle:
        return holds(n[0], n[1], 0) && holds(n[2], n[1], 0) && holds(n[0], n[3], 0) &&
               holds(n[2], n[3], 0);
      case CapsuleShape::Kind::oval:
        return holds((n[0] + n[2]) / 2, (n[1] + n[3]) / 2,
                     std::max(std::abs(n[2] - n[0]), std::abs(n[3] - n[1])) / 2);
      case CapsuleShape::Kind::line:
        return holds(n[0], n[1], n[4] / 2) && holds(n[2], n[3], n[4] / 2);
      case CapsuleShape::Kind::arc: {
        // Points along the arc every 5 degrees; between two of them the curve strays from
        // the chord by less than rx (1 - cos 2.5°), under a thousandth of the radius.
        double cx = (n[0] + n[2]) / 2, cy = (n[1] + n[3]) / 2;
        double rx = std::abs(n[2] - n[0]) / 2, ry = std::abs(n[3] - n[1]) / 2;
        double reach = n[4] / 2 + 1e-3 * std::max(rx, ry);
        int steps = std::max(1, static_cast<int>(std::ceil(std::abs(n[6]) / 5)));
        for (int k = 0; k <= steps; ++k) {
          double angle = -(n[5] + n[6] * k / steps) * std::numbers::pi / 180;
          if (!holds(cx + rx * std::cos(angle), cy + ry * std::sin(angle), reach)) return false;
        }
        return true;
      }
      case CapsuleShape::Kind::text:
        return false;
    }
    return false;
  }
};

void draw_text(cairo_t* cr, const CapsuleShape& s) {
  cairo_select_font_face(cr, s.font_family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, s.font_size);
  cairo_font_extents_t font{};
  cairo_font_extents(cr, &font);
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = s.text.find('\n', start);
    lines.push_back(s.text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Anchored at the left middle: the block of lines is centred on the anchor's height.
  double line_height = font.ascent + font.descent;
  double top = s.numbers[1] - line_height * static_cast<double>(lines.size()) / 2;
  for (size_t i = 0; i < lines.size(); ++i) {
    cairo_move_to(cr, s.numbers[0],
                  std::round(top + static_cast<double>(i) * line_height + font.ascent));
    cairo_show_text(cr, lines[i].c_str());
  }
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// A malformed colour draws black.
Rgb parse_color(const std::string& color) {
  std::array<int, 3> c = parse_hex(color).value_or(std::array<int, 3>{});
  return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
}

void set_color(cairo_t* cr, const std::string& color) {
  Rgb c = parse_color(color);
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

bool is_fill(const CapsuleShape& s) {
  return s.kind == CapsuleShape::Kind::rectangle || s.kind == CapsuleShape::Kind::oval;
}

// Adds one shape's outline to the current path.
void add_path(cairo_t* cr, const CapsuleShape& s) {
  const auto& n = s.numbers;
  switch (s.kind) {
    case CapsuleShape::Kind::rectangle:
      // Always clockwise, like the ellipses: overlapping parts of one fill add up, never cancel.
      cairo_rectangle(cr, std::min(n[0], n[2]), std::min(n[1], n[3]), std::abs(n[2] - n[0]),
                      std::abs(n[3] - n[1]));
      break;
    case CapsuleShape::Kind::oval:
      ellipse_path(cr, n[0], n[1], n[2], n[3]);
      break;
    case CapsuleShape::Kind::line:
      cairo_move_to(cr, n[0], n[1]);
      cairo_line_to(cr, n[2], n[3]);
      break;
    case CapsuleShape::Kind::arc: {
      // Degrees counter-clockwise from 3 o'clock, y downwards: negative Cairo angles.
      double start = -n[5] * std::numbers::pi / 180, end = -(n[5] + n[6]) * std::numbers::pi / 180;
      ellipse_path(cr, n[0], n[1], n[2], n[3], start, end, n[6] < 0);
      break;
    }
    case CapsuleShape::Kind::text:
      break;
  }
}

// Fills or strokes the current path in the way `s` is drawn.
void paint_path(cairo_t* cr, const CapsuleShape& s) {
  if (is_fill(s)) {
    cairo_fill(cr);
    return;
  }
  cairo_set_line_width(cr, s.numbers[4]);
  bool line = s.kind == CapsuleShape::Kind::line;
  cairo_set_line_cap(cr, line ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_stroke(cr);
}

// Whether `b` is painted exactly as `a`: one path can then take both, and where they overlap
// no anti-aliased seam shows.
bool same_paint(const CapsuleShape& a, const CapsuleShape& b) {
  if (a.kind == CapsuleShape::Kind::text || a.color != b.color) return false;
  if (is_fill(a)) return is_fill(b);
  return a.kind == b.kind && a.numbers[4] == b.numbers[4];
}

// The painter draws its colour ramps (the wave, the glow fill) as hundreds of small pieces,
// each in its own colour: line segments joined end to start and moving right, or rectangles
// of one height side by side. Such a run is drawn as one shape under a horizontal gradient
// through the pieces' colours, which looks the same and costs one fill instead of hundreds.
bool continues_ramp(const CapsuleShape& previous, const CapsuleShape& next) {
  const auto &p = previous.numbers, &n = next.numbers;
  if (next.kind != previous.kind) return false;
  if (next.kind == CapsuleShape::Kind::line)
    return n[4] == p[4] && n[0] == p[2] && n[1] == p[3] && n[2] > n[0];
  if (next.kind == CapsuleShape::Kind::rectangle)
    return n[1] == p[1] && n[3] == p[3] && n[0] == p[2] && n[2] > n[0];
  return false;
}

size_t ramp_end(const std::vector<CapsuleShape>& shapes, size_t first) {
  const CapsuleShape& s = shapes[first];
  bool starts = (s.kind == CapsuleShape::Kind::line || s.kind == CapsuleShape::Kind::rectangle) &&
                s.numbers[2] > s.numbers[0];
  size_t end = first + 1;
  while (starts && end < shapes.size() && continues_ramp(shapes[end - 1], shapes[end])) ++end;
  constexpr size_t kShortestRamp = 3;
  return end - first >= kShortestRamp ? end : first;
}

// The stops of a ramp's gradient: a piece's colour at its middle, for each piece whose colour
// differs from the piece before (neighbouring pieces often round to the same colour), and the
// last piece's.
cairo_pattern_t* ramp_gradient(const std::vector<CapsuleShape>& shapes, size_t first, size_t end) {
  double left = shapes[first].numbers[0], right = shapes[end - 1].numbers[2];
  cairo_pattern_t* ramp = cairo_pattern_create_linear(left, 0, right, 0);
  for (size_t i = first; i < end; ++i) {
    if (i > first && i + 1 < end && shapes[i].color == shapes[i - 1].color) continue;
    const auto& n = shapes[i].numbers;
    Rgb c = parse_color(shapes[i].color);
    cairo_pattern_add_color_stop_rgb(ramp, ((n[0] + n[2]) / 2 - left) / (right - left), c.r, c.g,
                                     c.b);
  }
  return ramp;
}

// How far a point lies from the line through a and b.
double distance_from_line(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay, length = std::hypot(dx, dy);
  if (length == 0) return std::hypot(px - ax, py - ay);
  return std::abs((px - ax) * dy - (py - ay) * dx) / length;
}

// The joined segments' path, leaving out the corners that bend it by under a twentieth of a
// pixel: the wave's pieces are under half a pixel long, and Cairo's stroke costs per corner.
void ramp_path(cairo_t* cr, const std::vector<CapsuleShape>& shapes, size_t first, size_t end) {
  constexpr double kUnseen = 0.05;
  double ax = shapes[first].numbers[0], ay = shapes[first].numbers[1];
  cairo_move_to(cr, ax, ay);
  size_t kept = first;  // the piece whose start is the last point drawn
  for (size_t i = first + 1; i < end; ++i) {
    // Can the chord from the last point drawn to the end of piece i stand in for the pieces
    // kept..i? Then the corners between them go.
    double bx = shapes[i].numbers[2], by = shapes[i].numbers[3];
    bool straight = true;
    for (size_t j = kept; j < i && straight; ++j)
      straight =
          distance_from_line(shapes[j].numbers[2], shapes[j].numbers[3], ax, ay, bx, by) < kUnseen;
    if (straight) continue;
    ax = shapes[i - 1].numbers[2], ay = shapes[i - 1].numbers[3];
    cairo_line_to(cr, ax, ay);
    kept = i;
  }
  cairo_line_to(cr, shapes[end - 1].numbers[2], shapes[end - 1].numbers[3]);
}

void draw_ramp(cairo_t* cr, const std::vector<CapsuleShape>& shapes, size_t first, size_t end) {
  const CapsuleShape& head = shapes[first];
  cairo_pattern_t* ramp = ramp_gradient(shapes, first, end);
  cairo_set_source(cr, ramp);
  cairo_pattern_destroy(ramp);
  if (head.kind == CapsuleShape::Kind::rectangle) {
    double left = head.numbers[0], top = std::min(head.numbers[1], head.numbers[3]);
    cairo_rectangle(cr, left, top, shapes[end - 1].numbers[2] - left,
                    std::abs(head.numbers[3] - head.numbers[1]));
  } else {
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
    ramp_path(cr, shapes, first, end);
  }
  paint_path(cr, head);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

}  // namespace

void rasterize_capsule(const CapsuleFrame& frame, int margin, ArgbImage& image) {
  image.reset(frame.width() + 2 * margin, frame.height() + 2 * margin);
  if (image.width == 0 || image.height == 0) return;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(image.pixels.data()), CAIRO_FORMAT_ARGB32, image.width,
      image.height, image.width * 4);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, margin, margin);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Everything is cut to the pill; a clip of its curved outline makes Cairo build and apply
  // a mask for each shape, so only the shapes that reach outside it get the clip.
  const Pill pill(frame.width(), frame.height());
  const std::vector<CapsuleShape>& shapes = frame.shapes();
  for (size_t i = 0; i < shapes.size();) {
    size_t end = ramp_end(shapes, i);
    const bool ramp = end > i;
    if (!ramp) {
      end = i + 1;
      if (shapes[i].kind != CapsuleShape::Kind::text)
        while (end < shapes.size() && same_paint(shapes[i], shapes[end])) ++end;
    }
    bool clip = false;
    for (size_t j = i; j < end && !clip; ++j) clip = !pill.holds(shapes[j]);
    if (clip) {
      cairo_save(cr);
      pill_path(cr, frame.width(), frame.height());
      cairo_clip(cr);
    }
    if (ramp) {
      draw_ramp(cr, shapes, i, end);
    } else {
      set_color(cr, shapes[i].color);
      if (shapes[i].kind == CapsuleShape::Kind::text) {
        draw_text(cr, shapes[i]);
      } else {
        // The painter's pill repeats one circle four times when it is round; once will do.
        for (size_t j = i; j < end; ++j)
          if (j == i || !(shapes[j] == shapes[j - 1])) add_path(cr, shapes[j]);
        paint_path(cr, shapes[i]);
      }
    }
    if (clip) cairo_restore(cr);
    i = end;
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

}  // namespace sonavel
