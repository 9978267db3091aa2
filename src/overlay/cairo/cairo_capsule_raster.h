#pragma once
// Draws a recorded capsule frame anti-aliased with Cairo. Portable (no window system), so the
// Tk surface uses it and the tests check its edges headless.
#include "overlay/argb_image.h"
#include "overlay/capsule_frame.h"

namespace sonavel {

// Clears `image` to (frame width + 2 × margin) × (frame height + 2 × margin) pixels and draws
// the frame's shapes in order, the capsule's top-left corner at (margin, margin), clipped to
// the capsule's pill (radius half its height) as its window always was.
void rasterize_capsule(const CapsuleFrame& frame, int margin, ArgbImage& image);

}  // namespace sonavel
