#pragma once
// The dictation configuration record, the process-wide polish choice that the menus change
// while the program runs, and the comma rule of list options.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sonavel {

enum class PolishMode { off, standard, contextual };

// The modes' names as the command line, preferences.json and the menus write them, in the
// enum's order.
inline constexpr std::string_view POLISH_MODE_OFF = "off";
inline constexpr std::string_view POLISH_MODE_STANDARD = "standard";
inline constexpr std::string_view POLISH_MODE_CONTEXTUAL = "contextual";
inline constexpr std::array<std::string_view, 3> POLISH_MODES = {
    POLISH_MODE_OFF, POLISH_MODE_STANDARD, POLISH_MODE_CONTEXTUAL};
// (mode, menu title), in menu order.
inline constexpr std::array<std::pair<PolishMode, std::string_view>, 3> POLISH_MODE_TITLES = {
    {{PolishMode::off, "Off"},
     {PolishMode::standard, "Standard polish"},
     {PolishMode::contextual, "Contextual polish"}}};
inline constexpr std::string_view POLISH_MENU_TITLE = "Polish";
inline constexpr PolishMode DEFAULT_POLISH_MODE = PolishMode::standard;
inline constexpr bool DEFAULT_CLEAN_LANGUAGE = true;

inline constexpr std::string_view TRANSCRIBE_MODEL = "gpt-transcribe";
inline constexpr std::string_view LIVE_TRANSCRIBE_MODEL = "gpt-live-transcribe";
inline constexpr std::string_view DEFAULT_TRANSCRIPTION_PROMPT =
    "English personal dictation for software development, product work, cryptocurrency "
    "infrastructure, emails, chat messages, and notes.";
// Standard polish always runs on this model with no reasoning.
inline constexpr std::string_view STANDARD_POLISH_MODEL = "gpt-5.6-luna";
inline constexpr std::string_view STANDARD_POLISH_REASONING_EFFORT = "none";

// Vocabulary hints every launch sends; --keyword values are appended after them.
inline const std::vector<std::string> DEFAULT_KEYWORDS = {"Brimble", "OpenAI", "Python", "API",
                                                          "GitHub"};

// Immutable by convention: holders keep it const and derive changed copies with `with`.
struct DictationConfig {
  std::string model = std::string(TRANSCRIBE_MODEL);
  std::string delay = "minimal";
  int sample_rate = 24000;
  int block_ms = 40;
  std::string prompt = std::string(DEFAULT_TRANSCRIPTION_PROMPT);
  PolishMode polish_mode = DEFAULT_POLISH_MODE;
  bool clean_language = DEFAULT_CLEAN_LANGUAGE;
  std::string polish_model = std::string(STANDARD_POLISH_MODEL);
  std::string polish_reasoning_effort = "low";
  // Empty means the built-in instructions for the mode and clean-language choice; the
  // polisher treats a blank prompt and its own built-in texts alike as "no override".
  std::string polish_prompt;
  double polish_timeout = 20.0;
  std::vector<std::string> keywords = DEFAULT_KEYWORDS;
  std::vector<std::string> languages = {"en"};
  double final_timeout = 15.0;

  // A copy with the changes `change` makes to it.
  template <class Change>
  DictationConfig with(Change&& change) const {
    DictationConfig copy = *this;
    std::forward<Change>(change)(copy);
    return copy;
  }

  // (model, reasoning effort) for a polish mode: Standard is pinned, others use the record.
  std::pair<std::string, std::string> polish_model_settings(PolishMode mode) const;

  bool operator==(const DictationConfig&) const = default;
};

// The mode a word names, trimmed and lower-cased; nothing for any other word.
std::optional<PolishMode> parse_polish_mode(std::string_view word);
std::string_view polish_mode_name(PolishMode mode);

// Lenient: any word that names no mode is standard.
PolishMode normalize_polish_mode(std::string_view mode);
PolishMode normalize_polish_mode(const std::string& mode);
PolishMode normalize_polish_mode(const char* mode);
// Any JSON value: a non-string gives standard.
PolishMode normalize_polish_mode(const nlohmann::json& value);

// Process-wide polish state: the one source of the polish choice. Menus (main thread) write,
// turn workers read; safe from any thread. A DictationConfig carries a copy for reporting,
// refreshed only through with_current_polish_choice.
PolishMode current_polish_mode();
bool polish_is_enabled();
bool clean_language_is_enabled();

// Where set_polish_mode / set_clean_language save a choice made with persist = true. The
// application installs the preference-file writers at start-up; until then nothing is saved.
// The writers run on the caller's thread (the main thread for menu actions).
struct PolishPreferenceWriters {
  std::function<void(PolishMode mode)> save_polish_mode;
  std::function<void(bool clean_language)> save_clean_language;
};
void install_polish_preference_writers(PolishPreferenceWriters writers);

// Installs and (when persist) saves the mode; returns it.
PolishMode set_polish_mode(PolishMode mode, bool persist = true);
// Installs and (when persist) saves the choice; a JSON value that is not a boolean means true.
bool set_clean_language(bool value, bool persist = true);
bool set_clean_language(const nlohmann::json& value, bool persist = true);

// `config` with the process-wide polish mode and clean-language choice copied in.
DictationConfig with_current_polish_choice(const DictationConfig& config);

// Every text split at commas, pieces trimmed, empty pieces dropped, in order.
std::vector<std::string> comma_separated(const std::vector<std::string>& texts);

}  // namespace sonavel
