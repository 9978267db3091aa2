/*
 * Asks each windowing system that offers a session query, in table order, and labels every session
 * found with the system's name.
 */
#include "app/adapter_table.h"

namespace sonavel {

std::vector<std::string> present_sessions(const std::vector<WindowingSystem>& systems) {
  std::vector<std::string> sessions;
  for (const WindowingSystem& system : systems) {
    if (!system.session) continue;
    if (std::optional<std::string> session = system.session())
      sessions.push_back(system.name + " " + *session);
  }
  return sessions;
}

}  // namespace sonavel
