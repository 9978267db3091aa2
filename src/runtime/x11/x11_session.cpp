/*
 * Opens a connection as the probe and copies its display string before closing, which frees it.
 */
#include "runtime/x11/x11_session.h"

#include <X11/Xlib.h>

namespace sonavel {

std::optional<std::string> reachable_x11_display() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  std::string name = DisplayString(display);
  XCloseDisplay(display);
  return name;
}

}  // namespace sonavel
