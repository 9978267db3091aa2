#pragma once
// Small text helpers shared by every subsystem. Texts are UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonavel {

// Strips Unicode white space at both ends (as Python's str.strip()).
std::string trim(std::string_view text);
bool is_unicode_space(char32_t cp);

// Runs of white space become one blank; leading and trailing white space goes.
std::string collapse_whitespace(std::string_view text);

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
std::string to_lower_ascii(std::string_view text);
// "%xx" sequences as the bytes they stand for; a malformed one stays as it is.
std::string percent_decode(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

// Code points of a UTF-8 text; invalid bytes decode as U+FFFD.
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);
// Number of code points.
size_t utf8_length(std::string_view text);
// The first `count` code points.
std::string utf8_prefix(std::string_view text, size_t count);

}  // namespace sonavel
