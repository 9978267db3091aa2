#pragma once
// The X11 session's adapters as one record of the windowing table.
#include "app/platform.h"

namespace sonavel {

// Every part opens only with a reachable X server ($DISPLAY): the capsule and the dialogs on
// Tk, XInput2 raw keys for the hotkey, the clipboard with XTest for insertion, the focused
// top-level window as the destination.
WindowingSystem x11_windowing_system();

}  // namespace sonavel
