/*
 * Draws the tray orb pixel by pixel and lays the update dot over it. ready_orb_icon renders each
 * size from formulas that scale with it, and with_update_dot then works on finished pixmaps of
 * other sizes too. Both keep four bytes a pixel in A, R, G, B order, with colours not multiplied
 * by alpha, which the dot's blending relies on.
 */
#include "tray/tray_icon.h"

#include <algorithm>
#include <cmath>

#include "cards/card.h"

namespace sonavel {
namespace {

std::uint8_t channel(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0), 0L, 255L));
}

StatusIconPixmap orb(int size, bool listening) {
  StatusIconPixmap pixmap{size, size,
                          std::vector<std::uint8_t>(static_cast<size_t>(size * size * 4))};
  // At size 22 the centre is 11 and the radius 9.24, so cover is full up to 8.74 pixels from the
  // centre, half at 9.24 and gone at 9.74.
  const double center = size / 2.0, radius = size * 0.42;
  const double light_x = center - radius * 0.35, light_y = center - radius * 0.4;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double distance = std::hypot(px - center, py - center);
      // Coverage of the disc's edge, one pixel wide, for a smooth outline.
      double cover = std::clamp(radius + 0.5 - distance, 0.0, 1.0);
      double r = ACCENT.red, g = ACCENT.green, b = ACCENT.blue;
      // Falls from 1 at the light point to 0 at 1.1 radii from it. The factor 0.75 below keeps the
      // brightest spot tinted: a channel of 0.2 rises to 0.8 there.
      double shine = std::max(0.0, 1.0 - std::hypot(px - light_x, py - light_y) / (radius * 1.1));
      r += (1.0 - r) * shine * 0.75;
      g += (1.0 - g) * shine * 0.75;
      b += (1.0 - b) * shine * 0.75;
      double alpha = cover;
      if (listening) {
        double ring =
            std::clamp(1.0 - std::abs(distance - (radius + size * 0.05)) / (size * 0.05), 0.0, 1.0);
        if (ring > 0) {
          r = r * (1 - ring) + ring;
          g = g * (1 - ring) + ring;
          b = b * (1 - ring) + ring;
          // The ring reaches past the disc, where cover is 0; taking the larger alpha keeps it
          // visible there.
          alpha = std::max(alpha, ring);
        }
      }
      std::uint8_t* p = &pixmap.argb[static_cast<size_t>((y * size + x) * 4)];
      p[0] = channel(alpha);
      p[1] = channel(r);
      p[2] = channel(g);
      p[3] = channel(b);
    }
  }
  return pixmap;
}

}  // namespace

std::vector<StatusIconPixmap> ready_orb_icon(bool listening) {
  return {orb(22, listening), orb(44, listening)};
}

std::vector<StatusIconPixmap> with_update_dot(std::vector<StatusIconPixmap> icon) {
  for (StatusIconPixmap& pixmap : icon) {
    // Laid out on an 18-unit square: a 4.5-unit dot whose box starts 12.5 units in from the
    // left and 1 unit down from the top.
    const double unit_x = pixmap.width / 18.0, unit_y = pixmap.height / 18.0;
    const double center_x = 14.75 * unit_x, center_y = 3.25 * unit_y;
    const double radius = 2.25 * std::min(unit_x, unit_y);
    const double rim = 0.75 * std::min(unit_x, unit_y);
    for (int y = 0; y < pixmap.height; ++y) {
      for (int x = 0; x < pixmap.width; ++x) {
        double distance = std::hypot(x + 0.5 - center_x, y + 0.5 - center_y);
        double outer = std::clamp(radius + rim + 0.5 - distance, 0.0, 1.0);
        if (outer <= 0) continue;
        double inner = std::clamp(radius + 0.5 - distance, 0.0, 1.0);
        std::uint8_t* p = &pixmap.argb[static_cast<size_t>((y * pixmap.width + x) * 4)];
        // Source-over: the rim (white) then the dot (black) over what is there.
        double alpha = p[0] / 255.0;
        double colour[3] = {p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
        // A half-covered rim pixel (outer 0.5, inner 0) over an opaque channel of 0.2 gives alpha
        // 1 and 0.5 + 0.2 * 0.5 = 0.6, stored as 153. Well inside the dot both covers are 1, so
        // the rim's share is 0 and the pixel turns black.
        double rim_cover = outer * (1.0 - inner), dot_cover = inner;
        double out_alpha = rim_cover + dot_cover + alpha * (1.0 - outer);
        for (int c = 0; c < 3; ++c) {
          double premultiplied = rim_cover * 1.0 + colour[c] * alpha * (1.0 - outer);
          colour[c] = out_alpha > 0 ? premultiplied / out_alpha : 0.0;
        }
        p[0] = channel(out_alpha);
        p[1] = channel(colour[0]);
        p[2] = channel(colour[1]);
        p[3] = channel(colour[2]);
      }
    }
  }
  return icon;
}

}  // namespace sonavel
