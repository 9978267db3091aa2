/*
 * Puts text into the focused field through a FocusedFieldAccess: reads the field, replaces its
 * selection, reads again, then compares the new value with the one insertion_updated_value
 * predicts from the first reading. That prediction has to count in UTF-16 units, as the field's
 * location and length do.
 */
#include "insert/focused_field.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

namespace sonavel {

AccessibilityInsertion::AccessibilityInsertion(std::shared_ptr<FocusedFieldAccess> access)
    : access_(std::move(access)) {}

FieldInsertion AccessibilityInsertion::insert_text_at_focused_cursor(const std::string& text) {
  if (text.empty() || !access_) return FieldInsertion::not_taken;
  try {
    const auto before = focused_text_field_of(access_->focused_element());
    if (!before) return FieldInsertion::not_taken;
    if (!access_->replace_selection(*before, text)) return FieldInsertion::not_taken;
    const auto after = focused_text_field_of(access_->focused_element());
    if (!after) return FieldInsertion::not_taken;
    if (after->value ==
        insertion_updated_value(before->value, before->location, before->length, text))
      return FieldInsertion::inserted;
    // Replacing a selection with identical text leaves the value unchanged, yet it counts as
    // inserted because the predicted value is compared first.
    return after->value == before->value ? FieldInsertion::not_taken : FieldInsertion::altered;
  } catch (...) {
    // Any failure just means the paste route, which follows.
    return FieldInsertion::not_taken;
  }
}

std::string insertion_updated_value(const std::string& value, std::int64_t location,
                                    std::int64_t length, const std::string& text) {
  icu::UnicodeString units = icu::UnicodeString::fromUTF8(value);
  const std::int64_t size = units.length();
  const auto start = static_cast<int32_t>(std::clamp<std::int64_t>(location, 0, size));
  // With size 5, location 3 and length 10 give the range 3 to 5; a negative length collapses to a
  // plain insertion at start.
  const auto end = static_cast<int32_t>(std::clamp<std::int64_t>(location + length, start, size));
  units.replace(start, end - start, icu::UnicodeString::fromUTF8(text));
  std::string out;
  units.toUTF8String(out);
  return out;
}

}  // namespace sonavel
