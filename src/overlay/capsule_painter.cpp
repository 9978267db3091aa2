/*
 * Paints a frame from a model it never changes. `paint_capsule` rounds the eased size to whole
 * units, then picks one drawing path from the state and look, and that path builds its picture
 * from rectangles, ovals, lines, arcs and text. Later shapes cover earlier ones, so the order of
 * calls within each helper is part of the picture. The canvas calls take a colour but no separate
 * opacity, so fades are worked into the colour string before drawing. Motion comes entirely from
 * the model's phases and energies, which must have been stepped beforehand.
 */
#include "overlay/capsule_painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "overlay/glow.h"

namespace sonavel {
namespace {

void circle(CapsuleCanvas& canvas, double cx, double cy, double r, std::string_view fill) {
  canvas.oval(cx - r, cy - r, cx + r, cy + r, fill);
}

// Two crossing rectangles leave the four corners open and four discs fill them. The pieces
// overlap, so the fill should be a solid colour. `r` must not exceed half the shorter side, or a
// rectangle turns inside out; at exactly half, as in a 20 by 10 box with r = 5, the second
// rectangle has no height and the discs form the round ends.
void rounded_rectangle(CapsuleCanvas& canvas, double x1, double y1, double x2, double y2, double r,
                       std::string_view fill) {
  canvas.rectangle(x1 + r, y1, x2 - r, y2, fill);
  canvas.rectangle(x1, y1 + r, x2, y2 - r, fill);
  double d = 2 * r;
  canvas.oval(x1, y1, x1 + d, y1 + d, fill);
  canvas.oval(x2 - d, y1, x2, y1 + d, fill);
  canvas.oval(x1, y2 - d, x1 + d, y2, fill);
  canvas.oval(x2 - d, y2 - d, x2, y2, fill);
}

void rounded_outline(CapsuleCanvas& canvas, double x1, double y1, double x2, double y2, double r,
                     double width, std::string_view color) {
  canvas.line(x1 + r, y1, x2 - r, y1, width, color);
  canvas.line(x1 + r, y2, x2 - r, y2, width, color);
  canvas.line(x1, y1 + r, x1, y2 - r, width, color);
  canvas.line(x2, y1 + r, x2, y2 - r, width, color);
  double d = 2 * r;
  // Arcs take a start angle and an extent in degrees, counted anticlockwise from the right: 90 to
  // 180 is the top left corner, 0 to 90 the top right.
  canvas.arc(x1, y1, x1 + d, y1 + d, 90, 90, width, color);
  canvas.arc(x2 - d, y1, x2, y1 + d, 0, 90, width, color);
  canvas.arc(x1, y2 - d, x1 + d, y2, 180, 90, width, color);
  canvas.arc(x2 - d, y2 - d, x2, y2, 270, 90, width, color);
}

// Whole-number division, so a height of 19 gives 9. The floor of 1 keeps a very flat pill from
// having no radius.
double pill_radius(int height) {
  return std::max(1, height / 2);
}

void draw_pill(CapsuleCanvas& canvas, int w, int h, std::string_view fill) {
  rounded_rectangle(canvas, 0, 0, w, h, pill_radius(h), fill);
}

void draw_wave(const CapsuleModel& m, CapsuleCanvas& canvas, double cx, double cy,
               double container_width) {
  // While listening, wave energy heads for at least 0.12, so this threshold hides the line just at
  // the start, before the energy has built up.
  if (m.state != StatusState::listening || m.wave_energy < 0.03) return;
  // A container 200 wide gives a span of 175; below 53 the minimum span takes over.
  double span = std::max(WAVE_MIN_SPAN, container_width - WAVE_HORIZONTAL_INSET);
  double max_amplitude = (COMPACT_HEIGHT - 3) / 2 * WAVE_AMPLITUDE_SCALE;
  double left = cx - span / 2;
  double line_width = std::max(1.0, WAVE_LINE_WIDTH_SCALE * max_amplitude);
  double amplitude = max_amplitude * m.wave_energy;
  // About one segment per 0.45 units, short enough for the straight pieces to read as a curve: a
  // span of 28 gives 62.
  int n = std::max(48, static_cast<int>(span / 0.45));
  double wavelength = span / WAVE_WAVELENGTH_DIVISOR;
  // Subtracting the phase makes the wave travel to the right as the phase grows. The divisor fits
  // 2.35 wavelengths into the span, whatever its width.
  auto point = [&](int i) {
    double x = left + span * i / n;
    double y = cy + amplitude * std::sin(2 * std::numbers::pi * (x - left) / wavelength - m.phase);
    return std::pair{x, y};
  };
  // Each end point is carried over as the next start, so the segments join without gaps and each
  // point is computed once.
  auto previous = point(0);
  for (int i = 0; i < n; ++i) {
    auto next = point(i + 1);
    std::string tint = blend_hex(LISTENING_WAVE_GRADIENT[0], LISTENING_WAVE_GRADIENT[1],
                                 static_cast<double>(i) / std::max(n - 1, 1));
    canvas.line(previous.first, previous.second, next.first, next.second, line_width,
                accent_color(m, tint, WAVE_OPACITY / 0.82));
    previous = next;
  }
}

// Draws the mark on a pill that is already painted. States other than busy, ready and listening
// get no mark and leave the pill bare.
void draw_voice_mark(const CapsuleModel& m, CapsuleCanvas& canvas, double cx, double cy,
                     double container_width, std::string_view accent) {
  const double mark_size = std::max(6.0, COMPACT_HEIGHT - 2);
  if (m.state == StatusState::busy) {
    // An exclamation mark, with all its parts scaled from `mark_size`. At size 6 the stem unit is
    // 2.52, so the line ends 0.38 below the centre and the dot starts 0.88 below it.
    double stem = 0.42 * mark_size;
    double width = std::max(1.0, 0.1 * mark_size) + 0.2;
    std::string color = accent_color(m, accent);
    canvas.line(cx, cy - 0.75 * stem, cx, cy + 0.15 * stem, width, color);
    double d = 0.12 * mark_size;
    canvas.oval(cx - d, cy + 0.35 * stem, cx + d, cy + 0.35 * stem + 2 * d, color);
  } else if (m.state == StatusState::ready) {
    // The idle marks fade by blending from this same panel colour, so at low opacity they sink
    // into the pill. For the bars, idle opacity from 0.2 to 0.7 becomes a blend of 0.164 to 0.574.
    std::string panel = panel_color(m, status_look(StatusState::ready).panel);
    if (m.listening_style == ListeningLook::classic) {
      const double offsets[] = {-3, 0, 3};
      const double half_heights[] = {1, 2, 1};
      for (int i = 0; i < 3; ++i) {
        std::string tint =
            blend_hex(LISTENING_WAVE_GRADIENT[0], LISTENING_WAVE_GRADIENT[1], i / 2.0);
        std::string fill = blend_hex(panel, tint, 0.82 * m.idle_dot_opacity());
        canvas.line(cx + offsets[i], cy - half_heights[i], cx + offsets[i], cy + half_heights[i],
                    1.25, fill);
      }
    } else {
      circle(canvas, cx, cy, IDLE_DOT_DIAMETER / 2,
             blend_hex(panel, IDLE_DOT_COLOR, m.idle_dot_opacity()));
    }
  } else if (m.state == StatusState::listening) {
    draw_wave(m, canvas, cx, cy, container_width);
  }
}

void draw_glow_fill(const CapsuleModel& m, CapsuleCanvas& canvas, int w, int h) {
  auto [left, right] = cool_breath_colors(m.wave_energy);
  // One strip per unit of width, but at least 12 so a narrow capsule still shows a gradient. Each
  // strip takes the colour at its middle: with 100 strips the blend runs from 0.005 to 0.995.
  int strips = std::max(12, w);
  for (int i = 0; i < strips; ++i) {
    double x1 = static_cast<double>(w) * i / strips;
    double x2 = static_cast<double>(w) * (i + 1) / strips;
    canvas.rectangle(x1, 0, x2, h, blend_hex(left, right, (i + 0.5) / strips));
  }
  double e = m.wave_energy;
  // The sheen's centre drifts between 0.24 and 0.44 of the width with the sine of the phase, and
  // the oval grows and brightens with wave energy.
  double cx = w * (0.34 + 0.1 * std::sin(m.phase));
  double cy = 0.45 * h;
  double rx = w * (0.16 + 0.04 * e);
  double ry = h * (0.28 + 0.08 * e);
  canvas.oval(cx - rx, cy - ry, cx + rx, cy + ry,
              blend_hex(blend_hex(left, right, 0.35), COOL_SHEEN, 0.28 + 0.34 * e));
}

void draw_alien_disc(const CapsuleModel& m, CapsuleCanvas& canvas, int w, int h) {
  double radius = std::min(w, h) / 2.0;
  double cx = w / 2.0, cy = h / 2.0;
  double b = breath_triangle(m.breath_phase);
  double e = m.wave_energy;
  std::string mid, inner, core;
  double scale, core_share;
  if (m.state == StatusState::ready) {
    mid = "#0ec85a", inner = "#b8ffc8", core = "#f7fff8";
    scale = 1.04, core_share = 0.2;
  } else if (m.state == StatusState::listening) {
    mid = "#1096d8", inner = "#c4f2ff", core = "#f2fbff";
    // Voice swells the whole disc and also widens the core's share of it, so the core grows faster
    // than the rings.
    scale = 1.08 + 0.08 * e, core_share = 0.2 + 0.08 * e;
  } else {
    mid = blend_hex("#6b1410", "#eb4a32", b), inner = "#ffb08a", core = "#ffe8d2";
    scale = 0.9 + 0.22 * b, core_share = 0.16 + 0.1 * b;
  }
  double r = radius * scale;
  // Largest first, since each circle covers the middle of the last. When ready with a radius of
  // 20, r is 20.8 and the circles are about 19.1, 12.1 and 4.2.
  circle(canvas, cx, cy, 0.92 * r, mid);
  circle(canvas, cx, cy, 0.58 * r, inner);
  circle(canvas, cx, cy, r * core_share, core);
}

void draw_anamorphic_lens(const CapsuleModel& m, CapsuleCanvas& canvas, int w, int h) {
  double radius = std::min(w, h) / 2.0;
  double cx = w / 2.0, cy = h / 2.0;
  circle(canvas, cx, cy, radius, "#10141c");
  if (is_processing_state(m.state)) {
    // One cycle of the red dot: it grows until 0.4, holds until 0.48, then dims to nothing at
    // 0.96. At 0.72 `dim` is 0.5. Entering processing resets the phase to 0, so the first cycle
    // starts from the dark dot.
    double life = m.phase - std::floor(m.phase);
    double grow = std::min(1.0, life / 0.4);
    double dim = life < 0.48 ? 1.0 : std::max(0.0, 1.0 - (life - 0.48) / 0.48);
    if (dim > 0.02)
      circle(canvas, cx, cy, radius * (0.03 + 0.035 * grow),
             blend_hex("#6b1410", "#eb4a32", grow * dim));
  } else if (m.state == StatusState::listening) {
    // The phase counts whole turns here, so its wrap from 1 to 0 lands on the same angle. The
    // beads sit opposite each other, and the half-turn offset makes one swell while the other
    // shrinks.
    double a = m.phase * 6.283185;
    double c = 0.46 * radius;
    const char* colors[2] = {"#ffc87a", "#ebf5ff"};
    for (int k = 0; k < 2; ++k) {
      double sign = k == 0 ? 1.0 : -1.0;
      double bead = radius * (0.06 + 0.05 * m.wave_energy) *
                    (0.88 + 0.12 * std::sin(2 * a + k * std::numbers::pi));
      circle(canvas, cx + sign * c * std::cos(a), cy + sign * c * std::sin(a), bead, colors[k]);
    }
  }
}

void draw_alert_pill(const CapsuleModel& m, CapsuleCanvas& canvas, int w, int h,
                     std::string_view accent) {
  double r = pill_radius(h);
  double pulse = 0.86 + 0.14 * breath_triangle(m.breath_phase);
  bool error = m.state == StatusState::error;
  std::string_view body = error ? "#17080d" : "#170e06";
  std::string_view wash = error ? "#4a1824" : "#4a2c0d";
  std::string_view text_color = error ? "#f6ecee" : "#f6eedc";
  draw_pill(canvas, w, h, body);
  // The wash starts outside the pill and its right edge stops at 78, reached from a width of 170,
  // so longer pills are tinted just at the left.
  canvas.oval(-6, -4, std::min(0.46 * w, 78.0), h + 4, blend_hex(body, wash, 0.72));
  // Centred one radius from the left edge, so the light sits in the middle of the rounded end.
  circle(canvas, r, h / 2.0, r * (0.52 + 0.04 * pulse), color_with_opacity(accent, 0.55 * pulse));
  circle(canvas, r, h / 2.0, 0.22 * r, blend_hex(accent, "#fff6ec", 0.42));
  // The same width as ALERT_TEXT_MIN_CAPSULE_WIDTH, which hides the label of the GPU-drawn
  // capsule; change the two together.
  if (w >= 132)
    canvas.text(ALERT_TEXT_LEADING, h / 2.0, alert_text(m.message), text_color, ALERT_FONT_FAMILY,
                ALERT_FONT_SIZE);
}

}  // namespace

CanvasSize capsule_canvas_size(const CapsuleModel& model) {
  return {static_cast<int>(std::nearbyint(model.width)),
          static_cast<int>(std::nearbyint(model.height))};
}

std::string accent_color(const CapsuleModel& model, std::string_view accent, double opacity_scale) {
  const StatusLook& look = status_look(model.state);
  double opacity =
      is_alert_state(model.state) ? ALERT_ALPHA * opacity_scale : look.mark_opacity * opacity_scale;
  return color_with_opacity(accent, opacity);
}

std::string panel_color(const CapsuleModel& model, std::string_view panel) {
  return color_with_opacity(panel, status_look(model.state).panel_opacity);
}

void paint_capsule(const CapsuleModel& m, CapsuleCanvas& canvas) {
  auto [w, h] = capsule_canvas_size(m);
  const StatusLook& look = status_look(m.state);
  const ListeningLook style = m.listening_style;
  const bool core_state = m.state == StatusState::ready || m.state == StatusState::listening ||
                          is_processing_state(m.state);
  // Order matters: alerts override every look. Glow has its own drawing only while listening, so
  // its other states fall through to the pill and mark, as classic does.
  if (is_alert_state(m.state)) {
    draw_alert_pill(m, canvas, w, h, look.accent);
  } else if (style == ListeningLook::glow && m.state == StatusState::listening) {
    draw_glow_fill(m, canvas, w, h);
  } else if (style == ListeningLook::alien && core_state) {
    draw_alien_disc(m, canvas, w, h);
  } else if (style == ListeningLook::anamorphic && core_state) {
    draw_anamorphic_lens(m, canvas, w, h);
  } else {
    draw_pill(canvas, w, h, panel_color(m, look.panel));
    if (m.state == StatusState::listening) {
      // Half a unit of inset keeps the one-wide stroke wholly on the canvas, and the smaller
      // radius follows that inset. The outline brightens with the level, from a scale of 0.28 to
      // 0.58.
      double r = std::max(1.0, pill_radius(h) - 1);
      rounded_outline(canvas, 0.5, 0.5, w - 0.5, h - 0.5, r, 1,
                      accent_color(m, look.accent, 0.28 + 0.3 * m.level));
    }
    draw_voice_mark(m, canvas, w / 2.0, h / 2.0, w, look.accent);
  }
}

}  // namespace sonavel
