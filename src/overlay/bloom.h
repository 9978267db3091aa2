#pragma once
// The capsule's glow where the desktop blends window pixels: light from the drawing's bright
// parts spreads under and around it into a transparent margin.
#include "overlay/argb_image.h"

namespace sonavel {

// Transparent margin on every side of a window that carries the glow, in pixels.
inline constexpr int BLOOM_PAD = 28;
// Share of a pixel's light that reappears as glow.
inline constexpr double BLOOM_STRENGTH = 0.9;

// Blurs the image's pixels, each weighted by its brightness, so that the glow fades out
// `reach` pixels away, and lays the result under the drawing at `strength`.
void add_bloom(ArgbImage& image, int reach, double strength);

}  // namespace sonavel
