#pragma once
// Spoken numbered lists ("number one … number two …", "first … second …") become Markdown
// lists, deterministically; anything else only loses surrounding white space.
#include <string>
#include <string_view>

namespace sonavel {

// Idempotent: its own output has no markers left. Safe from any thread.
std::string format_transcript(std::string_view transcript);

}  // namespace sonavel
