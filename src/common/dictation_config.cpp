/*
 * Holds the process-wide polish choice and turns words or JSON into its values. The setters change
 * the shared state first and then, when asked to persist, call the installed writer. Readers take
 * the current values straight from that state, and with_current_polish_choice copies them into a
 * configuration record.
 */
#include "common/dictation_config.h"

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/strings.h"
#include "common/text_case.h"

namespace sonavel {

namespace {

// The mutex guards the mode and the writers; clean_language is atomic so that it can be read
// without the lock.
struct PolishState {
  std::mutex mutex;
  PolishMode mode = DEFAULT_POLISH_MODE;
  std::atomic<bool> clean_language{DEFAULT_CLEAN_LANGUAGE};
  PolishPreferenceWriters writers;
};

PolishState& polish_state() {
  static PolishState state;
  return state;
}

}  // namespace

// Off and contextual both return the record's own fields.
std::pair<std::string, std::string> DictationConfig::polish_model_settings(PolishMode mode) const {
  if (mode == PolishMode::standard) {
    return {std::string(STANDARD_POLISH_MODEL), std::string(STANDARD_POLISH_REASONING_EFFORT)};
  }
  return {polish_model, polish_reasoning_effort};
}

std::optional<PolishMode> parse_polish_mode(std::string_view word) {
  // Lower-cased, not case-folded: "o\uFB00" (an "ff" ligature) names no mode.
  std::string lowered = lower_case(trim(word));
  // The index becomes the enum value, so POLISH_MODES must keep the enum's order: " Standard " is
  // trimmed and lowered, matches index 1 and gives PolishMode::standard.
  for (size_t i = 0; i < POLISH_MODES.size(); ++i)
    if (lowered == POLISH_MODES[i]) return static_cast<PolishMode>(i);
  return std::nullopt;
}

std::string_view polish_mode_name(PolishMode mode) {
  return POLISH_MODES[static_cast<size_t>(mode)];
}

PolishMode normalize_polish_mode(std::string_view mode) {
  return parse_polish_mode(mode).value_or(PolishMode::standard);
}

// Without this overload a std::string would convert equally well to string_view and to JSON, and
// the call would be ambiguous.
PolishMode normalize_polish_mode(const std::string& mode) {
  return normalize_polish_mode(std::string_view(mode));
}

PolishMode normalize_polish_mode(const char* mode) {
  return normalize_polish_mode(std::string_view(mode ? mode : ""));
}

PolishMode normalize_polish_mode(const nlohmann::json& value) {
  if (!value.is_string()) return PolishMode::standard;
  return normalize_polish_mode(value.get_ref<const std::string&>());
}

PolishMode current_polish_mode() {
  PolishState& state = polish_state();
  std::lock_guard lock(state.mutex);
  return state.mode;
}

bool polish_is_enabled() {
  return current_polish_mode() != PolishMode::off;
}

bool clean_language_is_enabled() {
  return polish_state().clean_language.load();
}

// Replaces both writers together; an empty one turns saving off for its setting.
void install_polish_preference_writers(PolishPreferenceWriters writers) {
  PolishState& state = polish_state();
  std::lock_guard lock(state.mutex);
  state.writers = std::move(writers);
}

PolishMode set_polish_mode(PolishMode mode, bool persist) {
  std::function<void(PolishMode)> save;
  {
    PolishState& state = polish_state();
    std::lock_guard lock(state.mutex);
    state.mode = mode;
    // Copied under the lock, so the call below is unaffected if other writers are installed
    // meanwhile.
    if (persist) save = state.writers.save_polish_mode;
  }
  // Outside the lock: the writer does file I/O and may read the state back.
  if (save) save(mode);
  return mode;
}

bool set_clean_language(bool value, bool persist) {
  std::function<void(bool)> save;
  {
    PolishState& state = polish_state();
    std::lock_guard lock(state.mutex);
    state.clean_language.store(value);
    if (persist) save = state.writers.save_clean_language;
  }
  if (save) save(value);
  return value;
}

// Even the string "false" counts as true here, since it is not a JSON boolean.
bool set_clean_language(const nlohmann::json& value, bool persist) {
  return set_clean_language(value.is_boolean() ? value.get<bool>() : true, persist);
}

std::vector<std::string> comma_separated(const std::vector<std::string>& texts) {
  std::vector<std::string> pieces;
  for (const std::string& text : texts) {
    size_t start = 0;
    // "a, b,,c" gives a, b and c. With no comma left, the piece runs to the end and start becomes
    // size + 1, which ends the loop.
    while (start <= text.size()) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      std::string piece = trim(std::string_view(text).substr(start, comma - start));
      if (!piece.empty()) pieces.push_back(std::move(piece));
      start = comma + 1;
    }
  }
  return pieces;
}

DictationConfig with_current_polish_choice(const DictationConfig& config) {
  return config.with([](DictationConfig& c) {
    c.polish_mode = current_polish_mode();
    c.clean_language = clean_language_is_enabled();
  });
}

}  // namespace sonavel
