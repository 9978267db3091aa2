/*
 * Chooses a paste key per window class from fixed candidates, the entries of a JSON file and the
 * misses of this run. choose gives the key to send; landed or missed then records what came of it,
 * which steers the next choice. Each of them loads the file on first use, and only landed writes
 * it, so misses end with the object. The built-in tables ignore ASCII case, while entries_ and
 * missed_ are keyed by the exact string.
 */
#include "insert/paste_keys.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/atomic_file.h"
#include "common/json_file.h"
#include "common/json_writer.h"
#include "common/log.h"
#include "common/strings.h"

namespace sonavel {

namespace {

using nlohmann::ordered_json;

constexpr std::array<std::pair<PasteKey, std::string_view>, 3> kNames = {{
    {PasteKey::control_v, "ctrl+v"},
    {PasteKey::shift_insert, "shift+insert"},
    {PasteKey::control_shift_v, "ctrl+shift+v"},
}};

// A table, easy to extend: WM_CLASS names of terminals.
constexpr std::array<std::string_view, 19> kTerminals = {"xterm",          "uxterm",
                                                         "gnome-terminal", "gnome-terminal-server",
                                                         "konsole",        "xfce4-terminal",
                                                         "terminator",     "tilix",
                                                         "alacritty",      "kitty",
                                                         "wezterm",        "org.wezfurlong.wezterm",
                                                         "urxvt",          "st",
                                                         "st-256color",    "foot",
                                                         "qterminal",      "lxterminal",
                                                         "mate-terminal"};

// Vim and Emacs in their X11 windows (gvim's class is "Gvim", Emacs's "Emacs").
constexpr std::array<std::string_view, 4> kEditors = {"gvim", "vim", "emacs", "xemacs"};

bool is_editor_class(std::string_view window_class) {
  const std::string name = to_lower_ascii(window_class);
  return std::find(kEditors.begin(), kEditors.end(), name) != kEditors.end();
}

}  // namespace

// The whole name has to match: "XTerm" is found, "my-xterm" is not.
bool is_terminal_class(std::string_view wm_class_part) {
  const std::string name = to_lower_ascii(wm_class_part);
  return std::find(kTerminals.begin(), kTerminals.end(), name) != kTerminals.end();
}

std::string_view paste_key_name(PasteKey key) {
  for (const auto& [known, name] : kNames)
    if (known == key) return name;
  return kNames[0].second;
}

// Trimming and lowering let a hand-edited " Ctrl+V " still match control_v; an unknown name gives
// nothing, and load skips that entry.
std::optional<PasteKey> paste_key_from_name(std::string_view name) {
  const std::string lowered = to_lower_ascii(trim(name));
  for (const auto& [key, known] : kNames)
    if (known == lowered) return key;
  return std::nullopt;
}

bool paste_key_reads_primary(PasteKey key) {
  return key == PasteKey::shift_insert;
}

bool control_v_does_harm(std::string_view window_class) {
  return is_terminal_class(window_class) || is_editor_class(window_class);
}

// Never empty, which choose relies on when it takes the front. An unknown or empty class gets the
// last list.
std::vector<PasteKey> paste_key_candidates(std::string_view window_class) {
  if (is_terminal_class(window_class)) return {PasteKey::shift_insert, PasteKey::control_shift_v};
  if (is_editor_class(window_class)) return {PasteKey::shift_insert};
  return {PasteKey::control_v, PasteKey::shift_insert};
}

PasteKeyBook::PasteKeyBook(std::filesystem::path file) : file_(std::move(file)) {}

void PasteKeyBook::load() {
  if (loaded_) return;
  // Set before reading, so a missing or invalid file is not read again on every call; edits made
  // to the file later in the run go unnoticed.
  loaded_ = true;
  if (file_.empty()) return;
  JsonFileRead content = read_json_file(file_);
  if (content.state != JsonFileState::ok) return;
  const ordered_json& root = content.value;
  if (!root.is_object() || !root.contains("keys") || !root["keys"].is_object()) return;
  for (const auto& [window_class, value] : root["keys"].items()) {
    if (!value.is_object() || !value.contains("key") || !value["key"].is_string()) continue;
    std::optional<PasteKey> key = paste_key_from_name(value["key"].get<std::string>());
    if (!key) continue;
    // An entry without "set_by" counts as learnt.
    const bool by_user = value.contains("set_by") && value["set_by"] == "user";
    // A learnt entry can never bring back a key known to do harm there; the user's can.
    if (!by_user && *key == PasteKey::control_v && control_v_does_harm(window_class)) continue;
    entries_[window_class] = Entry{*key, by_user};
  }
}

// Rewrites the whole file from entries_, so load must have run first or the stored keys would be
// dropped.
void PasteKeyBook::save() const {
  if (file_.empty()) return;
  ordered_json keys = ordered_json::object();
  for (const auto& [window_class, entry] : entries_)
    keys[window_class] = ordered_json{{"key", std::string(paste_key_name(entry.key))},
                                      {"set_by", entry.set_by_user ? "user" : "learnt"}};
  ordered_json root = ordered_json{{"version", 1}, {"keys", keys}};
  try {
    // What could not be read is kept beside it rather than lost.
    if (read_json_file(file_).state == JsonFileState::invalid && !keep_unreadable_copy(file_))
      return;
    replace_data_file(file_, write_json(root, kIndented2Utf8) + "\n");
  } catch (const std::exception& error) {
    // A failed save costs only persistence: the entry stays in entries_ for this run.
    log_stage(std::string("paste keys not saved: ") + error.what());
  }
}

// For a class in neither table, the first choice is control_v. After missed(control_v) it is
// shift_insert, and landed(shift_insert) makes that the learnt key. Should shift_insert miss later
// as well, the misses are cleared and control_v is returned again.
PasteKey PasteKeyBook::choose(const std::string& window_class) {
  load();
  std::vector<PasteKey> candidates = paste_key_candidates(window_class);
  if (auto it = entries_.find(window_class); it != entries_.end()) {
    // The user's key is returned even after misses; a learnt one gives way once it has missed.
    if (it->second.set_by_user || !missed_[window_class].count(it->second.key))
      return it->second.key;
  }
  const std::set<PasteKey>& missed = missed_[window_class];
  for (PasteKey key : candidates)
    if (!missed.count(key)) return key;
  // Every candidate missed once: start over rather than give up on the application.
  missed_[window_class].clear();
  return candidates.front();
}

void PasteKeyBook::landed(const std::string& window_class, PasteKey key) {
  load();
  // Without this, an earlier miss would make choose pass over the key that has just worked.
  missed_[window_class].erase(key);
  auto it = entries_.find(window_class);
  // Saves a file write when nothing changes; a different key that lands does replace a learnt
  // entry.
  if (it != entries_.end() && (it->second.set_by_user || it->second.key == key)) return;
  entries_[window_class] = Entry{key, false};
  save();
}

void PasteKeyBook::missed(const std::string& window_class, PasteKey key) {
  load();
  missed_[window_class].insert(key);
}

}  // namespace sonavel
