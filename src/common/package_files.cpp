/*
 * Finds the data folder from the path of the running executable and keeps the answer for the life
 * of the process. The three public getters read one cached layout, while the rules sit in a
 * function that takes both paths as arguments, so it can be tried with any pair.
 */
#include "common/package_files.h"

#include <system_error>

namespace sonavel {
namespace fs = std::filesystem;
namespace detail {

PackageLayout package_layout_for(const fs::path& executable, const fs::path& source_root) {
  std::error_code ec;
  fs::path bin = executable.parent_path();
  fs::path prefix = bin.parent_path();
  fs::path resources = prefix / "share" / "sonavel";
  // All three must match: /opt/app/bin/brimble-dictate with /opt/app/share/sonavel present counts
  // as packaged, and its installation parent is /opt.
  if (executable.filename() == "brimble-dictate" && bin.filename() == "bin" &&
      fs::is_directory(resources, ec)) {
    fs::path nested = resources / "brimble_dictation";
    return {true, fs::is_directory(nested, ec) ? nested : resources, prefix.parent_path()};
  }
  return {false, source_root / "resources", source_root};
}

}  // namespace detail

namespace {

const detail::PackageLayout& layout() {
  static const detail::PackageLayout value = [] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // The build names its source tree; __FILE__ may be relative (compiler caches rewrite it).
    fs::path source_root = SONAVEL_SOURCE_DIR;
    // An unreadable link becomes an empty path, which fails the name test and yields the
    // development layout.
    return detail::package_layout_for(ec ? fs::path() : exe, source_root);
  }();
  return value;
}

}  // namespace

bool is_packaged_build() {
  return layout().packaged;
}
fs::path package_dir() {
  return layout().package_dir;
}
fs::path installation_parent_dir() {
  return layout().installation_parent;
}

}  // namespace sonavel
