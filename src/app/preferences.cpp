#include "app/preferences.h"


#include "app/data_paths.h"
#include "common/atomic_file.h"
#include "common/dictation_config.h"
#include "common/json_file.h"
#include "common/json_writer.h"

namespace sonavel {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The file as a JSON object, or nullopt when it is missing, unreadable, invalid or not an
// object. `readable` tells the first two apart from the others.
std::optional<ordered_json> read_object(const fs::path& file, bool* readable = nullptr) {
  JsonFileRead content = read_json_file(file);
  if (readable != nullptr)
    *readable = content.state == JsonFileState::ok || content.state == JsonFileState::invalid;
  if (content.state != JsonFileState::ok || !content.value.is_object()) return std::nullopt;
  return std::move(content.value);
}

// Resolves the default file; nullopt when the data folder cannot be made.
std::optional<fs::path> default_file() {
  try {
    return preferences_file();
  } catch (const std::exception&) {
    // No data folder: the program runs on default preferences, as documented above.
    return std::nullopt;
  }
}

}  // namespace

void write_preference(const fs::path& file, std::string_view key, const ordered_json& value) {
  JsonFileRead content = read_json_file(file);
  ordered_json object = ordered_json::object();
  if (content.state == JsonFileState::ok && content.value.is_object()) {
    object = std::move(content.value);
  } else if (content.state != JsonFileState::missing && !keep_unreadable_copy(file)) {
    return;  // rewriting would lose what the file holds
  }
  object[std::string(key)] = value;
  std::string text = write_json(object, kIndented2Ascii) + "\n";
  try {
    // Never truncated in place: a full disk must not cost the choices already saved.
    replace_data_file(file, text);
  } catch (const std::exception&) {
    // A failed write leaves the in-memory choice in effect and the file as it was.
  }
}

std::optional<PolishMode> load_polish_mode_preference(const fs::path& file) {
  bool readable = false;
  auto object = read_object(file, &readable);
  if (!readable) return std::nullopt;
  if (!object) return DEFAULT_POLISH_MODE;
  auto it = object->find("polish_mode");
  if (it == object->end()) return std::nullopt;
  if (!it->is_string()) return DEFAULT_POLISH_MODE;
  return normalize_polish_mode(it->get<std::string>());
}

std::optional<bool> load_clean_language_preference(const fs::path& file) {
  bool readable = false;
  auto object = read_object(file, &readable);
  if (!readable) return std::nullopt;
  if (!object) return true;
  auto it = object->find("clean_language");
  if (it == object->end()) return std::nullopt;
  if (!it->is_boolean()) return true;
  return it->get<bool>();
}

std::optional<bool> load_listen_cue_preference(const fs::path& file) {
  auto object = read_object(file);
  if (!object) return std::nullopt;
  auto it = object->find("listen_cue");
  if (it == object->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

bool ready_guide_is_suppressed(const fs::path& file) {
  auto object = read_object(file);
  if (!object) return false;
  auto it = object->find("ready_guide_hidden");
  return it != object->end() && it->is_boolean() && it->get<bool>();
}

void save_polish_mode_preference(const fs::path& file, PolishMode mode) {
  write_preference(file, "polish_mode", std::string(polish_mode_name(mode)));
}
void save_clean_language_preference(const fs::path& file, bool value) {
  write_preference(file, "clean_language", value);
}
void save_listen_cue_preference(const fs::path& file, bool value) {
  write_preference(file, "listen_cue", value);
}
void set_ready_guide_suppressed(const fs::path& file, bool value) {
  write_preference(file, "ready_guide_hidden", value);
}

std::optional<PolishMode> load_polish_mode_preference() {
  auto file = default_file();
  return file ? load_polish_mode_preference(*file) : std::nullopt;
}
std::optional<bool> load_clean_language_preference() {
  auto file = default_file();
  return file ? load_clean_language_preference(*file) : std::nullopt;
}
std::optional<bool> load_listen_cue_preference() {
  auto file = default_file();
  return file ? load_listen_cue_preference(*file) : std::nullopt;
}
bool ready_guide_is_suppressed() {
  auto file = default_file();
  return file && ready_guide_is_suppressed(*file);
}
void save_polish_mode_preference(PolishMode mode) {
  if (auto file = default_file()) save_polish_mode_preference(*file, mode);
}
void save_clean_language_preference(bool value) {
  if (auto file = default_file()) save_clean_language_preference(*file, value);
}
void save_listen_cue_preference(bool value) {
  if (auto file = default_file()) save_listen_cue_preference(*file, value);
}
void set_ready_guide_suppressed(bool value) {
  if (auto file = default_file()) set_ready_guide_suppressed(*file, value);
}

}  // namespace sonavel
