/*
 * Runs case conversions through ICU's UTF-16 strings and back to UTF-8, and uses folding to match
 * a setting against a list of choices.
 */
#include "common/text_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/strings.h"

namespace sonavel {

namespace {
std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}
icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}
}  // namespace

std::string lower_case(std::string_view text) {
  // Root locale: no Turkish dotless-i surprises.
  return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot()));
}

std::string case_fold(std::string_view text) {
  return to_utf8(from_utf8(text).foldCase());
}

std::string known_choice_or(std::string_view value, std::span<const std::string_view> choices,
                            std::string_view fallback) {
  // Only `value` is folded, so the choices must already be in folded form: " Auto " matches "auto"
  // but would not match a listed "Auto".
  std::string folded = case_fold(trim(value));
  for (std::string_view known : choices)
    if (folded == known) return folded;
  return std::string(fallback);
}

}  // namespace sonavel
