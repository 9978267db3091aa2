#pragma once
// Replacing a data file in one step: readers see either the old or the new file, never a
// half-written one.
#include <filesystem>
#include <functional>
#include <string_view>

namespace sonavel {

// Replaces `destination` with `body` through a private temporary file in the same folder
// (".<name>.<random>.tmp", mode 0600), synced before and after the rename. Missing folders
// are created with mode 0700. On failure (std::system_error with the reason) the old
// destination is untouched and no temporary file is left behind. `before_rename` lets tests
// look at, or fail, the step before the rename.
void write_file_atomically(
    const std::filesystem::path& destination, std::string_view body,
    const std::function<void(const std::filesystem::path& temp)>& before_rename = {});

// A data file the user may have moved elsewhere: replaced in one step where it really lives
// (through a symbolic link, at its target). Its folder must already exist; a missing one is
// an error (std::system_error), not created.
void replace_data_file(const std::filesystem::path& file, std::string_view body);

// Makes `folder` and any missing parents, each with mode 0700.
void create_private_folders(const std::filesystem::path& folder);

}  // namespace sonavel
