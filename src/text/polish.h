#pragma once
// Polish instructions, the polish input, reading a Responses answer, and the spacing added
// around the final text. Plain logic; the request itself is TranscriptPolisher's.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/dictation_config.h"
#include "common/errors.h"
#include "destination/destination_context.h"

namespace sonavel {

inline constexpr std::array<std::string_view, 4> POLISH_REASONING_EFFORTS = {"none", "low",
                                                                             "medium", "high"};
inline constexpr std::string_view DEFAULT_POLISH_REASONING_EFFORT = "none";

inline constexpr std::string_view POLISH_CLEAN_LANGUAGE_INSTRUCTION =
    "Replace spoken profanity and curse words with mild workplace-safe substitutes. Preserve "
    "the surrounding meaning. Keep the resulting sentence grammatical. Do not remove "
    "surrounding content.";
inline constexpr std::string_view POLISH_PRESERVE_LANGUAGE_INSTRUCTION =
    "Preserve spoken profanity exactly as dictated. Do not soften, replace, censor, or omit it.";

// The built-in base instructions (without a language clause).
extern const std::string_view STANDARD_POLISH_PROMPT;
extern const std::string_view CONTEXTUAL_POLISH_PROMPT;

// The one failure of polishing; its message is fit to show.
class PolishingError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "PolishingError"; }
};

// One of the four efforts: trimmed and case-folded, anything else (or a non-string) is "none".
std::string normalize_polish_reasoning_effort(std::string_view effort);
std::string normalize_polish_reasoning_effort(const std::string& effort);
std::string normalize_polish_reasoning_effort(const char* effort);
std::string normalize_polish_reasoning_effort(const nlohmann::json& effort);

// Base instructions (the custom prompt when there is a real one, else the mode's built-in
// prompt), a blank line, and exactly one language clause.
std::string build_polish_instructions(PolishMode mode, bool clean_language,
                                      const std::optional<std::string>& custom_prompt = {});

// The standard instructions with the clean-language clause: what an unchanged launch uses.
std::string default_polish_prompt();

// Compact JSON, non-ASCII written as itself: the transcript, and in contextual mode the
// destination's category and (non-empty) details.
std::string build_polish_input(std::string_view transcript,
                               const std::optional<DestinationContext>& context, PolishMode mode);

// At most one space added at each end so the text joins the words around the cursor.
std::string apply_destination_spacing(std::string_view text,
                                      const std::optional<DestinationContext>& context);

namespace detail {
// A trimmed custom prompt without a trailing language clause.
std::string prompt_without_language_clause(std::string_view prompt);
// The concatenated output_text parts of the message items of a Responses answer.
std::string extract_output_text(const nlohmann::json& response);
}  // namespace detail

}  // namespace sonavel
