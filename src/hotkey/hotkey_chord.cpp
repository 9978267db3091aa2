#include "hotkey/hotkey_chord.h"

#include <algorithm>

#include "common/strings.h"
#include "common/text_case.h"

namespace sonavel {

std::string normalize_key_name(std::string_view name) {
  std::string key = replace_all(lower_case(trim(name)), "key.", "");
  for (const auto& [written, canonical] : HOTKEY_ALIASES) {
    if (key == written) return std::string(canonical);
  }
  return key;
}

std::set<std::string> parse_hotkey(std::string_view text) {
  std::set<std::string> keys;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    std::string_view part = text.substr(start, plus - start);
    if (!trim(part).empty()) keys.insert(normalize_key_name(part));
    start = plus + 1;
  }
  if (keys.empty()) throw HotkeyError("The hotkey must contain at least one key.");
  return keys;
}

bool HotkeyChord::press(std::string_view key) {
  pressed_.insert(normalize_key_name(key));
  if (active_) return false;
  bool all_down = std::all_of(required_.begin(), required_.end(),
                              [this](const std::string& k) { return pressed_.count(k) > 0; });
  if (!all_down) return false;
  active_ = true;
  return true;
}

bool HotkeyChord::release(std::string_view key) {
  std::string name = normalize_key_name(key);
  bool stop = active_ && required_.count(name) > 0;
  pressed_.erase(name);
  if (stop) active_ = false;
  return stop;
}

}  // namespace sonavel
