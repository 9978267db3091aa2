#pragma once
// Byte-exact JSON text in the layouts our files and peers expect (which nlohmann's
// dump() cannot produce: ", " separators, \u escapes of every non-ASCII character, ...).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace sonavel {

struct JsonStyle {
  int indent = -1;                   // < 0: one line; otherwise spaces per level
  const char* item_separator = ",";  // between members (before the newline when indented)
  const char* key_separator = ":";   // between a key and its value
  bool ensure_ascii = true;          // write every non-ASCII character as \uXXXX
};

// Common layouts.
inline constexpr JsonStyle kCompactAscii{-1, ",", ":", true};
inline constexpr JsonStyle kCompactUtf8{-1, ",", ":", false};
inline constexpr JsonStyle kSpacedAscii{-1, ", ", ": ", true};
inline constexpr JsonStyle kIndented2Ascii{2, ",", ": ", true};
inline constexpr JsonStyle kIndented2Utf8{2, ",", ": ", false};

std::string write_json(const nlohmann::ordered_json& value, const JsonStyle& style);

// A number kept exactly as written (an integer no 64-bit type holds), written back verbatim.
// It is neither a number nor a string to the rest of the program, so readers treat it as a
// value of the wrong type instead of a rounded one.
nlohmann::ordered_json raw_json_number(std::string_view literal);
// The literal of a raw number, or nullptr for any other value.
const std::vector<std::uint8_t>* raw_json_number_bytes(const nlohmann::ordered_json& value);
// A JSON string literal (with quotes) for `text`.
std::string json_quote(std::string_view text, bool ensure_ascii);

}  // namespace sonavel
