#include "tray/tray_icon.h"

#include <algorithm>
#include <cmath>

#include "setup/card.h"

namespace sonavel {
namespace {

std::uint8_t channel(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0), 0L, 255L));
}

StatusIconPixmap orb(int size, bool listening) {
  StatusIconPixmap pixmap{size, size,
                          std::vector<std::uint8_t>(static_cast<size_t>(size * size * 4))};
  const double center = size / 2.0, radius = size * 0.42;
  const double light_x = center - radius * 0.35, light_y = center - radius * 0.4;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double distance = std::hypot(px - center, py - center);
      // Coverage of the disc's edge, one pixel wide, for a smooth outline.
      double cover = std::clamp(radius + 0.5 - distance, 0.0, 1.0);
      double r = ACCENT.red, g = ACCENT.green, b = ACCENT.blue;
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

}  // namespace sonavel
