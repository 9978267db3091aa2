#pragma once
// The freedesktop base-directory variables, as the desktop integration reads them.
#include <filesystem>
#include <string_view>
#include <vector>

namespace sonavel {

// A variable naming one folder (XDG_CONFIG_HOME, XDG_DATA_HOME): its value when absolute,
// else `fallback` below the home folder (".config", ".local/share").
std::filesystem::path xdg_home_folder(const char* variable, std::string_view fallback);
// One naming a list (XDG_CONFIG_DIRS, XDG_DATA_DIRS): its absolute entries in order, or
// those of `fallback` when it is unset or empty. Relative entries are invalid and skipped.
std::vector<std::filesystem::path> xdg_folder_list(const char* variable, std::string_view fallback);

}  // namespace sonavel
