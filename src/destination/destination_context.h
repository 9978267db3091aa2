#pragma once
// Where a turn's text goes: the application that had focus when the turn began and a small
// window of text around its cursor. Classification works from identifiers only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/product.h"

namespace sonavel {

inline constexpr size_t CONTEXT_CHARACTER_LIMIT = 500;

// The application's own bundle identifiers, current and legacy; never a destination.
inline constexpr std::array<std::string_view, 3> OUR_BUNDLE_IDS = {BUNDLE_ID, LEGACY_BUNDLE_IDS[0],
                                                                   LEGACY_BUNDLE_IDS[1]};

struct DestinationContext {
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  std::string text_before_cursor;
  std::string selected_text;
  std::string text_after_cursor;
  // The focused top-level window when the context was read (X11), so the text goes back to
  // that very window even when the application has several; 0 where the platform has none.
  // Never part of the map form.
  std::uint64_t window = 0;

  // "destination_app", "destination_bundle_id", "text_before_cursor" (last 500 characters),
  // "selected_text" and "text_after_cursor" (first 500), empty members left out.
  nlohmann::ordered_json as_dict() const;

  bool operator==(const DestinationContext&) const = default;
};

enum class DestinationCategory { EMAIL, CHAT, AI_PROMPT, CODE_EDITOR, GENERIC };

// The wire word: "email", "chat", "ai_prompt", "code_editor", "generic".
std::string_view destination_category_word(DestinationCategory category);

// Trimmed, case-folded, inner white space runs collapsed to one space; absent gives "".
std::string normalized_identifier(const std::optional<std::string>& value);

DestinationCategory classify_destination(const std::optional<DestinationContext>& context);

// Applications known to refuse Accessibility and synthetic Unicode insertion.
bool destination_uses_clipboard_insert(const std::optional<DestinationContext>& context);

bool is_our_bundle_id(std::string_view bundle_id);

// Text helpers on code points (invalid UTF-8 reads as U+FFFD).
std::string last_characters(std::string_view text, size_t count);
std::string first_characters(std::string_view text, size_t count);

}  // namespace sonavel
