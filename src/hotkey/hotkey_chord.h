#pragma once
// Hotkey key names and the chord a hotkey listener tracks.
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors.h"

namespace sonavel {

// (written name, canonical name) after trimming, lower-casing and removing "key.".
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 16> HOTKEY_ALIASES = {{
    {"alt", "option"},
    {"alt_l", "option"},
    {"alt_r", "option"},
    {"alt_gr", "option"},
    {"option_l", "option"},
    {"option_r", "option"},
    {"ctrl_l", "ctrl"},
    {"ctrl_r", "ctrl"},
    {"control", "ctrl"},
    {"control_l", "ctrl"},
    {"control_r", "ctrl"},
    {"cmd_l", "cmd"},
    {"cmd_r", "cmd"},
    {"command", "cmd"},
    {"command_l", "cmd"},
    {"command_r", "cmd"},
}};

class HotkeyError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "ValueError"; }
};

std::string normalize_key_name(std::string_view name);

// The normalised key names of a hotkey text such as "ctrl+option+space". Throws HotkeyError
// "The hotkey must contain at least one key." when none remain.
std::set<std::string> parse_hotkey(std::string_view text);

// Required keys (fixed), keys held now, and whether the whole chord is down. Not
// thread-safe: one listener drives it from one thread.
class HotkeyChord {
 public:
  explicit HotkeyChord(std::set<std::string> required) : required_(std::move(required)) {}
  static HotkeyChord from_string(std::string_view text) { return HotkeyChord(parse_hotkey(text)); }

  // True exactly when this press completes the chord (start).
  bool press(std::string_view key);
  // True exactly when this release ends an active chord (stop).
  bool release(std::string_view key);

  const std::set<std::string>& required() const { return required_; }
  const std::set<std::string>& pressed() const { return pressed_; }
  bool active() const { return active_; }

 private:
  std::set<std::string> required_;
  std::set<std::string> pressed_;
  bool active_ = false;
};

// The hotkey as people read it: "ctrl+option+space" -> "Ctrl + Option + Space", "fn" -> "Fn",
// "f13" -> "F13".
std::string hotkey_label(std::string_view hotkey);

}  // namespace sonavel
