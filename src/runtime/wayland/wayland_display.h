#pragma once
// Whether this session has a Wayland compositor to talk to.
#include <optional>
#include <string>

namespace sonavel {

// The compositor's socket name ($WAYLAND_DISPLAY, else "wayland-0", in $XDG_RUNTIME_DIR) when a
// connection to it succeeds; nothing otherwise. A stale socket whose compositor has gone
// counts as none. Connects and disconnects again; any thread.
std::optional<std::string> reachable_wayland_display();

}  // namespace sonavel
