#pragma once
// The two one-shot reports of the command line.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/audio_devices.h"

namespace sonavel {

// What the check report looks at; the platform file fills it from the running system.
struct CheckEnvironment {
  std::function<bool()> is_macos;
  // The macOS product version, or nothing.
  std::function<std::optional<std::string>()> macos_version;
  // A free-form build line after the macOS line; empty: none.
  std::string build_line;
  // (name, probe) in report order. A probe returns the version text (empty: "installed")
  // or throws when the dependency cannot be loaded.
  std::vector<std::pair<std::string, std::function<std::string()>>> dependencies;
  // macOS only: throws when the Quartz event services cannot be used.
  std::function<void()> quartz_event_tap_probe;
  // The Tk version, or throws.
  std::function<std::string()> tk_version;
  std::function<std::string()> overlay_kind;
  // The system and the sessions the platform found ("Linux (X11 :0)"); empty function: no line.
  std::function<std::string()> platform;
  // (part, route) after it: how the capsule, the hotkey, insertion and the destination are
  // served ("insertion", "X11 clipboard + XTest").
  std::function<std::vector<std::pair<std::string, std::string>>()> routes;
  // Device discovery; a failure of query_devices() becomes the microphone error line.
  std::function<AudioDevices*()> devices;
  std::function<AudioTransports*()> transports;
  std::function<std::string()> api_key_source;
  // The state of the system's key store, never the key; empty function: no line.
  std::function<std::string()> key_store;
};

// "build: Sonavel <version> (<compiler>)".
std::string check_build_line();

// Prints the dependency, microphone and key report; returns the exit status.
int run_check(const CheckEnvironment& environment, std::ostream& out);

// Prints the audio device table; returns the exit status. `devices` null: the audio library
// could not be loaded, `load_error` says why.
int list_devices(AudioDevices* devices, const std::string& load_error, std::ostream& out,
                 std::ostream& err);

}  // namespace sonavel
