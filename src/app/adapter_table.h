#pragma once
// Choosing, per part, the first windowing system that opens it.
#include <string>
#include <utility>
#include <vector>

#include "app/platform.h"

namespace sonavel {

// A part and the system that serves it; no part when none of them could.
template <typename Part>
struct Chosen {
  std::shared_ptr<Part> part;
  std::string system;  // "X11"
  std::string route;   // how it is served; without a part, why not
};

// Asks each system in order; a system that leaves the part out is skipped. Without any that
// opens it, `route` gathers the reasons given ("none (X11: no X display)").
template <typename Part, typename Open, typename... Args>
Chosen<Part> open_first(const std::vector<WindowingSystem>& systems, Open WindowingSystem::*slot,
                        Args&&... args) {
  std::vector<std::string> reasons;
  for (const WindowingSystem& system : systems) {
    const Open& open = system.*slot;
    if (!open) continue;
    Opened<Part> opened = open(args...);
    if (opened.part) return {std::move(opened.part), system.name, std::move(opened.route)};
    if (!opened.problem.empty()) reasons.push_back(system.name + ": " + opened.problem);
  }
  std::string why;
  for (const std::string& reason : reasons) why += (why.empty() ? "" : "; ") + reason;
  return {nullptr, {}, why.empty() ? "none" : "none (" + why + ")"};
}

// The session of each system present, in table order: "X11 :0", "Wayland wayland-0".
std::vector<std::string> present_sessions(const std::vector<WindowingSystem>& systems);

}  // namespace sonavel
