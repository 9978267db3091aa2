/*
 * Decides where the program's data folder is, creates it or moves an earlier one into place on
 * first use, and removes it again. An environment override beats the folder rule, and the rule
 * picks between a folder in the home folder and one under Application Support. Asking for a file's
 * path goes through the creating step, while removal works from the bare path and creates nothing.
 * Removal is guarded twice: the folder's resolved path must be the expected one, and only files
 * with known names are deleted.
 */
#include "app/data_paths.h"

#include "insert/paste_keys.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/atomic_file.h"
#include "common/package_files.h"
#include "common/product.h"
#include "common/strings.h"
#include "common/user_paths.h"
#include "distribution/disk_image_cleanup.h"
#include "distribution/updates.h"
#include "insert/paste_keys.h"
#include "setup/activation_state.h"

namespace sonavel {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDataEnv = "BRIMBLE_DICTATION_DATA";
// The data folder's name in the home folder under the home-folder rule.
constexpr std::string_view kHomeDataFolderName = ".brimble-dictation";

// Read afresh on each path request, so a change takes effect at once; set it before the first path
// is asked for, or files may end up in two folders.
std::atomic<DataFolderRule> current_rule{DataFolderRule::home_folder};

bool under_application_support() {
  return current_rule.load() == DataFolderRule::application_support;
}

// The trimmed override, or nullopt when unset or blank.
std::optional<std::string> data_override() {
  const char* value = std::getenv(kDataEnv);
  if (value == nullptr) return std::nullopt;
  std::string trimmed = trim(value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

fs::path macos_support_root() {
  return home_dir() / "Library" / "Application Support";
}

// Expanded, absolute, symbolic links resolved as far as the path exists, no trailing "/".
fs::path resolve(const fs::path& path) {
  // Each step that fails falls back to a simpler form, so a path always comes back.
  std::error_code ec;
  fs::path absolute = fs::absolute(expand_user(path.string()), ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  // A trailing slash leaves an empty last component, which would defeat the comparison by folder
  // name. The root has no relative part and is left alone.
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

// Looks at the entry itself, so a dangling symbolic link counts as existing.
bool exists_as_anything(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Follows links, so a dangling one counts as missing.
bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Deletes the program's files from a folder judged safe, and the folder when nothing else is
// in it. One reached through a symbolic link is emptied where it really is (the safety check
// already judged the link's target), then the link goes with it. True when none of our files
// is left; the names of the others go to `kept`.
bool remove_folder(const fs::path& path, std::vector<std::string>& kept) {
  std::error_code ec;
  const bool linked = fs::is_symlink(path, ec);
  fs::path folder = path;
  if (linked) {
    folder = fs::canonical(path, ec);
    if (ec) {  // a dangling link: only the link goes
      fs::remove(path);
      return !exists_as_anything(path);
    }
  }
  bool removed = true;
  bool others = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Only the top level is visited. A directory is kept even under one of our names, since
    // nothing here deletes recursively.
    if (is_program_data_file(name) && !entry.is_directory(ec)) {
      fs::remove(entry.path());
      removed = removed && !exists_as_anything(entry.path());
    } else {
      others = true;
      kept.push_back(name);
    }
  }
  // With other files left, the folder and any link to it stay; the result still tells whether ours
  // are gone.
  if (others) return removed;
  // This remove deletes a directory only when it is empty, so a file that appeared meanwhile makes
  // it throw instead of being lost.
  fs::remove(folder);
  if (linked) fs::remove(path);
  return removed && !exists_as_anything(path) && !exists_as_anything(folder);
}

}  // namespace

void set_data_folder_rule(DataFolderRule rule) {
  current_rule.store(rule);
}

DataFolderRule data_folder_rule() {
  return current_rule.load();
}

fs::path application_support_path() {
  if (auto value = data_override()) return expand_user(*value);
  if (under_application_support()) return macos_support_root() / std::string(APP_NAME);
  return home_dir() / std::string(kHomeDataFolderName);
}

// Empty under the home-folder rule or with an override, which switches off both the migration and
// the removal of earlier folders.
std::vector<fs::path> legacy_application_support_paths() {
  std::vector<fs::path> paths;
  if (!under_application_support() || data_override()) return paths;
  for (std::string_view name : LEGACY_APP_NAMES) paths.push_back(macos_support_root() / name);
  return paths;
}

std::optional<fs::path> legacy_application_support_path() {
  auto paths = legacy_application_support_paths();
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

fs::path migrate_legacy_application_support(const fs::path& destination) {
  // Supplies the real file operations. copy_symlinks copies links as links instead of following
  // them.
  return detail::migrate_legacy_application_support(
      destination, {[](const fs::path& from, const fs::path& to, std::error_code& ec) {
                      fs::rename(from, to, ec);
                    },
                    [](const fs::path& from, const fs::path& to, std::error_code& ec) {
                      fs::copy(from, to,
                               fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
                    }});
}

namespace detail {

fs::path migrate_legacy_application_support(const fs::path& destination, const FolderMoves& moves) {
  // Anything already there, even a dangling link, stops the migration, so existing data is never
  // overwritten.
  if (exists_as_anything(destination)) return destination;
  for (const fs::path& earlier : legacy_application_support_paths()) {
    std::error_code ec;
    if (!fs::is_directory(earlier, ec)) continue;
    // A failure here is not reported: the rename and the copy would then fail in turn and the next
    // candidate is tried.
    fs::create_directories(destination.parent_path(), ec);
    ec.clear();
    moves.rename(earlier, destination, ec);
    if (!ec) break;
    ec.clear();
    // A rename fails across file systems, for example. After a copy the earlier folder stays where
    // it was.
    moves.copy(earlier, destination, ec);
    if (!ec) break;
    // A half-made copy would block the next candidate.
    std::error_code ignored;
    fs::remove_all(destination, ignored);
  }
  // Returned whether or not anything was moved; the caller creates the folder if it is still
  // missing.
  return destination;
}

}  // namespace detail

fs::path application_support_dir() {
  // Migration has to come before creation, because an existing destination would block it.
  fs::path path = migrate_legacy_application_support(application_support_path());
  if (!fs::is_directory(path)) {
    // Only for this user: it holds the log, the vocabulary and the preferences.
    try {
      create_private_folders(path);
    } catch (const std::system_error& error) {
      throw fs::filesystem_error("cannot create the data folder", path, error.code());
    }
    // Something else in the way (a file where a folder should be).
    if (!fs::is_directory(path))
      throw fs::filesystem_error("cannot create the data folder", path,
                                 std::make_error_code(std::errc::not_a_directory));
  }
  return path;
}

namespace detail {

// The root and the home folder are refused first, even when the override names them. With an
// override only that exact folder passes and expected_name is ignored; otherwise the last
// component must match. As links are resolved, a ".brimble-dictation" that points to "/data/store"
// is compared as "store" and refused.
bool is_unsafe_support_path(const fs::path& path, std::optional<std::string_view> expected_name) {
  fs::path resolved = resolve(path);
  if (resolved == resolved.root_path() || resolved == resolve(home_dir())) return true;
  if (auto value = data_override()) return resolved != resolve(expand_user(*value));
  std::string_view name = expected_name
                              ? *expected_name
                              : (under_application_support() ? APP_NAME : kHomeDataFolderName);
  return resolved.filename() != fs::path(name);
}

fs::path legacy_position_file() {
  return installation_parent_dir() / ".brimble-dictation-position.json";
}

}  // namespace detail

// A file written to the data folder under a name not covered here survives removal and keeps the
// folder with it.
bool is_program_data_file(std::string_view name) {
  static constexpr std::string_view kWritten[] = {
      "dictation.log",        "dictation.log.1",   "preferences.json",
      "vocabulary.json",      "position.json",     std::string_view(ACTIVATION_STATE_NAME),
      "instance.lock",        UPDATE_POLICY_FILE,  "open-at-login-enabled",
      DMG_CLEANUP_STATE_FILE, PASTE_KEYS_FILE_NAME};
  auto written = [](std::string_view candidate) {
    return std::find(std::begin(kWritten), std::end(kWritten), candidate) != std::end(kWritten);
  };
  if (written(name)) return true;
  // ".preferences.json.Ab12Cd.tmp": the atomic writer's file before its rename.
  constexpr std::size_t kTempTail = std::string_view(".XXXXXX.tmp").size();
  // The length test keeps the subtraction from wrapping. The example has 28 characters: less the
  // leading dot and the 11 of the tail, 16 remain, which is "preferences.json".
  if (name.size() > kTempTail + 1 && name.front() == '.' && name.ends_with(".tmp") &&
      written(name.substr(1, name.size() - 1 - kTempTail)))
    return true;
  // "Sonavel Ab12Cd.dmg": a downloaded update.
  const std::string download_head = std::string(APP_NAME) + " ";
  // Six characters of any kind and the four of ".dmg" must follow the head: 8 + 6 + 4 = 18 for the
  // example.
  return name.size() == download_head.size() + 6 + 4 && name.starts_with(download_head) &&
         name.ends_with(".dmg");
}

DataRemoval remove_application_support() {
  DataRemoval result;
  fs::path path = application_support_path();
  // Returns with removed still false and leaves the earlier folders untouched too.
  if (detail::is_unsafe_support_path(path)) return result;
  result.removed = true;
  // A folder that doesn't exist counts as removed.
  if (exists_as_anything(path)) result.removed = remove_folder(path, result.kept);
  for (const fs::path& earlier : legacy_application_support_paths()) {
    // Each earlier folder is checked against its own name, so one that is a link to a differently
    // named folder is skipped.
    if (!exists_following_links(earlier) ||
        detail::is_unsafe_support_path(earlier, earlier.filename().string()))
      continue;
    if (!remove_folder(earlier, result.kept)) result.removed = false;
  }
  return result;
}

fs::path log_file() {
  // Asking for this path may migrate or create the folder, and throws when that fails.
  return application_support_dir() / "dictation.log";
}
fs::path preferences_file() {
  return application_support_dir() / "preferences.json";
}
fs::path vocabulary_file() {
  return application_support_dir() / "vocabulary.json";
}

namespace detail {

void copy_legacy_position_file(const fs::path& earlier, const fs::path& destination) {
  std::error_code ec;
  // Copies once at most: as soon as a position file exists, later calls do nothing. Failures are
  // silent, and the earlier file is left in place.
  if (exists_as_anything(destination) || !fs::is_regular_file(earlier, ec)) return;
  fs::copy_file(earlier, destination, ec);
  if (ec) return;
  // Carries the earlier file's modification time over to the copy.
  auto when = fs::last_write_time(earlier, ec);
  if (!ec) fs::last_write_time(destination, when, ec);
}

}  // namespace detail

fs::path position_file() {
  fs::path path = application_support_dir() / "position.json";
  detail::copy_legacy_position_file(detail::legacy_position_file(), path);
  return path;
}

}  // namespace sonavel
