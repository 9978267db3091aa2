/*
 * Builds a record with a name and a session probe, setting nothing else.
 */
#include "platform/wayland_system.h"

#include "runtime/wayland/wayland_display.h"

namespace sonavel {

WindowingSystem wayland_windowing_system() {
  WindowingSystem wayland;
  wayland.name = "Wayland";
  wayland.session = reachable_wayland_display;
  return wayland;
}

}  // namespace sonavel
