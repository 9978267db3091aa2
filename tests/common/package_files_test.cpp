#include "common/package_files.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sonavel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(PackageLayoutTest, InstalledPrefixIsAPackagedBuild) {
  TempDir dir;
  const fs::path prefix = dir / "opt" / "sonavel";
  const fs::path source = dir / "src";
  struct Case {
    const char* description;
    std::vector<fs::path> folders;
    fs::path executable;
    bool packaged;
    fs::path package_dir;
    fs::path installation_parent;
  };
  const Case cases[] = {
      {"installed",
       {prefix / "share/sonavel"},
       prefix / "bin/brimble-dictate",
       true,
       prefix / "share/sonavel",
       dir / "opt"},
      {"installed with a nested data folder",
       {prefix / "share/sonavel/brimble_dictation"},
       prefix / "bin/brimble-dictate",
       true,
       prefix / "share/sonavel/brimble_dictation",
       dir / "opt"},
      {"no data files beside it",
       {},
       prefix / "bin/brimble-dictate",
       false,
       source / "resources",
       source},
      {"another program name",
       {prefix / "share/sonavel"},
       prefix / "bin/other",
       false,
       source / "resources",
       source},
      {"not in a bin folder",
       {prefix / "share/sonavel"},
       prefix / "brimble-dictate",
       false,
       source / "resources",
       source},
      {"build tree", {}, dir / "build/brimble-dictate", false, source / "resources", source},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "opt");
    for (const auto& folder : c.folders) fs::create_directories(folder);
    detail::PackageLayout layout = detail::package_layout_for(c.executable, source);
    EXPECT_EQ(layout.packaged, c.packaged) << c.description;
    EXPECT_EQ(layout.package_dir, c.package_dir) << c.description;
    EXPECT_EQ(layout.installation_parent, c.installation_parent) << c.description;
  }
}

TEST(PackageLayoutTest, TestProgramIsADevelopmentRunReadingTheSourceResources) {
  EXPECT_FALSE(is_packaged_build());
  EXPECT_EQ(package_dir(), fs::path(SONAVEL_SOURCE_DIR) / "resources");
  EXPECT_EQ(installation_parent_dir(), fs::path(SONAVEL_SOURCE_DIR));
}

}  // namespace
}  // namespace sonavel
