#pragma once
// After a drag-install: find the mounted disk image that holds exactly the running build,
// and offer once to eject it and move its .dmg file to the Trash. It acts only when the
// image provably is this build's installer, and never touches a file that changed while the
// user was deciding. Off macOS nothing is offered.
//
// Threads: main thread only; the disk image tool runs synchronously with its time-outs.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonavel {

struct DiskImageCandidate {
  std::string image_path;   // the .dmg file behind a mounted image
  std::string mount_point;  // where it is mounted
  friend bool operator==(const DiskImageCandidate&, const DiskImageCandidate&) = default;
};

// From a bundle's Contents/Info.plist; each value non-blank and trimmed.
struct BundleIdentity {
  std::string identifier;
  std::string short_version;
  std::string version;
  std::string executable;
  friend bool operator==(const BundleIdentity&, const BundleIdentity&) = default;
};

// Where things must be; tests move them.
struct DiskImagePlaces {
  std::filesystem::path applications = "/Applications";
  std::filesystem::path volumes = "/Volumes";
};

inline constexpr std::string_view HDIUTIL = "/usr/bin/hdiutil";
inline constexpr std::string_view DMG_CLEANUP_STATE_FILE = "dmg-cleanup-prompted";

// The mounted images in `hdiutil info -plist` output, in the order found.
std::vector<DiskImageCandidate> attached_disk_images(std::string_view plist_output,
                                                     const DiskImagePlaces& places = {});
std::optional<BundleIdentity> read_bundle_identity(const std::filesystem::path& bundle);
// The one candidate whose "Sonavel.app" is the same build as the installed bundle.
std::optional<DiskImageCandidate> find_matching_disk_image(
    const std::optional<std::filesystem::path>& installed_bundle,
    const std::vector<DiskImageCandidate>& candidates, const DiskImagePlaces& places = {});
// SHA-256 of path, device, inode, size and modification time; regular files only.
std::optional<std::string> disk_image_fingerprint(const std::filesystem::path& file);
std::filesystem::path cleanup_prompt_state_file(const std::filesystem::path& data_dir);

// The alerts' texts, for the adapter that shows them.
inline constexpr std::string_view DISK_IMAGE_CLEANUP_TITLE = "Move installer to Trash?";
inline constexpr std::string_view DISK_IMAGE_CLEANUP_CONFIRM = "Move to Trash";
inline constexpr std::string_view DISK_IMAGE_CLEANUP_KEEP = "Keep";
inline constexpr std::string_view DISK_IMAGE_CLEANUP_ERROR_TITLE = "Couldn’t remove the installer";
// The confirmation's informative text for the image.
std::string disk_image_cleanup_question(const DiskImageCandidate& candidate);

struct CleanupStep {
  bool ok = false;
  std::string error;  // when it failed, if there is anything to say
};

struct DiskImageCleanupPorts {
  // `hdiutil info -plist` output; nothing when there is no listing.
  std::function<std::optional<std::string>()> list_images;
  std::filesystem::path state_file;
  // True to clean up, false to keep, nothing when no alert can be shown.
  std::function<std::optional<bool>(const DiskImageCandidate&)> confirm;
  std::function<CleanupStep(const DiskImageCandidate&)> eject;
  std::function<CleanupStep(const std::filesystem::path& image)> trash;
  std::function<void(const std::string& message)> show_error;
  std::function<void(const std::string& line)> log;  // log_stage when empty
  DiskImagePlaces places{};
};

// hdiutil for the listing and ejection, for a platform that has installer disk images; the
// alert and the Trash come from that platform's adapter.
DiskImageCleanupPorts system_disk_image_cleanup_ports(const std::filesystem::path& data_dir);
// `hdiutil info -plist` with a 5 s limit; nothing on failure.
std::optional<std::string> list_attached_disk_images();
// `hdiutil detach <mount point>` with a 15 s limit.
CleanupStep eject_disk_image(const DiskImageCandidate& candidate);

// True when the image was ejected and trashed. Never throws.
bool offer_disk_image_cleanup(const std::optional<std::filesystem::path>& installed_bundle,
                              const DiskImageCleanupPorts& ports);

}  // namespace sonavel
