#include "overlay/cairo/cairo_capsule_raster.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace sonavel {
namespace {

void set_color(cairo_t* cr, const std::string& color) {
  unsigned long rgb = 0;
  if (color.size() == 7 && color[0] == '#') rgb = std::strtoul(color.c_str() + 1, nullptr, 16);
  cairo_set_source_rgb(cr, static_cast<double>((rgb >> 16) & 0xff) / 255.0,
                       static_cast<double>((rgb >> 8) & 0xff) / 255.0,
                       static_cast<double>(rgb & 0xff) / 255.0);
}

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

void draw_shape(cairo_t* cr, const CapsuleShape& s) {
  const auto& n = s.numbers;
  set_color(cr, s.color);
  switch (s.kind) {
    case CapsuleShape::Kind::rectangle:
      cairo_rectangle(cr, std::min(n[0], n[2]), std::min(n[1], n[3]), std::abs(n[2] - n[0]),
                      std::abs(n[3] - n[1]));
      cairo_fill(cr);
      break;
    case CapsuleShape::Kind::oval:
      ellipse_path(cr, n[0], n[1], n[2], n[3]);
      cairo_fill(cr);
      break;
    case CapsuleShape::Kind::line:
      cairo_set_line_width(cr, n[4]);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_move_to(cr, n[0], n[1]);
      cairo_line_to(cr, n[2], n[3]);
      cairo_stroke(cr);
      break;
    case CapsuleShape::Kind::arc: {
      // Degrees counter-clockwise from 3 o'clock, y downwards: negative Cairo angles.
      double start = -n[5] * std::numbers::pi / 180, end = -(n[5] + n[6]) * std::numbers::pi / 180;
      cairo_set_line_width(cr, n[4]);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      ellipse_path(cr, n[0], n[1], n[2], n[3], start, end, n[6] < 0);
      cairo_stroke(cr);
      break;
    }
    case CapsuleShape::Kind::text:
      draw_text(cr, s);
      break;
  }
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
  pill_path(cr, frame.width(), frame.height());
  cairo_clip(cr);
  for (const CapsuleShape& shape : frame.shapes()) draw_shape(cr, shape);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

}  // namespace sonavel
