/*
 * Settles on one microphone by sorting input devices into headset, built-in and other. An explicit
 * choice skips all of this. Otherwise, on macOS, the device table and transport map feed the
 * classifier, the picker ranks what is left after headsets are dropped, and the winner is pinned
 * before its index and a reason are returned. When discovery throws or leaves nothing to pick, the
 * system default stands in.
 */
#include "session/microphone.h"

#include <algorithm>
#include <array>

#include "common/escaped_errors.h"
#include "common/strings.h"
#include "common/text_case.h"

namespace sonavel {

namespace {

// Matched as substrings of lower-cased names, so entries in these lists must be lower case
// themselves.
constexpr std::array<std::string_view, 8> kBuiltinMarkers = {
    "macbook",      "imac microphone",    "mac mini",
    "mac studio",   "mac pro microphone", "built-in microphone",
    "built-in mic", "internal microphone"};
constexpr std::array<std::string_view, 6> kHeadsetMarkers = {
    "airpod", "bluetooth", "hands-free", "handsfree", "headset", "headphones"};
// Cancels a built-in marker in the same name, but not a built-in transport, which is tested
// earlier.
constexpr std::array<std::string_view, 2> kNeverBuiltinMarkers = {"iphone", "zoom"};

constexpr std::string_view kSystemDefaultReason = "using the system default microphone";

template <size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& markers) {
  for (std::string_view marker : markers) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

// Nothing means the attachment is unknown, leaving the name to decide. Devices sharing a name
// share one entry.
std::optional<AudioTransport> transport_for(const TransportMap& transports,
                                            const std::string& name) {
  auto found = transports.find(lower_case(name));
  if (found == transports.end()) return std::nullopt;
  return found->second;
}

// Call with an index or a name; std::get throws on the empty alternative.
std::string describe_explicit(const InputDevice& device) {
  if (const int* index = std::get_if<int>(&device)) return std::to_string(*index);
  return "'" + std::get<std::string>(device) + "'";
}

}  // namespace

std::string_view input_device_kind_name(InputDeviceKind kind) {
  switch (kind) {
    case InputDeviceKind::headset:
      return "headset";
    case InputDeviceKind::builtin:
      return "builtin";
    case InputDeviceKind::other:
      break;
  }
  return "other";
}

namespace detail {

InputDeviceKind classify_input_device(std::string_view name,
                                      std::optional<AudioTransport> transport) {
  std::string lowered = lower_case(name);
  bool headset_name = contains_any(lowered, kHeadsetMarkers);
  // Either sign is enough, and this test comes first: a device on the built-in transport named
  // "Headphones" still counts as a headset.
  if (transport == AudioTransport::bluetooth || headset_name) return InputDeviceKind::headset;
  if (transport == AudioTransport::builtin) return InputDeviceKind::builtin;
  if (!contains_any(lowered, kNeverBuiltinMarkers) && contains_any(lowered, kBuiltinMarkers)) {
    return InputDeviceKind::builtin;
  }
  return InputDeviceKind::other;
}

std::optional<int> pick_builtin_input_device(const std::vector<AudioDeviceInfo>& devices,
                                             std::optional<int> default_input,
                                             const TransportMap& transports) {
  // Both lists keep the table's order, so front() below is the first one listed.
  std::vector<int> builtin, others;
  for (const AudioDeviceInfo& device : devices) {
    // Output-only devices cannot capture.
    if (device.max_input_channels <= 0) continue;
    InputDeviceKind kind =
        classify_input_device(device.name, transport_for(transports, device.name));
    if (kind == InputDeviceKind::headset) continue;
    (kind == InputDeviceKind::builtin ? builtin : others).push_back(device.index);
  }
  auto holds = [](const std::vector<int>& list, std::optional<int> index) {
    return index && std::find(list.begin(), list.end(), *index) != list.end();
  };
  // With AirPods as default 0, a USB microphone 1 and a MacBook microphone 2, builtin is {2} and
  // others {1}, so 2 wins. Without the MacBook entry, the default is in neither list and 1 is
  // returned.
  if (holds(builtin, default_input)) return default_input;
  if (!builtin.empty()) return builtin.front();
  if (holds(others, default_input)) return default_input;
  if (!others.empty()) return others.front();
  return std::nullopt;
}

}  // namespace detail

MicrophoneChoice resolve_input_device(const InputDevice& explicit_device,
                                      const MicrophoneEnvironment& environment) {
  // Passed on without checking that the device exists; a bad index or name surfaces when the
  // stream is opened.
  if (!std::holds_alternative<std::monostate>(explicit_device)) {
    return {explicit_device,
            "using " + describe_explicit(explicit_device) + " from --input-device"};
  }
  const MicrophoneChoice system_default{std::monostate{}, std::string(kSystemDefaultReason)};
  // Calling an unset std::function would throw, so it is tested first.
  bool macos = environment.is_macos && environment.is_macos();
  if (!macos || !environment.devices) return system_default;
  try {
    AudioDeviceTable table = environment.devices->query_devices();
    std::optional<int> default_input = table.default_input;
    // A negative index is treated as having no default.
    if (default_input && *default_input < 0) default_input.reset();
    TransportMap transports;
    // Without a transport reader the map stays empty and classification rests on names.
    if (environment.transports) transports = environment.transports->device_transports();
    std::optional<int> picked =
        detail::pick_builtin_input_device(table.devices, default_input, transports);
    // Reached when there are no inputs or just headsets.
    if (!picked) return system_default;
    const AudioDeviceInfo* info = nullptr;
    for (const AudioDeviceInfo& device : table.devices) {
      if (device.index == *picked) info = &device;
    }
    if (!info) return system_default;
    // Has its own try because the outer catch would discard the pick and return the system
    // default.
    try {
      environment.devices->pin_default_input(*picked);
    } catch (...) {
      // The choice still holds for streams opened by index.
    }
    std::string quoted = "'" + info->name + "'";
    // Headsets were filtered out with the same name and map, so two wordings cover the result.
    InputDeviceKind kind =
        detail::classify_input_device(info->name, transport_for(transports, info->name));
    std::string reason = kind == InputDeviceKind::builtin
                             ? "using built-in " + quoted + " so the headset stays in stereo"
                             : "using " + quoted + "; avoided a headset microphone";
    return {*picked, reason};
  } catch (...) {
    log_escaped_error("choosing the microphone");
    return system_default;
  }
}

}  // namespace sonavel
