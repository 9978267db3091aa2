#pragma once
// Input Monitoring, event posting and Accessibility: quick checks and requests that never
// throw. The system calls sit behind InputPermissionPort; off macOS none is available.
#include <optional>

namespace sonavel {

// Contract: each call answers nullopt when the system call does not exist here, and may
// throw when the call fails. Any thread; each returns quickly except the request calls,
// which may show the system's own prompt.
class InputPermissionPort {
 public:
  virtual ~InputPermissionPort() = default;
  virtual std::optional<bool> preflight_listen_event_access() = 0;  // CGPreflightListenEventAccess
  virtual std::optional<bool> request_listen_event_access() = 0;    // CGRequestListenEventAccess
  virtual std::optional<bool> preflight_post_event_access() = 0;    // CGPreflightPostEventAccess
  virtual std::optional<bool> request_post_event_access() = 0;      // CGRequestPostEventAccess
  virtual std::optional<bool> accessibility_trusted() = 0;          // AXIsProcessTrusted
  // AXIsProcessTrustedWithOptions with the prompt option on.
  virtual std::optional<bool> accessibility_trusted_with_prompt() = 0;
};

// The process's port: the platform's, or one installed with set_input_permission_port.
InputPermissionPort& input_permission_port();
// Installs `port` (kept by the caller) for the whole process; nullptr restores the default.
void set_input_permission_port(InputPermissionPort* port);

// nullopt while undetermined or unknowable.
std::optional<bool> listen_access_is_granted(InputPermissionPort& port = input_permission_port());
bool request_listen_access(InputPermissionPort& port = input_permission_port());
bool request_post_access(InputPermissionPort& port = input_permission_port());
// Never prompts.
bool is_accessibility_trusted(InputPermissionPort& port = input_permission_port());
// Prompts only when asked to: a rebuilt, ad-hoc-signed copy is a new identity to the privacy
// system, so prompting on every insertion would show the dialog again and again.
bool request_accessibility(bool prompt = false,
                           InputPermissionPort& port = input_permission_port());
void request_input_permissions(InputPermissionPort& port = input_permission_port());

}  // namespace sonavel
