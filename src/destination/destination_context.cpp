/*
 * Judges the application that receives the text from its bundle identifier and name, and shapes
 * its context as JSON. Classification normalizes both and compares them with the tables here,
 * identifier first and name as the fallback; the clipboard decision is separate, with tables and
 * looser matching of its own. The functions keep no state between calls. Table text must be lower
 * case, because the keys are lowered or folded before the search.
 */
#include "destination/destination_context.h"

#include <algorithm>

#include "common/strings.h"
#include "common/text_case.h"

namespace sonavel {
namespace {

using namespace std::string_view_literals;

// One row of a lookup table. `identifier` has to be in the form `normalized_identifier` returns: a
// row spelled "Apple  Mail" would never match.
struct CategoryEntry {
  std::string_view identifier;
  DestinationCategory category;
};

constexpr CategoryEntry kBundleCategories[] = {
    {"com.apple.mail", DestinationCategory::EMAIL},
    {"com.tinyspeck.slackmacgap", DestinationCategory::CHAT},
    {"com.openai.chat", DestinationCategory::AI_PROMPT},
    {"com.apple.dt.xcode", DestinationCategory::CODE_EDITOR},
    {"com.todesktop.230313mzl4w4u92", DestinationCategory::CODE_EDITOR},
    {"com.cursor.cursor", DestinationCategory::CODE_EDITOR},
};

constexpr CategoryEntry kNameCategories[] = {
    {"mail", DestinationCategory::EMAIL},         {"apple mail", DestinationCategory::EMAIL},
    {"slack", DestinationCategory::CHAT},         {"chatgpt", DestinationCategory::AI_PROMPT},
    {"cursor", DestinationCategory::CODE_EDITOR}, {"xcode", DestinationCategory::CODE_EDITOR},
};

constexpr std::string_view kBrowserBundleIds[] = {
    "com.apple.safari",    "com.apple.safaritechnologypreview",
    "com.google.chrome",   "org.chromium.chromium",
    "com.brave.browser",   "com.microsoft.edgemac",
    "org.mozilla.firefox", "com.operasoftware.opera",
    "com.vivaldi.vivaldi", "company.thebrowser.browser",
};

// The entries ending in a dot match only longer identifiers, such as "com.google.chrome.canary";
// the bare ones are in the list above. The Firefox entry has no dot, so it also takes
// "org.mozilla.firefoxdeveloperedition".
constexpr std::string_view kBrowserBundlePrefixes[] = {
    "com.apple.safari.",      "com.brave.browser.",  "com.google.chrome.",
    "com.microsoft.edgemac.", "org.mozilla.firefox",
};

// Compared as whole names, so "arc" does not catch "search".
constexpr std::string_view kBrowserNames[] = {
    "safari",
    "safari technology preview",
    "chrome",
    "google chrome",
    "google chrome canary",
    "chromium",
    "brave browser",
    "brave browser beta",
    "microsoft edge",
    "microsoft edge beta",
    "firefox",
    "firefox developer edition",
    "opera",
    "vivaldi",
    "arc",
    "arc browser",
};

// Searched for anywhere inside the identifier, so "com.google.chrome" also covers its longer
// variants and "com.todesktop." covers every identifier containing it.
constexpr std::string_view kClipboardBundleMarkers[] = {
    "com.todesktop.",    "com.cursor.",           "com.microsoft.vscode",      "com.google.chrome",
    "com.brave.browser", "com.microsoft.edgemac", "com.tinyspeck.slackmacgap", "com.hnc.discord",
    "com.figma.desktop", "com.openai.chat",
};

constexpr std::string_view kClipboardNames[] = {
    "visual studio code", "code", "figma", "slack", "chrome", "cursor", "chatgpt", "discord",
};

template <class Range>
bool contains(const Range& range, std::string_view value) {
  return std::find(std::begin(range), std::end(range), value) != std::end(range);
}

template <class Range>
std::optional<DestinationCategory> lookup(const Range& table, std::string_view key) {
  for (const auto& entry : table) {
    if (entry.identifier == key) return entry.category;
  }
  return std::nullopt;
}

// Unlike `normalized_identifier`, this leaves white space as it is.
std::string lower(const std::optional<std::string>& value) {
  return value ? lower_case(*value) : std::string();
}

}  // namespace

// Cutting on code points never splits a multi-byte character: the last 2 of "añb" are "ñb", three
// bytes. Short text is decoded and encoded too, so invalid bytes are replaced at any length.
std::string last_characters(std::string_view text, size_t count) {
  std::u32string cps = utf8_to_u32(text);
  if (cps.size() <= count) return u32_to_utf8(cps);
  return u32_to_utf8(std::u32string_view(cps).substr(cps.size() - count));
}

std::string first_characters(std::string_view text, size_t count) {
  std::u32string cps = utf8_to_u32(text);
  return u32_to_utf8(std::u32string_view(cps).substr(0, std::min(count, cps.size())));
}

// Each cut keeps the text nearest the cursor or the start of the selection: with 600 characters
// before the cursor, the first 100 are dropped. Starting from an explicit object makes an empty
// context `{}` and not null.
nlohmann::ordered_json DestinationContext::as_dict() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (app_name && !app_name->empty()) out["destination_app"] = *app_name;
  if (bundle_id && !bundle_id->empty()) out["destination_bundle_id"] = *bundle_id;
  if (!text_before_cursor.empty())
    out["text_before_cursor"] = last_characters(text_before_cursor, CONTEXT_CHARACTER_LIMIT);
  if (!selected_text.empty())
    out["selected_text"] = first_characters(selected_text, CONTEXT_CHARACTER_LIMIT);
  if (!text_after_cursor.empty())
    out["text_after_cursor"] = first_characters(text_after_cursor, CONTEXT_CHARACTER_LIMIT);
  return out;
}

std::string_view destination_category_word(DestinationCategory category) {
  switch (category) {
    case DestinationCategory::EMAIL:
      return "email";
    case DestinationCategory::CHAT:
      return "chat";
    case DestinationCategory::AI_PROMPT:
      return "ai_prompt";
    case DestinationCategory::CODE_EDITOR:
      return "code_editor";
    case DestinationCategory::GENERIC:
      // Leaves the switch for the shared return below, which also answers for a value outside the
      // enumeration.
      break;
  }
  return "generic";
}

std::string normalized_identifier(const std::optional<std::string>& value) {
  if (!value) return {};
  return collapse_whitespace(case_fold(*value));
}

// Compares exactly, without folding case, so the identifier must be spelled as in
// `OUR_BUNDLE_IDS`.
bool is_our_bundle_id(std::string_view bundle_id) {
  return contains(OUR_BUNDLE_IDS, bundle_id);
}

DestinationCategory classify_destination(const std::optional<DestinationContext>& context) {
  if (!context) return DestinationCategory::GENERIC;
  const std::string bundle = normalized_identifier(context->bundle_id);
  if (auto hit = lookup(kBundleCategories, bundle)) return *hit;
  // A browser identifier settles the answer before the name is looked at: "com.google.chrome" with
  // the name "Slack" is generic, not chat.
  if (contains(kBrowserBundleIds, bundle)) return DestinationCategory::GENERIC;
  for (std::string_view prefix : kBrowserBundlePrefixes) {
    if (starts_with(bundle, prefix)) return DestinationCategory::GENERIC;
  }
  // Reached when the identifier is absent or in none of the tables above; "com.example.x" with the
  // name " Apple  Mail " still gives email.
  const std::string name = normalized_identifier(context->app_name);
  // No browser name has a row in `kNameCategories`, so this return matters only if one is added
  // there.
  if (contains(kBrowserNames, name)) return DestinationCategory::GENERIC;
  return lookup(kNameCategories, name).value_or(DestinationCategory::GENERIC);
}

bool destination_uses_clipboard_insert(const std::optional<DestinationContext>& context) {
  if (!context) return false;
  const std::string bundle = lower(context->bundle_id);
  if (!bundle.empty()) {
    for (std::string_view marker : kClipboardBundleMarkers) {
      if (bundle.find(marker) != std::string::npos) return true;
    }
  }
  const std::string name = lower(context->app_name);
  // The name is tried even when an identifier was present but held no marker. "cursor" may stand
  // anywhere in it, so "Cursor Nightly" matches, while the other names must match whole.
  return contains(kClipboardNames, name) || name.find("cursor") != std::string::npos;
}

}  // namespace sonavel
