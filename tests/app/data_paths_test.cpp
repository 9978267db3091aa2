/*
 * Checks where the data folder lies, how earlier folders are brought into it and what removal may
 * delete, using real files under a temporary home folder. The folder rule can be switched at run
 * time, so both platform layouts are tested on whichever system runs the tests. The rule and the
 * environment override together decide the paths, so a test sets them before it calls the path,
 * migration or removal functions. Migration steps that are hard to provoke, such as a rename
 * across disks, are passed in as replacement functions.
 */
#include "app/data_paths.h"
#include "app/instance_lock.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <chrono>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace sonavel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A temporary home folder, no data override, and the folder rule under test.
class DataPathsTest : public ::testing::Test {
 protected:
  // The rule outlives the fixture, so it is put back for the tests that follow.
  void TearDown() override { set_data_folder_rule(DataFolderRule::home_folder); }
  void use_application_support(bool yes) {
    set_data_folder_rule(yes ? DataFolderRule::application_support : DataFolderRule::home_folder);
  }
  fs::path home() const { return home_.path(); }
  fs::path support(const char* name) const {
    return home() / "Library" / "Application Support" / name;
  }

  TempDir home_;
  // Must stay below home_, whose path it reads while the members are being initialized.
  ScopedEnv home_env_{"HOME", home_.path().string()};
  std::optional<ScopedEnv> data_env_{std::in_place, "BRIMBLE_DICTATION_DATA", std::nullopt};
  void set_data(std::optional<std::string> value) {
    // Ends the old guard before the next one begins, so two guards never hold the same variable at
    // once.
    data_env_.reset();
    data_env_.emplace("BRIMBLE_DICTATION_DATA", std::move(value));
  }
};

TEST_F(DataPathsTest, LocationFollowsOverrideThenPlatform) {
  struct Case {
    // Selects the folder rule, not the system the test runs on.
    bool macos;
    std::optional<std::string> data;
    fs::path expected;  // relative to the home folder unless absolute
  };
  const Case cases[] = {
      {true, std::nullopt, "Library/Application Support/Sonavel"},
      {false, std::nullopt, ".brimble-dictation"},
      {false, "   ", ".brimble-dictation"},
      {true, "~/custom data", "custom data"},
      {false, "  ~  ", ""},
      {true, "/srv/sonavel-data", "/srv/sonavel-data"},
  };
  for (const Case& c : cases) {
    use_application_support(c.macos);
    set_data(c.data);
    fs::path expected = c.expected.is_absolute() ? c.expected : home() / c.expected;
    // Joining an empty path would add a trailing separator, and such a path does not compare equal
    // to home().
    if (c.expected.empty()) expected = home();
    EXPECT_EQ(application_support_path(), expected) << c.data.value_or("(unset)");
    // Asking for the path must not create the folder. The home folder is left out because it
    // exists already.
    EXPECT_FALSE(fs::exists(application_support_path()) && expected != home());
  }
}

TEST_F(DataPathsTest, EarlierFoldersOnlyOnMacosWithoutOverride) {
  use_application_support(true);
  // The order matters: migration tries these folders from first to last, and the singular function
  // returns the first one.
  EXPECT_EQ(legacy_application_support_paths(),
            (std::vector<fs::path>{support("Halvex"), support("Brimble Dictation")}));
  EXPECT_EQ(legacy_application_support_path(), support("Halvex"));
  // With an override the list is empty even under the application support rule, so a folder the
  // user chose is never filled from earlier ones.
  set_data("~/elsewhere");
  EXPECT_TRUE(legacy_application_support_paths().empty());
  set_data(std::nullopt);
  use_application_support(false);
  EXPECT_EQ(legacy_application_support_path(), std::nullopt);
}

TEST_F(DataPathsTest, NewestEarlierFolderIsMovedIntoPlaceOnce) {
  use_application_support(true);
  write_file(support("Halvex") / "vocabulary.json", "halvex");
  write_file(support("Brimble Dictation") / "vocabulary.json", "brimble");
  // Unlike application_support_path, this call touches the disk: it brings an earlier folder into
  // place and returns the folder ready for use.
  fs::path dir = application_support_dir();
  EXPECT_EQ(dir, support("Sonavel"));
  EXPECT_EQ(read_file(dir / "vocabulary.json"), "halvex");
  EXPECT_FALSE(fs::exists(support("Halvex")));
  // Only one earlier folder is taken. The older one stays where it was and is not merged in.
  EXPECT_TRUE(fs::exists(support("Brimble Dictation") / "vocabulary.json"));
  // The destination exists now: nothing more moves.
  EXPECT_EQ(migrate_legacy_application_support(dir), dir);
  EXPECT_TRUE(fs::exists(support("Brimble Dictation")));
}

// Renaming can fail (another disk): the tree is copied and the earlier folder stays; a copy
// that fails half-way is removed so that the next earlier folder can still come into place.
TEST_F(DataPathsTest, MigrationFallsBackToCopyingThenToTheNextFolder) {
  use_application_support(true);
  write_file(support("Halvex") / "vocabulary.json", "halvex");
  write_file(support("Brimble Dictation") / "vocabulary.json", "brimble");
  std::vector<std::string> attempts;
  // Reports the error a real rename gives when source and destination are on different file
  // systems.
  auto fail = [](std::error_code& ec) { ec = std::make_error_code(std::errc::cross_device_link); };
  // The first function replaces the rename and the second the copy. Both record the earlier
  // folder's name, so the test can check the order of attempts as well as the result.
  detail::FolderMoves copy_works{
      [&](const fs::path& from, const fs::path&, std::error_code& ec) {
        attempts.push_back("rename " + from.filename().string());
        fail(ec);
      },
      [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
        attempts.push_back("copy " + from.filename().string());
        fs::copy(from, to, fs::copy_options::recursive, ec);
      }};
  EXPECT_EQ(detail::migrate_legacy_application_support(support("Sonavel"), copy_works),
            support("Sonavel"));
  EXPECT_EQ(read_file(support("Sonavel") / "vocabulary.json"), "halvex");
  // The copy leaves its source alone, so the user's data now exists in both places.
  EXPECT_EQ(read_file(support("Halvex") / "vocabulary.json"), "halvex");
  EXPECT_EQ(attempts, (std::vector<std::string>{"rename Halvex", "copy Halvex"}));

  // An existing destination stops migration before any attempt, so the result of the first part
  // has to go.
  fs::remove_all(support("Sonavel"));
  attempts.clear();
  detail::FolderMoves first_copy_breaks{
      [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
        attempts.push_back("rename " + from.filename().string());
        // Only the first folder's rename fails. The second one is really renamed, so the fallback
        // ends with real files in place.
        if (from.filename() == "Halvex")
          fail(ec);
        else
          fs::rename(from, to, ec);
      },
      [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
        attempts.push_back("copy " + from.filename().string());
        // Leaves a partial destination behind before reporting failure, as a copy cut short by a
        // full disk would.
        write_file(to / "half", "copied so far");
        fail(ec);
      }};
  detail::migrate_legacy_application_support(support("Sonavel"), first_copy_breaks);
  // The failed copy of "Halvex" is followed by a rename of "Brimble Dictation", with no second
  // copy since that rename succeeds. The leftover "half" must be gone by then, or the destination
  // would already be occupied.
  EXPECT_EQ(attempts,
            (std::vector<std::string>{"rename Halvex", "copy Halvex", "rename Brimble Dictation"}));
  EXPECT_EQ(read_file(support("Sonavel") / "vocabulary.json"), "brimble");
  EXPECT_FALSE(fs::exists(support("Sonavel") / "half"));
  EXPECT_TRUE(fs::exists(support("Halvex") / "vocabulary.json"));
}

TEST_F(DataPathsTest, OverrideIsNeverMigratedInto) {
  use_application_support(true);
  write_file(support("Halvex") / "a", "x");
  set_data((home() / "data").string());
  EXPECT_EQ(application_support_dir(), home() / "data");
  // The chosen folder is created but stays empty, although an earlier folder is there to be moved.
  EXPECT_TRUE(fs::is_empty(home() / "data"));
  EXPECT_TRUE(fs::exists(support("Halvex") / "a"));
}

TEST_F(DataPathsTest, FolderIsCreatedWithParentsOrTheErrorReachesTheCaller) {
  use_application_support(false);
  set_data((home() / "a/b/c").string());
  EXPECT_TRUE(fs::is_directory(application_support_dir()));
  // Private to the user, parents made on the way included.
  for (const char* made : {"a", "a/b", "a/b/c"})
    EXPECT_EQ(fs::status(home() / made).permissions() & fs::perms::all, fs::perms::owner_all)
        << made;
  // So are the files the program keeps there from its first start.
  ASSERT_TRUE(acquire_instance_lock());
  // The mask keeps the nine read, write and execute bits, so special bits such as set-group-id,
  // which a parent folder can pass on, do not upset the comparison.
  EXPECT_EQ(fs::status(lock_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  release_instance_lock();
  EXPECT_EQ(preferences_file(), home() / "a/b/c/preferences.json");
  // A regular file in the middle of the path makes creating the folder impossible for any user, so
  // the error does not depend on permissions.
  write_file(home() / "plain-file", "x");
  set_data((home() / "plain-file/data").string());
  EXPECT_THROW(application_support_dir(), fs::filesystem_error);
}

TEST_F(DataPathsTest, RemovalRefusesUnsafePaths) {
  fs::create_directories(home() / "keep");
  // The link has an accepted name but leads to the home folder, so a check of the name alone would
  // let the whole home folder be deleted.
  fs::create_symlink(home(), home() / "keep" / "Sonavel");
  // Whether a path may be removed depends on the settings as well as the path. The name has to fit
  // the current rule: x/Sonavel is accepted under application support and refused under the home
  // folder rule. With an override of ~/mine, home/mine is accepted and x/Sonavel is refused even
  // under application support.
  struct Case {
    bool macos;
    std::optional<std::string> data;
    fs::path path;
    bool unsafe;
  };
  const Case cases[] = {
      {true, std::nullopt, "/", true},
      {true, std::nullopt, home(), true},
      {true, std::nullopt, home() / "keep" / "Sonavel", true},  // a link to the home folder
      {true, std::nullopt, home() / "x" / "Sonavel", false},
      {true, std::nullopt, home() / "x" / ".brimble-dictation", true},
      {false, std::nullopt, home() / ".brimble-dictation", false},
      {false, std::nullopt, home() / "x" / "Sonavel", true},
      {true, "~/mine", home() / "mine", false},
      {true, "~/mine", home() / "x" / "Sonavel", true},
      {false, "~", home(), true},
  };
  for (const Case& c : cases) {
    use_application_support(c.macos);
    set_data(c.data);
    EXPECT_EQ(detail::is_unsafe_support_path(c.path), c.unsafe) << c.path;
  }
  use_application_support(false);
  // The last value names the home folder by way of "..", so the path has to be resolved before it
  // is judged.
  for (const char* unsafe : {"~", "/", "~/keep/.."}) {
    set_data(unsafe);
    EXPECT_FALSE(remove_application_support().removed) << unsafe;
  }
  EXPECT_TRUE(fs::exists(home() / "keep"));
}

TEST_F(DataPathsTest, RemovalOnOtherSystemsDeletesTheHomeDataFolder) {
  use_application_support(false);
  write_file(home() / ".brimble-dictation" / "preferences.json", "{}");
  EXPECT_TRUE(remove_application_support().removed);
  EXPECT_FALSE(fs::exists(home() / ".brimble-dictation"));
  EXPECT_TRUE(fs::exists(home()));
}

TEST_F(DataPathsTest, RemovalWithOverrideDeletesExactlyThatFolder) {
  use_application_support(true);
  write_file(support("Halvex") / "a", "x");
  write_file(home() / "mine" / "preferences.json", "{}");
  set_data("~/mine");
  // With an override, the earlier folders are not part of the removal, although the application
  // support rule is in force.
  EXPECT_TRUE(remove_application_support().removed);
  EXPECT_FALSE(fs::exists(home() / "mine"));
  EXPECT_TRUE(fs::exists(support("Halvex") / "a"));
  // Nothing there is nothing left: still a success.
  EXPECT_TRUE(remove_application_support().removed);
}

// A data folder that is a symbolic link is removed where the files really are; a link whose
// target is not a data folder is refused with everything left in place.
TEST_F(DataPathsTest, RemovalThroughASymlinkedFolderDeletesTheFilesOrRefuses) {
  use_application_support(false);
  write_file(home() / "disk" / ".brimble-dictation" / "vocabulary.json", "{}");
  fs::create_symlink(home() / "disk" / ".brimble-dictation", home() / ".brimble-dictation");
  EXPECT_TRUE(remove_application_support().removed);
  EXPECT_FALSE(fs::exists(home() / "disk" / ".brimble-dictation" / "vocabulary.json"));
  // symlink_status looks at the link itself. A plain exists() follows the link and would also be
  // false for a dangling one left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home() / ".brimble-dictation")));

  write_file(home() / "mine" / "vocabulary.json", "{}");
  fs::create_symlink(home() / "mine", home() / "link");
  // The target "mine" does not have the usual data folder name, but the override names this folder
  // through the link, so removal goes ahead.
  set_data("~/link");
  EXPECT_TRUE(remove_application_support().removed);
  EXPECT_FALSE(fs::exists(home() / "mine" / "vocabulary.json"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home() / "link")));

  // Without the override the target's own name counts again: "documents" is not a data folder
  // name, so the link and its files stay.
  set_data(std::nullopt);
  write_file(home() / "documents" / "vocabulary.json", "{}");
  fs::create_symlink(home() / "documents", home() / ".brimble-dictation");
  EXPECT_FALSE(remove_application_support().removed);
  EXPECT_TRUE(fs::exists(home() / "documents" / "vocabulary.json"));
}

// A data folder pointed at a folder of the user's own: only what the program wrote goes, the
// folder and everything else in it stay, and the user is told what was kept.
TEST_F(DataPathsTest, RemovalLeavesTheUsersOwnFilesAndTheirFolder) {
  use_application_support(false);
  const fs::path documents = home() / "Documents";
  // Besides fixed names, the list holds names with a varying part: a temporary file with a random
  // middle and a disk image with a suffix. These have to be recognized by pattern.
  const std::vector<std::string> ours = {
      "dictation.log",     "dictation.log.1",    "preferences.json",
      "vocabulary.json",   "position.json",      "activation.json",
      "instance.lock",     "update-policy.json", ".vocabulary.json.Ab12Cd.tmp",
      "Sonavel q1W2e3.dmg"};
  for (const auto& name : ours) write_file(documents / name, "x");
  write_file(documents / "thesis.odt", "the user's");
  // Has a name the program uses, but one level down. Matching applies to the top level of the data
  // folder only.
  write_file(documents / "notes" / "vocabulary.json", "the user's, in a folder of theirs");
  // Begins with a name the program uses, so a match on the prefix would delete it.
  write_file(documents / "vocabulary.json.bak", "the user's");
  set_data("~/Documents");

  const DataRemoval removal = remove_application_support();
  // True although the folder is still there: success means that the program's own files are gone,
  // and the rest is reported in kept.
  EXPECT_TRUE(removal.removed);
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(documents / name)) << name;
  EXPECT_TRUE(fs::exists(documents / "thesis.odt"));
  EXPECT_TRUE(fs::exists(documents / "notes" / "vocabulary.json"));
  EXPECT_TRUE(fs::exists(documents / "vocabulary.json.bak"));
  // Sorted so that the comparison does not depend on the order in which the folder's entries were
  // read.
  std::vector<std::string> kept = removal.kept;
  std::sort(kept.begin(), kept.end());
  // Kept entries are bare names from the top level. The subfolder appears once as "notes", without
  // the file inside it.
  EXPECT_EQ(kept, (std::vector<std::string>{"notes", "thesis.odt", "vocabulary.json.bak"}));
}

TEST_F(DataPathsTest, RemovalOnMacosDeletesDataAndEarlierFolders) {
  use_application_support(true);
  write_file(support("Sonavel") / "preferences.json", "{}");
  write_file(support("Brimble Dictation") / "vocabulary.json", "[]");
  // A neighbour in the same parent folder, to show that removal picks folders by name and does not
  // clear the parent.
  write_file(support("Unrelated") / "x", "x");
  EXPECT_TRUE(remove_application_support().removed);
  EXPECT_FALSE(fs::exists(support("Sonavel")));
  EXPECT_FALSE(fs::exists(support("Brimble Dictation")));
  EXPECT_TRUE(fs::exists(support("Unrelated") / "x"));
}

TEST_F(DataPathsTest, EarlierPositionFileIsCopiedOnlyWhenNoneExists) {
  const fs::path earlier = home() / ".brimble-dictation-position.json";
  const fs::path position = home() / "data" / "position.json";
  fs::create_directories(position.parent_path());
  struct Case {
    // No value means that the file is absent, before the call for the first two and after it for
    // the expected text.
    std::optional<std::string> earlier_text, position_text, expected;
  };
  const Case cases[] = {
      {"old", std::nullopt, "old"},
      {"old", "new", "new"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both files are cleared so that a position copied in one case does not count as an existing
    // one in the next.
    fs::remove(earlier);
    fs::remove(position);
    if (c.earlier_text) write_file(earlier, *c.earlier_text);
    if (c.position_text) write_file(position, *c.position_text);
    detail::copy_legacy_position_file(earlier, position);
    EXPECT_EQ(fs::exists(position) ? std::optional(read_file(position)) : std::nullopt, c.expected);
  }
  write_file(earlier, "old");
  // Two days back, so a copy stamped with the current time could not pass the comparison. The last
  // case above left no position file, so this call really copies.
  fs::last_write_time(earlier, fs::file_time_type::clock::now() - std::chrono::hours(48));
  detail::copy_legacy_position_file(earlier, position);
  EXPECT_EQ(fs::last_write_time(position), fs::last_write_time(earlier));
  // A folder where the earlier file should be is not a file: nothing is copied.
  fs::remove(position);
  fs::remove(earlier);
  // Something exists at the earlier path, but it is a folder, so a test for existence alone would
  // not be enough.
  fs::create_directories(earlier);
  detail::copy_legacy_position_file(earlier, position);
  EXPECT_FALSE(fs::exists(position));
}

}  // namespace
}  // namespace sonavel
