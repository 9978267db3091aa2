#pragma once
// Small state files replaced whole: written to "<name>.tmp" beside them, then renamed over.
#include <filesystem>
#include <string_view>

namespace sonavel {

// Creates the folder when needed. False when the file could not be replaced; nothing is
// left behind then.
bool replace_file_atomically(const std::filesystem::path& target, std::string_view text);

}  // namespace sonavel
