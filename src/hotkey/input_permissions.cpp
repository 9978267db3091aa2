/*
 * Asks a replaceable port about input permissions and folds its yes, no, unknown or exception into
 * an answer callers can act on. Unknown is read differently by permission: for listening and
 * posting it does not by itself count as a refusal, for Accessibility it counts as not trusted.
 * Exceptions never leave these functions.
 */
#include "hotkey/input_permissions.h"

#include <atomic>

namespace sonavel {
namespace {

class UnavailablePermissions final : public InputPermissionPort {
 public:
  std::optional<bool> preflight_listen_event_access() override { return std::nullopt; }
  std::optional<bool> request_listen_event_access() override { return std::nullopt; }
  std::optional<bool> preflight_post_event_access() override { return std::nullopt; }
  std::optional<bool> request_post_event_access() override { return std::nullopt; }
  std::optional<bool> accessibility_trusted() override { return std::nullopt; }
  std::optional<bool> accessibility_trusted_with_prompt() override { return std::nullopt; }
};

std::atomic<InputPermissionPort*> installed_port{nullptr};

}  // namespace

InputPermissionPort& input_permission_port() {
  static UnavailablePermissions unavailable;
  // Loaded once, so a concurrent swap cannot put null between the test and the use. With no port
  // installed, every question is answered nullopt.
  InputPermissionPort* port = installed_port.load();
  return port != nullptr ? *port : unavailable;
}

void set_input_permission_port(InputPermissionPort* port) {
  installed_port.store(port);
}

std::optional<bool> listen_access_is_granted(InputPermissionPort& port) {
  try {
    return port.preflight_listen_event_access();
  } catch (...) {
    return std::nullopt;  // a check that fails is "unknown", as documented
  }
}

bool request_listen_access(InputPermissionPort& port) {
  const std::optional<bool> state = listen_access_is_granted(port);
  if (state == true) return true;
  try {
    const std::optional<bool> granted = port.request_listen_event_access();
    // The request gave no answer, so the earlier check decides: unknown then gives true, while a
    // definite false stays false.
    if (!granted) return !state.has_value();
    return *granted;
  } catch (...) {
    return false;  // a request that fails grants nothing, like a refusal
  }
}

bool request_post_access(InputPermissionPort& port) {
  try {
    const std::optional<bool> granted = port.preflight_post_event_access();
    // Only a definite false leads to a request; unknown passes as granted, both here and in the
    // request's own answer.
    if (!granted || *granted) return true;
    return port.request_post_event_access().value_or(true);
  } catch (...) {
    return false;  // a request that fails grants nothing, like a refusal
  }
}

bool is_accessibility_trusted(InputPermissionPort& port) {
  try {
    return port.accessibility_trusted().value_or(false);
  } catch (...) {
    return false;  // unanswerable counts as not trusted, which callers report
  }
}

bool request_accessibility(bool prompt, InputPermissionPort& port) {
  // Checked before prompt is looked at, so a process that is already trusted never shows the
  // dialog.
  if (is_accessibility_trusted(port)) return true;
  if (!prompt) return false;
  try {
    return port.accessibility_trusted_with_prompt().value_or(false);
  } catch (...) {
    return false;  // unanswerable counts as not trusted, which callers report
  }
}

void request_input_permissions(InputPermissionPort& port) {
  // The results are dropped, so a refusal of one permission does not keep the next from being
  // requested.
  request_listen_access(port);
  request_post_access(port);
  request_accessibility(true, port);
}

}  // namespace sonavel
