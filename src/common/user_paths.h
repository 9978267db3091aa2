#pragma once
// The user's home folder and "~" expansion, as every path setting of the program reads them.
#include <filesystem>
#include <string_view>

namespace sonavel {

// HOME when set and not empty, else the password database's entry for this user.
std::filesystem::path home_dir();
// `path` with a leading "~" or "~user" replaced by that home folder; unchanged otherwise
// (also when the user is unknown).
std::filesystem::path expand_user(std::string_view path);

}  // namespace sonavel
