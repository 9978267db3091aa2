#pragma once
// Where the read-only data files shipped with the program live (capsule.metal, sounds/,
// assets/), and whether this is a packaged build.
//
// A packaged build is the program installed as <prefix>/bin/brimble-dictate with its data
// files in <prefix>/share/sonavel. Anything else (a build tree) is a development run, whose
// data files are the source tree's resources/ folder.
#include <filesystem>

namespace sonavel {

bool is_packaged_build();
std::filesystem::path package_dir();
// The folder that contains the program's installation (development run: the project folder).
std::filesystem::path installation_parent_dir();

namespace detail {
struct PackageLayout {
  bool packaged = false;
  std::filesystem::path package_dir;
  std::filesystem::path installation_parent;
};
// The layout for a program at `executable` whose source files were in `source_root`.
PackageLayout package_layout_for(const std::filesystem::path& executable,
                                 const std::filesystem::path& source_root);
}  // namespace detail

}  // namespace sonavel
