#pragma once
// A capsule surface for runs without a window system: nothing is drawn, the overlay's
// timers and statuses work as usual, and run() drives a plain main loop until close().
#include <memory>

#include "overlay/capsule_surface.h"
#include "runtime/plain_main_loop.h"

namespace sonavel {

// `loop` must be the loop the overlay schedules on and must outlive the surface.
std::unique_ptr<CapsuleSurface> create_headless_capsule_surface(PlainMainLoop& loop);

}  // namespace sonavel
