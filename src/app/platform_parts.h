#pragma once
// The controller's parts and the check report's probes, made from a platform's table: per
// part the first windowing system that opens it, the shared adapters, and the wiring between
// them, written once for every platform.
#include <string>
#include <utility>
#include <vector>

#include "app/check_report.h"
#include "app/dictation_app.h"
#include "app/platform.h"
#include "runtime/late_main_loop.h"
#include "setup/credential_validator.h"

namespace sonavel {

// Main thread, once per run. `platform` and `late` (the stand-in for the loop the capsule
// brings up later) outlive the controller. Logs the route chosen for each part as it is
// opened.
// `config` is the launch's: setup's key check asks for the transcription it configures. The
// cards name the hotkey by `hotkey_label` ("F13").
DictationAppParts controller_parts(const Platform& platform, LateMainLoop& late,
                                   const DictationConfig& config, std::string_view hotkey_label);

// The key check on the configured realtime route and model, with the transcription settings
// that do not concern a key (prompt, keywords, languages) left out.
std::shared_ptr<CredentialValidator> launch_credential_validator(const DictationConfig& launch);

struct PartChoice {
  std::string part;    // "capsule", "hotkey", "insertion", "destination"
  std::string system;  // the windowing system serving it; empty when none does
  std::string route;   // how it is served, or why it is not
};

// Every part opened once, in the order --check prints them, and closed again. Main thread.
std::vector<PartChoice> survey_parts(const Platform& platform);

// "Linux (X11 :0)", "Linux (Wayland wayland-0, X11 :0)", "Linux (no window system)".
std::string platform_summary(const Platform& platform);

// `platform` outlives the environment.
CheckEnvironment check_environment(const Platform& platform);

// The key store as the platform reaches it: the environment, then the Keychain or the secret
// store. `quiet`: the store logs nothing (--check prints its own line).
KeyStoreAccess key_store_access(const Platform& platform, bool quiet = false);

}  // namespace sonavel
