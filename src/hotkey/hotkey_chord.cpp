/*
 * Turns hotkey text into a set of canonical key names and tracks which keys are down, reporting
 * the moments the chord completes and breaks. Parsing and tracking both go through
 * normalize_key_name(), so a configured "control" matches a reported "ctrl_l". hotkey_label()
 * works on the written text instead, keeping its order and its aliases.
 */
#include "hotkey/hotkey_chord.h"

#include <algorithm>
#include <cctype>

#include "common/strings.h"
#include "common/text_case.h"

namespace sonavel {

std::string normalize_key_name(std::string_view name) {
  // The table holds bare lower-case names, so cleaning comes first: " Key.Alt_L" becomes "alt_l",
  // then "option".
  std::string key = replace_all(lower_case(trim(name)), "key.", "");
  for (const auto& [written, canonical] : HOTKEY_ALIASES) {
    if (key == written) return std::string(canonical);
  }
  return key;
}

std::set<std::string> parse_hotkey(std::string_view text) {
  std::set<std::string> keys;
  size_t start = 0;
  // Empty parts are skipped: "ctrl++space" gives ctrl and space. With <=, a trailing plus yields
  // one last empty part, and the loop ends once start passes the size.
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
  // The key is recorded even while the chord is active, but a repeat or an extra key must not
  // report a second start.
  if (active_) return false;
  bool all_down = std::all_of(required_.begin(), required_.end(),
                              [this](const std::string& k) { return pressed_.count(k) > 0; });
  if (!all_down) return false;
  active_ = true;
  return true;
}

bool HotkeyChord::release(std::string_view key) {
  std::string name = normalize_key_name(key);
  // Releasing one required key ends the chord; it starts again when that key returns while the
  // others are still held.
  bool stop = active_ && required_.count(name) > 0;
  pressed_.erase(name);
  if (stop) active_ = false;
  return stop;
}

namespace {

bool is_ascii_letter(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// The first letter of every run of letters upper case, the rest lower case.
std::string title_case_runs(std::string_view part) {
  std::string out;
  bool in_letters = false;
  for (char c : part) {
    if (is_ascii_letter(c)) {
      out += static_cast<char>(in_letters ? std::tolower(static_cast<unsigned char>(c))
                                          : std::toupper(static_cast<unsigned char>(c)));
      in_letters = true;
    } else {
      // A non-letter ends the run, so "page_up" becomes "Page_Up".
      out += c;
      in_letters = false;
    }
  }
  return out;
}

}  // namespace

std::string hotkey_label(std::string_view hotkey) {
  std::string label;
  size_t start = 0;
  while (true) {
    size_t plus = hotkey.find('+', start);
    std::string part = trim(hotkey.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (start > 0) label += " + ";
    label += to_lower_ascii(part) == "fn" ? std::string("Fn") : title_case_runs(part);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return label;
}

}  // namespace sonavel
