#pragma once
// Choosing the microphone once at start-up: never a headset (on a Mac, opening a Bluetooth
// headset's microphone drops it into its low-quality call profile), preferably the built-in
// one.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/audio_devices.h"
#include "session/audio_input.h"

namespace sonavel {

enum class InputDeviceKind { headset, builtin, other };
// "headset", "builtin" or "other".
std::string_view input_device_kind_name(InputDeviceKind kind);

namespace detail {

InputDeviceKind classify_input_device(std::string_view name,
                                      std::optional<AudioTransport> transport = std::nullopt);

// Index of the microphone to use, or nothing: the default input if built-in, the first
// built-in, the default input if not a headset, the first non-headset.
std::optional<int> pick_builtin_input_device(const std::vector<AudioDeviceInfo>& devices,
                                             std::optional<int> default_input,
                                             const TransportMap& transports);

}  // namespace detail

struct MicrophoneChoice {
  InputDevice device;  // std::monostate: the system default
  std::string reason;  // for the log and --check
};

struct MicrophoneEnvironment {
  std::function<bool()> is_macos;  // unset: not macOS
  AudioDevices* devices = nullptr;
  AudioTransports* transports = nullptr;
};

// The device to capture from: an explicit one unchanged; off macOS the system default; on
// macOS the picked microphone, pinned as the process's default input. Never throws.
MicrophoneChoice resolve_input_device(const InputDevice& explicit_device,
                                      const MicrophoneEnvironment& environment);

}  // namespace sonavel
