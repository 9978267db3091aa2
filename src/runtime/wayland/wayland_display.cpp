#include "runtime/wayland/wayland_display.h"

#include <wayland-client.h>

#include <cstdlib>

namespace sonavel {

std::optional<std::string> reachable_wayland_display() {
  const char* socket = std::getenv("WAYLAND_SOCKET");
  const char* name = std::getenv("WAYLAND_DISPLAY");
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  // libwayland prints an error of its own when it has no folder to look in.
  const bool absolute = name && name[0] == '/';
  if (!(socket && *socket) && !absolute && !(runtime_dir && *runtime_dir)) return std::nullopt;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  wl_display_disconnect(display);
  return std::string(name && *name ? name : "wayland-0");
}

}  // namespace sonavel
