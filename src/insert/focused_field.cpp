#include "insert/focused_field.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

namespace sonavel {

AccessibilityInsertion::AccessibilityInsertion(std::shared_ptr<FocusedFieldAccess> access)
    : access_(std::move(access)) {}

bool AccessibilityInsertion::insert_text_at_focused_cursor(const std::string& text) {
  if (text.empty() || !access_) return false;
  try {
    const auto before = focused_text_field_of(access_->focused_element());
    if (!before) return false;
    if (!access_->replace_selection(*before, text)) return false;
    const auto after = focused_text_field_of(access_->focused_element());
    if (!after) return false;
    return after->value ==
           insertion_updated_value(before->value, before->location, before->length, text);
  } catch (...) {
    return false;
  }
}

std::string insertion_updated_value(const std::string& value, std::int64_t location,
                                    std::int64_t length, const std::string& text) {
  icu::UnicodeString units = icu::UnicodeString::fromUTF8(value);
  const std::int64_t size = units.length();
  const auto start = static_cast<int32_t>(std::clamp<std::int64_t>(location, 0, size));
  const auto end = static_cast<int32_t>(std::clamp<std::int64_t>(location + length, start, size));
  units.replace(start, end - start, icu::UnicodeString::fromUTF8(text));
  std::string out;
  units.toUTF8String(out);
  return out;
}

}  // namespace sonavel
