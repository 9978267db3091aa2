/*
 * Writes a temporary sibling and renames it over the target, so a reader finds either the old
 * content or the new.
 */
#include "distribution/atomic_file.h"

#include <fstream>
#include <system_error>

namespace sonavel {
namespace fs = std::filesystem;

bool replace_file_atomically(const fs::path& target, std::string_view text) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  fs::path temp = target;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed before the check, so a full disk shows while the target is untouched.
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, target, ec);
  if (!ec) return true;
  fs::remove(temp, ec);
  return false;
}

}  // namespace sonavel
