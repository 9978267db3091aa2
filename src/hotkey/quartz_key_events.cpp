/*
 * Stateless readers that reduce a raw keyboard event to a key name with its pressed state, an Fn
 * signal, or a yes or no on the function family. The key code picks the name and the event type or
 * a flag bit gives the direction, so callers must keep chord and Fn state themselves. A separate
 * probe asks the system what the Globe key is set to do.
 */
#include "hotkey/quartz_key_events.h"

#include <algorithm>

#include "common/strings.h"

namespace sonavel {
namespace {

// Left and right keys share one flag: the key code tells which key changed, the flag whether that
// modifier is held.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 9> kModifierFlagByName = {{
    {"shift", FLAG_SHIFT},
    {"shift_r", FLAG_SHIFT},
    {"ctrl", FLAG_CONTROL},
    {"ctrl_r", FLAG_CONTROL},
    {"option", FLAG_OPTION},
    {"option_r", FLAG_OPTION},
    {"cmd", FLAG_COMMAND},
    {"cmd_r", FLAG_COMMAND},
    {"fn", FLAG_SECONDARY_FN},
}};

constexpr std::array<std::int64_t, 30> kFunctionFamilyKeyCodes = {
    122, 120, 99, 118, 96, 97,  98,  100, 101, 109, 103, 111, 105, 107, 113,
    106, 64,  79, 80,  90, 114, 115, 116, 117, 119, 121, 123, 124, 125, 126};

constexpr std::int64_t kAuxControlButtonsSubtype = 8;
constexpr std::array<std::int64_t, 13> kFunctionFamilyKeyTypes = {0,  1,  2,  3,  7,  16, 17,
                                                                  18, 19, 20, 21, 22, 23};

}  // namespace

std::string name_for_keycode(std::int64_t key_code) {
  for (const auto& [code, name] : KEYCODE_NAMES) {
    if (code == key_code) return std::string(name);
  }
  return {};
}

std::optional<NamedKeyReport> interpret_quartz_event(std::int64_t event_type, std::int64_t key_code,
                                                     std::uint64_t flags) {
  std::string name = name_for_keycode(key_code);
  if (event_type == EVENT_FLAGS_CHANGED) {
    if (key_code == FN_KEY_CODE || name == "fn") return std::nullopt;
    for (const auto& [modifier, flag] : kModifierFlagByName) {
      // Flags-changed has no direction of its own, so the flag supplies it: code 56 with flags
      // 131072 gives shift pressed, with flags 0 shift released. Caps Lock has a name but no row
      // in the table and yields nullopt.
      if (modifier == name) return NamedKeyReport{name, (flags & flag) != 0};
    }
    return std::nullopt;
  }
  if (name == "fn" || name.empty()) return std::nullopt;
  if (event_type == EVENT_KEY_DOWN) return NamedKeyReport{name, true};
  if (event_type == EVENT_KEY_UP) return NamedKeyReport{name, false};
  return std::nullopt;
}

FnSignal fn_signal_from_event(std::int64_t event_type, std::int64_t key_code, std::uint64_t flags) {
  if (key_code != FN_KEY_CODE) return FnSignal::none;
  if (event_type == EVENT_KEY_DOWN) return FnSignal::down;
  if (event_type == EVENT_KEY_UP) return FnSignal::up;
  if (event_type != EVENT_FLAGS_CHANGED) return FnSignal::none;
  // A set flag is a sure press. A clear one is ambiguous, so code 63 with flags 0 gives changed,
  // not up.
  return (flags & FLAG_SECONDARY_FN) != 0 ? FnSignal::down : FnSignal::changed;
}

// F13 is in the family table, so it has to be ruled out before the search.
bool is_function_row_key_code(std::int64_t key_code) {
  return key_code != F13_KEY_CODE &&
         std::find(kFunctionFamilyKeyCodes.begin(), kFunctionFamilyKeyCodes.end(), key_code) !=
             kFunctionFamilyKeyCodes.end();
}

KeyCodeAndFlags event_key_code_and_flags(const KeyboardEvent& event) {
  if (event.is_appkit_event()) {
    try {
      // Code 0 is also the table's "a", but interpret_quartz_event gives a name just for key-down,
      // key-up and flags-changed, so a system-defined event with code 0 reports no letter.
      if (event.type() == EVENT_SYSTEM_DEFINED) {
        // AppKit raises when a system-defined event is asked for its key code.
        try {
          return {0, event.flags()};
        } catch (...) {
          return {0, 0};  // an event with nothing to read is no key; runs per key event
        }
      }
      return {event.key_code(), event.flags()};
    } catch (...) {
      return {0, 0};  // an event with nothing to read is no key; runs per key event
    }
  }
  try {
    return {event.key_code(), event.flags()};
  } catch (...) {
    return {0, 0};  // an event with nothing to read is no key; runs per key event
  }
}

bool system_defined_is_function_family(const KeyboardEvent& event) {
  try {
    if (event.subtype() != kAuxControlButtonsSubtype) return false;
    // The key type sits in bits 16 to 31 of data1: 0x100A00 gives 16, which is listed, while
    // 0xA0A00 gives 10, which is not.
    std::int64_t key_type = (static_cast<std::uint64_t>(event.data1()) >> 16) & 0xFFFF;
    return std::find(kFunctionFamilyKeyTypes.begin(), kFunctionFamilyKeyTypes.end(), key_type) !=
           kFunctionFamilyKeyTypes.end();
  } catch (...) {
    return false;  // unreadable is not a function-family key, as documented
  }
}

std::string globe_key_usage_note(const TimedCommandRunner& runner) {
  const std::vector<std::string> argv = {"defaults", "read", "com.apple.HIToolbox",
                                         "AppleFnUsageType"};
  if (!runner) return {};
  ProcessResult result;
  try {
    result = runner(argv, 1.0);
  } catch (...) {
    return {};  // a probe: no answer means "unknown", which the caller leaves unsaid
  }
  // The defaults tool exits non-zero when the setting does not exist, which counts as unknown.
  if (!result.started || result.exit_status != 0) return {};
  std::string output = trim(result.standard_output);
  if (output == "0") return "change-input-source";
  if (output == "1") return "emoji";
  if (output == "2") return "dictation";
  if (output == "3") return "do-nothing";
  // A value outside 0 to 3 is passed on as read; blank output becomes "".
  return output;
}

}  // namespace sonavel
