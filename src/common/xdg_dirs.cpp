/*
 * Reads folder settings from environment variables and accepts absolute paths alone from them.
 */
#include "common/xdg_dirs.h"

#include <cstdlib>
#include <string>

#include "common/user_paths.h"

namespace sonavel {
namespace fs = std::filesystem;

fs::path xdg_home_folder(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  // Unset and empty both become an empty path, which is not absolute and so selects the fallback.
  fs::path folder = value ? value : "";
  return folder.is_absolute() ? folder : home_dir() / fallback;
}

std::vector<fs::path> xdg_folder_list(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  std::string list = value && *value ? value : std::string(fallback);
  std::vector<fs::path> folders;
  // "/a:/b" gives 0 to 2, then 3 to 5; start becomes 6, past the size 5, and the loop ends.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    fs::path folder = list.substr(start, end - start);
    if (folder.is_absolute()) folders.push_back(folder);
    start = end + 1;
  }
  return folders;
}

}  // namespace sonavel
