#pragma once
// First-run setup as the controller sees it: the resumed state machine together with the
// onboarding journey that walks a new user through the key, the permissions and a first
// dictation. Main thread only, except the two reports, which the controller makes from
// the main thread as well.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sonavel {

class FirstRunSetup {
 public:
  virtual ~FirstRunSetup() = default;
  virtual bool is_complete() const = 0;
  // The state machine's phase word ("credentials_configured", "permissions_incomplete"...).
  virtual std::string phase() const = 0;
  // Creates the journey and runs its preflight: the key to use, or nothing when the user
  // left setup.
  virtual std::optional<std::string> preflight(const std::optional<std::string>& existing_key) = 0;
  virtual bool has_journey() const = 0;
  // False when the user did not continue. `fn_available` reads the permission state.
  virtual bool review_permissions(std::function<bool()> fn_available) = 0;
  // True when this completed setup.
  virtual bool present_first_dictation() = 0;
  virtual void insertion_finished(bool inserted) = 0;
  virtual void microphone_failed() = 0;
  // Setup is done, yet no key can be read: a locked keyring is asked to unlock, else the
  // user is asked for a key. The key, or nothing when the user quit or nothing can ask.
  virtual std::optional<std::string> recover_missing_key() { return std::nullopt; }
};

// Resumes the state machine from its store, told whether a key exists. Null where first-run
// setup does not exist (systems other than macOS).
using FirstRunFactory = std::function<std::unique_ptr<FirstRunSetup>(bool has_key)>;

}  // namespace sonavel
