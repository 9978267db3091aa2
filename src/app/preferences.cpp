#include "app/preferences.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "app/data_paths.h"
#include "common/dictation_config.h"
#include "common/json_writer.h"

namespace sonavel {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// What reading the file gave: not readable at all, or its parsed content (discarded when
// the text is not JSON).
struct FileContent {
  bool readable = false;
  std::optional<ordered_json> json;
};

FileContent read_preferences(const fs::path& file) {
  std::error_code ec;
  if (fs::is_directory(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  FileContent content{true, std::nullopt};
  try {
    content.json = ordered_json::parse(text.str());
  } catch (const std::exception&) {
  }
  return content;
}

// The file as a JSON object, or nullopt when it is missing, unreadable, invalid or not an
// object. `readable` tells the first two apart from the others.
std::optional<ordered_json> read_object(const fs::path& file, bool* readable = nullptr) {
  FileContent content = read_preferences(file);
  if (readable != nullptr) *readable = content.readable;
  if (!content.json || !content.json->is_object()) return std::nullopt;
  return content.json;
}

// Resolves the default file; nullopt when the data folder cannot be made.
std::optional<fs::path> default_file() {
  try {
    return preferences_file();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void write_preference(const fs::path& file, std::string_view key, const ordered_json& value) {
  ordered_json object = read_object(file).value_or(ordered_json::object());
  object[std::string(key)] = value;
  std::string text = write_json(object, kIndented2Ascii) + "\n";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out << text;
  // A failed write leaves the in-memory choice in effect; nothing to report.
}

std::optional<std::string> load_polish_mode_preference(const fs::path& file) {
  bool readable = false;
  auto object = read_object(file, &readable);
  if (!readable) return std::nullopt;
  if (!object) return std::string(DEFAULT_POLISH_MODE);
  auto it = object->find("polish_mode");
  if (it == object->end()) return std::nullopt;
  if (!it->is_string()) return std::string(DEFAULT_POLISH_MODE);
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

void save_polish_mode_preference(const fs::path& file, std::string_view mode) {
  write_preference(file, "polish_mode", normalize_polish_mode(mode));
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

std::optional<std::string> load_polish_mode_preference() {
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
void save_polish_mode_preference(std::string_view mode) {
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
