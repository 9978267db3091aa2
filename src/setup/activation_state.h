#pragma once
// First-run progress: the phases a new user goes through (key, permissions, one practice
// dictation), saved after every step in `activation.json` so setup resumes where it stopped.
// Only milestones are kept, never the key. Plain logic: no window system, no network.
//
// Threads: the coordinator and the store have no locks; the application calls them from the
// main thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/errors.h"

namespace sonavel {

inline constexpr int ACTIVATION_STATE_VERSION = 1;
inline constexpr std::string_view ACTIVATION_STATE_NAME = "activation.json";

enum class ActivationPhase {
  not_started,
  credentials_needed,
  credentials_configured,
  permissions_incomplete,
  ready_for_first_dictation,
  waiting_for_first_insertion,
  completed,
};

// The stored word ("credentials_needed", ...).
std::string_view activation_phase_value(ActivationPhase phase);
// The phase a stored word names; nothing for an unknown word.
std::optional<ActivationPhase> activation_phase_from_value(std::string_view value);

struct ActivationState {
  int version = ACTIVATION_STATE_VERSION;
  ActivationPhase phase = ActivationPhase::not_started;
  bool credentials_configured = false;
  bool permissions_reviewed = false;
  bool fn_available = false;  // the hotkey was live at the last permission review
  bool first_dictation_started = false;
  bool completed = false;
  friend bool operator==(const ActivationState&, const ActivationState&) = default;
};

// The state a parsed file stands for: anything but an object of version 1 is the default
// state, flags count only when exactly true, and the phase is put right against the flags.
ActivationState activation_state_from_json(const nlohmann::ordered_json& value);
// The file's exact text: keys in field order, indented by two spaces, a final newline.
std::string activation_state_text(const ActivationState& state);

// A transition called out of order; the message says which.
class ActivationError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "ActivationError"; }
};

class ActivationStore {
 public:
  explicit ActivationStore(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }
  // Whether the path is an existing regular file.
  bool exists() const;
  // The stored state; any read or parse failure gives the default state.
  ActivationState load() const;
  // Replaces the file in one step. A file that could not be used is first kept beside it as
  // "activation.json.unreadable"; when that copy cannot be made the file is left alone and
  // this throws, as it does for any failed write.
  void save(const ActivationState& state) const;

 private:
  std::filesystem::path path_;
};

class ActivationCoordinator {
 public:
  explicit ActivationCoordinator(ActivationStore store,
                                 std::optional<ActivationState> initial = std::nullopt);

  // The way the application creates it at start-up, told whether a key is already available
  // (environment or key store). An installation that predates setup (no file, but a key) is
  // adopted as completed; a key the state does not know of marks credentials configured.
  static ActivationCoordinator resume(ActivationStore store, bool credentials_available);

  const ActivationState& state() const { return state_; }
  bool completed() const { return state_.completed; }
  const ActivationStore& store() const { return store_; }

  // Each returns the new (or unchanged) state; a change is saved before it becomes current,
  // so a failed save (thrown) leaves the current state as it was. Out-of-order calls throw
  // ActivationError and change nothing.
  const ActivationState& need_credentials();
  const ActivationState& credentials_saved();
  // The stored key is gone although the state says it was saved.
  const ActivationState& credentials_missing();
  const ActivationState& permissions_incomplete(bool reviewed = true, bool fn_available = false);
  const ActivationState& ready_for_first_dictation(bool fn_available);
  const ActivationState& first_dictation_started();
  const ActivationState& insertion_succeeded();

 private:
  const ActivationState& adopt(const ActivationState& next);

  ActivationStore store_;
  ActivationState state_;
};

}  // namespace sonavel
