#pragma once
// Tagged, redacted log lines on standard error. Safe from any thread.
#include <string>
#include <string_view>

namespace sonavel {

inline constexpr std::string_view kLogTag = "[brimble-dictate] ";

// Hides API-key-shaped words, the value of OPENAI_API_KEY and every secret given to
// hide_in_log.
std::string sanitize_log_message(std::string_view message);

// A key the program holds without putting it in its environment: hidden from now on like
// OPENAI_API_KEY's value. Any thread.
void hide_in_log(std::string_view secret);

// Writes "[brimble-dictate] " + sanitized message + "\n" to standard error and flushes.
void log_stage(std::string_view message);

// Writes already-formatted text through the redaction to standard error (no tag).
void write_stderr(std::string_view text);

}  // namespace sonavel
