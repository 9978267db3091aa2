#pragma once
// Whether this session has an X server to talk to.
#include <optional>
#include <string>

namespace sonavel {

// The display name ($DISPLAY) when a connection to its server succeeds; nothing otherwise.
// Connects and disconnects again; any thread.
std::optional<std::string> reachable_x11_display();

}  // namespace sonavel
