#pragma once
// preferences.json in the data folder: the choices made in the menus. Readers never fail
// (each falls back as its comment says); writers read, merge one key and rewrite the whole
// file in place, keeping every other key (known or not) where it was, and ignore failures.
//
// Each function has an overload on an explicit file path; the plain one uses
// preferences_file().
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/dictation_config.h"

namespace sonavel {

// nullopt when the file is missing or unreadable, or the key is absent; standard when the
// file is not a JSON object or the value is not one of the three modes.
std::optional<PolishMode> load_polish_mode_preference();
std::optional<PolishMode> load_polish_mode_preference(const std::filesystem::path& file);
void save_polish_mode_preference(PolishMode mode);
void save_polish_mode_preference(const std::filesystem::path& file, PolishMode mode);

// nullopt when the file is missing or unreadable, or the key is absent; true when the file is
// not a JSON object or the value is not a boolean.
std::optional<bool> load_clean_language_preference();
std::optional<bool> load_clean_language_preference(const std::filesystem::path& file);
void save_clean_language_preference(bool value);
void save_clean_language_preference(const std::filesystem::path& file, bool value);

// nullopt on any failure, a non-object, an absent key or a non-boolean value.
std::optional<bool> load_listen_cue_preference();
std::optional<bool> load_listen_cue_preference(const std::filesystem::path& file);
void save_listen_cue_preference(bool value);
void save_listen_cue_preference(const std::filesystem::path& file, bool value);

// True only when `ready_guide_hidden` is the boolean true.
bool ready_guide_is_suppressed();
bool ready_guide_is_suppressed(const std::filesystem::path& file);
void set_ready_guide_suppressed(bool value);
void set_ready_guide_suppressed(const std::filesystem::path& file, bool value);

// The read-merge-write step shared by the writers: sets `key` to `value`.
void write_preference(const std::filesystem::path& file, std::string_view key,
                      const nlohmann::ordered_json& value);

}  // namespace sonavel
