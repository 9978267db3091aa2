#pragma once
// The capsule's window on Tk: a borderless, topmost root window holding one canvas, its
// corners cut to the pill with the X Shape extension.
#include <memory>

#include "overlay/capsule_surface.h"
#include "runtime/tk/tk_main_loop.h"

namespace sonavel {

// Main thread. Configures the loop's root window (hidden until the overlay shows it) and
// creates the canvas. The loop must outlive the surface.
std::unique_ptr<CapsuleSurface> create_tk_capsule_surface(TkMainLoop& loop);

}  // namespace sonavel
