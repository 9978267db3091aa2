#include "runtime/wayland/wayland_display.h"

#include <wayland-client.h>

#include <cstdlib>

namespace sonavel {

std::optional<std::string> reachable_wayland_display() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  wl_display_disconnect(display);
  const char* name = std::getenv("WAYLAND_DISPLAY");
  return std::string(name && *name ? name : "wayland-0");
}

}  // namespace sonavel
