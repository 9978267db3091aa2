#pragma once
// The Wayland session's adapters as one record of the windowing table.
#include "app/platform.h"

namespace sonavel {

// Present when a compositor answers on the session's socket. It serves no part yet: under
// Wayland the X11 record serves them all through Xwayland.
WindowingSystem wayland_windowing_system();

}  // namespace sonavel
