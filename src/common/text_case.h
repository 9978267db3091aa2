#pragma once
// Unicode lower-casing and case folding (whole-string rules, e.g. "ẞ" folds to "ss").
#include <span>
#include <string>
#include <string_view>

namespace sonavel {

std::string lower_case(std::string_view text);
std::string case_fold(std::string_view text);

// The choice that `value` names, compared trimmed and case-folded; `fallback` otherwise.
std::string known_choice_or(std::string_view value, std::span<const std::string_view> choices,
                            std::string_view fallback);

}  // namespace sonavel
