#pragma once
// The per-user data folder: where it is, the one-time move of an earlier product's folder,
// safe removal on uninstall, and the paths of the files in it.
//
// BRIMBLE_DICTATION_DATA (trimmed, leading ~ expanded) overrides the location; otherwise the
// system's rule places it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "desktop/login_items.h"

namespace sonavel {

// Where a system keeps the data folder when BRIMBLE_DICTATION_DATA does not say.
enum class DataFolderRule {
  home_folder,          // ~/.brimble-dictation
  application_support,  // ~/Library/Application Support/Sonavel; earlier products' folders move in
};

// The rule for the whole process: the platform's, set before the data folder is first used
// (home_folder until then). Tests switch it to exercise both.
void set_data_folder_rule(DataFolderRule rule);
DataFolderRule data_folder_rule();

// The data folder path; creates nothing.
std::filesystem::path application_support_path();
// The data folder after migration and creation of every missing parent. Throws
// std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path application_support_dir();

// Earlier product folders, newest name first (the application-support rule without an
// override only).
std::vector<std::filesystem::path> legacy_application_support_paths();
std::optional<std::filesystem::path> legacy_application_support_path();

// Moves (or, failing that, copies) the first earlier folder that exists into `destination`
// unless `destination` already exists. Never throws; returns `destination`.
std::filesystem::path migrate_legacy_application_support(const std::filesystem::path& destination);

// Deletes the program's files from the data folder and every earlier folder, and each folder
// once it is empty: a folder the user pointed the program at may hold the user's own files,
// which stay (and are named in `kept`). Refuses unsafe paths (not removed, nothing deleted
// there). Deletion errors escape to the caller.
DataRemoval remove_application_support();

// Whether the program writes a file of this name in its data folder (the atomic writer's
// half-written files and downloaded updates included).
bool is_program_data_file(std::string_view name);

std::filesystem::path log_file();
std::filesystem::path preferences_file();
std::filesystem::path vocabulary_file();
// Also copies an earlier product's position file into place the first time.
std::filesystem::path position_file();

namespace detail {
// The two ways of bringing an earlier folder into place, in the order tried; tests make them
// fail. Each reports failure through its error code.
struct FolderMoves {
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& ec)>
      rename;
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& ec)>
      copy;
};
std::filesystem::path migrate_legacy_application_support(const std::filesystem::path& destination,
                                                         const FolderMoves& moves);
// Whether deleting `path` could hit something other than our own data folder. Without an
// override the folder must carry `expected_name`, by default the data folder's own name under
// the current rule ("Sonavel" or ".brimble-dictation").
bool is_unsafe_support_path(const std::filesystem::path& path,
                            std::optional<std::string_view> expected_name = std::nullopt);
// The earlier position file next to the program's installation.
std::filesystem::path legacy_position_file();
// Copies `earlier` (with its timestamp) to `destination` when only the first exists as a
// regular file; errors leave `destination` absent.
void copy_legacy_position_file(const std::filesystem::path& earlier,
                               const std::filesystem::path& destination);
}  // namespace detail

}  // namespace sonavel
