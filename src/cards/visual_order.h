#pragma once
// Tk 8.6 draws every run of text left to right, so Hebrew or Arabic would read backwards.
// Text is handed to it in visual order instead (the Unicode bidirectional algorithm, Arabic
// letters joined), for display only: stored and edited text stays in logical order.
#include <string>
#include <string_view>

namespace sonavel {

// Each line of `logical` (UTF-8) in the order its characters appear on screen, its base
// direction taken from its first strong character. Text without right-to-left characters
// comes back unchanged.
std::string visual_order(std::string_view logical);

}  // namespace sonavel
