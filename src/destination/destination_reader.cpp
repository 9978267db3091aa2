#include "destination/destination_reader.h"

#include <unicode/unistr.h>

#include <algorithm>

namespace sonavel {
namespace {

std::string utf8_of(const icu::UnicodeString& text, int32_t start, int32_t end) {
  // Never start or end inside a surrogate pair.
  if (start > 0 && start < text.length() && U16_IS_TRAIL(text.charAt(start))) ++start;
  if (end > start && end < text.length() && U16_IS_TRAIL(text.charAt(end))) --end;
  std::string out;
  if (end > start) text.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

}  // namespace

std::optional<FocusedTextField> copy_focused_text_field(DestinationPlatform* platform) {
  if (platform == nullptr) return std::nullopt;
  try {
    return focused_text_field_of(platform->focused_element());
  } catch (...) {
    // A field that cannot be read is no field, as documented; the caller takes another route.
    return std::nullopt;
  }
}

std::optional<FocusedTextField> focused_text_field_of(
    const std::optional<FocusedElementReading>& reading) {
  if (!reading || !reading->element) return std::nullopt;
  // Nothing is ever read from a password field.
  if (reading->is_secure) return std::nullopt;
  if (!reading->value || !reading->selected_range) return std::nullopt;
  const auto [location, length] = *reading->selected_range;
  const int64_t value_length = icu::UnicodeString::fromUTF8(*reading->value).length();
  if (location < 0 || length < 0 || location + length > value_length) return std::nullopt;
  return FocusedTextField{reading->element, *reading->value, location, length};
}

std::optional<RunningApplication> running_application(
    DestinationPlatform* platform, const std::optional<DestinationContext>& context) {
  if (platform == nullptr || !context) return std::nullopt;
  if (context->bundle_id && is_our_bundle_id(*context->bundle_id)) return std::nullopt;
  try {
    const std::vector<RunningApplication> apps = platform->running_applications();
    // The very window the turn began in, while it still exists.
    if (context->window != 0) {
      for (const auto& app : apps) {
        if (app.handle == context->window && !app.own_process) return app;
      }
    }
    if (context->bundle_id && !context->bundle_id->empty()) {
      for (const auto& app : apps) {
        if (app.bundle_id == context->bundle_id) return app;
      }
    }
    if (context->app_name && !context->app_name->empty()) {
      for (const auto& app : apps) {
        bool ours = app.own_process || (app.bundle_id && is_our_bundle_id(*app.bundle_id));
        if (app.name == context->app_name && !ours) return app;
      }
    }
  } catch (...) {
    // An unreadable list finds nothing, as when the target has quit.
  }
  return std::nullopt;
}

std::optional<std::int64_t> destination_process_id(
    DestinationPlatform* platform, const std::optional<DestinationContext>& context) {
  auto app = running_application(platform, context);
  return app ? app->process_id : std::nullopt;
}

bool activate_destination(DestinationPlatform* platform,
                          const std::optional<DestinationContext>& context) {
  auto app = running_application(platform, context);
  if (!app) return false;
  if (app->active) return true;
  try {
    return platform->activate(*app);
  } catch (...) {
    // Not activated, which the caller logs ("paste target unchanged").
    return false;
  }
}

DestinationContextReader::DestinationContextReader(std::shared_ptr<DestinationPlatform> platform)
    : platform_(std::move(platform)) {}

DestinationContext DestinationContextReader::read() const {
  DestinationContext context;
  if (!platform_) return context;
  try {
    if (auto front = platform_->frontmost_application()) {
      context.app_name = front->name;
      context.bundle_id = front->bundle_id;
      context.window = front->handle;
    }
  } catch (...) {
    // No front application known: an empty context, as without a platform.
    context.app_name.reset();
    context.bundle_id.reset();
    context.window = 0;
  }
  auto field = copy_focused_text_field(platform_.get());
  if (!field) return context;
  const icu::UnicodeString value = icu::UnicodeString::fromUTF8(field->value);
  const auto start = static_cast<int32_t>(field->location);
  const auto end = static_cast<int32_t>(field->location + field->length);
  const auto limit = static_cast<int32_t>(CONTEXT_CHARACTER_LIMIT);
  // Slice in the range's unit, then cut to the character limit in code points.
  context.text_before_cursor =
      last_characters(utf8_of(value, std::max(0, start - 2 * limit), start), limit);
  context.selected_text = first_characters(utf8_of(value, start, end), limit);
  context.text_after_cursor =
      first_characters(utf8_of(value, end, std::min(value.length(), end + 2 * limit)), limit);
  return context;
}

}  // namespace sonavel
