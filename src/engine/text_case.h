#pragma once
// Unicode lower-casing and case folding (whole-string rules, e.g. "ẞ" folds to "ss").
#include <string>
#include <string_view>

namespace sonavel {

std::string lower_case(std::string_view text);
std::string case_fold(std::string_view text);

}  // namespace sonavel
