#pragma once
// What a window without per-pixel alpha can show of an anti-aliased capsule: the pixels the
// drawing covers at least half, each opaque in its own colour. The window's shape is cut to
// those pixels, so it never shows a pixel the look did not draw.
#include <cstdint>
#include <vector>

#include "overlay/argb_image.h"

namespace sonavel {

inline constexpr uint8_t COVERED_ALPHA = 128;

// A run of pixels in one row.
struct PixelSpan {
  int x = 0;
  int y = 0;
  int width = 0;
  bool operator==(const PixelSpan&) const = default;
};

// The covered pixels, row by row, left to right (the banded order X shapes want).
std::vector<PixelSpan> covered_spans(const ArgbImage& image);

// Covered pixels become opaque in their own (un-premultiplied) colour, the rest transparent.
void flatten_to_coverage(ArgbImage& image);

}  // namespace sonavel
