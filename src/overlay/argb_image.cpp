/*
 * Finds the box around all differing pixels by comparing whole rows first, then scanning each
 * unequal row inwards from both ends.
 */
#include "overlay/argb_image.h"

#include <algorithm>
#include <cstring>

namespace sonavel {

std::optional<PixelRect> changed_area(const ArgbImage& before, const ArgbImage& after) {
  if (before.width != after.width || before.height != after.height)
    return PixelRect{0, 0, after.width, after.height};
  int left = after.width, right = -1, top = -1, bottom = -1;
  const auto row_bytes = static_cast<size_t>(after.width) * sizeof(uint32_t);
  for (int y = 0; y < after.height; ++y) {
    const uint32_t* a = &before.pixels[static_cast<size_t>(y) * after.width];
    const uint32_t* b = &after.pixels[static_cast<size_t>(y) * after.width];
    if (std::memcmp(a, b, row_bytes) == 0) continue;
    if (top < 0) top = y;
    bottom = y;
    // memcmp found a difference in this row, so both scans stop at a differing pixel before
    // running off it.
    int first = 0, last = after.width - 1;
    while (a[first] == b[first]) ++first;
    while (a[last] == b[last]) --last;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (top < 0) return std::nullopt;
  // Both edges are inclusive: left 2 and right 4 give a width of 3.
  return PixelRect{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace sonavel
