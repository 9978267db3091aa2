/*
 * Takes the home folder from HOME or the password database, and expands a leading "~" with it.
 */
#include "common/user_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace sonavel {
namespace fs = std::filesystem;

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return "/";
}

fs::path expand_user(std::string_view path) {
  if (path.empty() || path.front() != '~') return fs::path(path);
  // For "~ann/music" the slash is at 4, so user is the 3 characters "ann" and rest is "music";
  // "~/music" leaves user empty, meaning the current user.
  size_t slash = path.find('/');
  std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
  std::string_view rest = slash == std::string_view::npos ? "" : path.substr(slash + 1);
  fs::path home;
  if (user.empty()) {
    home = home_dir();
  } else {
    const passwd* entry = ::getpwnam(std::string(user).c_str());
    if (entry == nullptr || entry->pw_dir == nullptr) return fs::path(path);
    home = entry->pw_dir;
  }
  // Joining an empty rest would add a trailing slash.
  return rest.empty() ? home : home / rest;
}

}  // namespace sonavel
