/*
 * Offers to eject the disk image that the installed application came from and to move its file to
 * the Trash. The listing of attached images is parsed into candidates, and these are narrowed to
 * the single one whose bundle matches the installed one by identity and digests. Only then is the
 * user asked. A fingerprint of the image file records which image has been answered for, and is
 * taken again before the eject and before the move, so that a replaced file is left alone. The
 * listing, the question and both actions come in as functions in DiskImageCleanupPorts.
 */
#include "distribution/disk_image_cleanup.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "common/errors.h"
#include "common/log.h"
#include "common/product.h"
#include "common/strings.h"
#include "common/subprocess.h"
#include "common/user_paths.h"
#include "distribution/atomic_file.h"
#include "distribution/property_list.h"

namespace sonavel {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Files are read 1 MiB at a time, so memory use does not grow with their size.
constexpr std::size_t DIGEST_PIECE_BYTES = 1048576;
constexpr double LIST_TIMEOUT_SECONDS = 5.0;
constexpr double EJECT_TIMEOUT_SECONDS = 15.0;

// The file path of an image-path value; nothing for other addresses.
std::optional<std::string> image_file_path(const std::string& value) {
  if (!value.starts_with("file://")) return value;
  std::string_view rest = std::string_view(value).substr(7);
  size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && to_lower_ascii(host) != "localhost") return std::nullopt;
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view path = rest.substr(slash);
  // Cut before decoding, so an encoded question mark (%3F) stays part of the file name.
  path = path.substr(0, path.find_first_of("?#"));
  return percent_decode(path);
}

// The pointer leads into `object` and is valid only while that stays alive and unchanged. Null
// stands for both a missing member and one that is not a string.
const std::string* string_member(const ordered_json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// lstat's view: a regular file, not a link to one.
bool is_regular_file_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

std::string lower_hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xa7 gives "a7".
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 0xf];
  }
  return hex;
}

std::optional<std::string> sha256_hex(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> piece(DIGEST_PIECE_BYTES);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last, short read sets the stream's fail state but still delivers bytes, so they are
    // hashed before the loop tests the stream. A file of 1.5 MiB gives one full piece and one of
    // half a MiB.
    if (in.gcount() > 0 &&
        EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<size_t>(in.gcount())) != 1)
      return std::nullopt;
  }
  // Tells a read error from the normal end of the file; a digest of only part of the file must not
  // be compared.
  if (in.bad()) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return std::nullopt;
  return lower_hex(digest.data(), length);
}

std::optional<std::string> sha256_hex_of_text(const std::string& text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    return std::nullopt;
  return lower_hex(digest.data(), length);
}

// The name is joined onto Contents/MacOS, so a slash or ".." could lead out of the bundle.
bool is_bare_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The installed and mounted bundles are the same build: identity, and the digests of the
// files that make the build what it is.
bool same_build(const fs::path& installed, const BundleIdentity& identity,
                const fs::path& mounted) {
  std::optional<BundleIdentity> other = read_bundle_identity(mounted);
  // The cheap comparison comes first; files are hashed only when all identity fields agree.
  if (!other || *other != identity) return false;
  // CodeResources itself lists hashes of the bundle's resources, so comparing it covers them
  // without reading each one.
  for (const fs::path& part :
       {fs::path("Contents/Info.plist"), fs::path("Contents/MacOS") / identity.executable,
        fs::path("Contents/_CodeSignature/CodeResources")}) {
    if (!is_regular_file_no_follow(installed / part) || !is_regular_file_no_follow(mounted / part))
      return false;
    std::optional<std::string> ours = sha256_hex(installed / part);
    // The test of `ours` is needed because two failed digests are both empty and would compare as
    // equal.
    if (!ours || ours != sha256_hex(mounted / part)) return false;
  }
  return true;
}

// Prefers what the tool wrote as an error, then its normal output, then the given text.
std::string trimmed_output(const ProcessResult& result, const std::string& fallback) {
  std::string text = trim(result.standard_error);
  if (text.empty()) text = trim(result.standard_output);
  return text.empty() ? fallback : text;
}

// A missing file reads as empty text, which never equals a fingerprint, so the question is asked.
// The trim removes the newline that run_offer() writes.
std::string read_state_file(const fs::path& state_file) {
  std::ifstream in(state_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return trim(text);
}

// True only when the image has been ejected and its file moved. The other outcomes give false,
// whether nothing matched, the user declined or a step failed.
bool run_offer(const std::optional<fs::path>& installed_bundle, const DiskImageCleanupPorts& ports,
               const std::function<void(const std::string&)>& log) {
  if (!ports.list_images) return false;
  std::optional<std::string> listing = ports.list_images();
  if (!listing) return false;
  std::optional<DiskImageCandidate> candidate = find_matching_disk_image(
      installed_bundle, attached_disk_images(*listing, ports.places), ports.places);
  if (!candidate) return false;
  const fs::path image = candidate->image_path;
  std::optional<std::string> fingerprint = disk_image_fingerprint(image);
  if (!fingerprint) return false;
  // This very file has been answered for before, with yes or no.
  if (read_state_file(ports.state_file) == *fingerprint) return false;
  std::optional<bool> agreed = ports.confirm ? ports.confirm(*candidate) : std::nullopt;
  if (!agreed) return false;                                       // asked again next time
  // Recorded for both answers and before anything is done, so a failed eject does not bring the
  // question back for the same file.
  replace_file_atomically(ports.state_file, *fingerprint + "\n");  // errors ignored
  if (!*agreed) return false;

  auto show = [&](const std::string& message) {
    if (ports.show_error) ports.show_error(message);
  };
  // The question can stay open for a long time, and the agreement holds only for the file that it
  // named.
  if (disk_image_fingerprint(image) != fingerprint) {
    show("The installer changed while the confirmation was open, so it was left alone.");
    return false;
  }
  // The eject comes before the move, since the mounted volume is still backed by the image file.
  CleanupStep ejected = ports.eject ? ports.eject(*candidate) : CleanupStep{};
  if (!ejected.ok) {
    log("could not eject installer" + (ejected.error.empty() ? "" : ": " + ejected.error));
    show(
        "The disk image could not be ejected. Close any Finder windows using it, then eject it "
        "and delete the DMG in Finder.");
    return false;
  }
  // Ejecting takes time too, so the file is checked once more right before it is moved.
  if (disk_image_fingerprint(image) != fingerprint) {
    show(
        "The disk image was ejected, but the installer file changed, so it was not moved to the "
        "Trash.");
    return false;
  }
  CleanupStep trashed = ports.trash ? ports.trash(image) : CleanupStep{};
  if (!trashed.ok) {
    log("could not trash installer" + (trashed.error.empty() ? "" : ": " + trashed.error));
    show(
        "The disk image was ejected, but its DMG file could not be moved to the Trash. You can "
        "delete it in Finder.");
    return false;
  }
  return true;
}

}  // namespace

// Output that cannot be parsed or has another shape gives an empty list, and a malformed entry is
// skipped without losing the rest.
std::vector<DiskImageCandidate> attached_disk_images(std::string_view plist_output,
                                                     const DiskImagePlaces& places) {
  std::vector<DiskImageCandidate> candidates;
  std::optional<ordered_json> root = parse_property_list(plist_output);
  if (!root || !root->is_object()) return candidates;
  auto images = root->find("images");
  if (images == root->end() || !images->is_array()) return candidates;
  for (const ordered_json& image : *images) {
    const std::string* raw_path = string_member(image, "image-path");
    if (!raw_path) continue;
    std::optional<std::string> file = image_file_path(*raw_path);
    if (!file) continue;
    fs::path image_path = expand_user(*file);
    if (!image_path.is_absolute() || !ends_with(to_lower_ascii(image_path.string()), ".dmg"))
      continue;
    auto entities = image.find("system-entities");
    if (entities == image.end() || !entities->is_array()) continue;
    // One image can bring several entities, such as partitions, and those without a mount point
    // are passed over.
    for (const ordered_json& entity : *entities) {
      const std::string* mount = string_member(entity, "mount-point");
      if (!mount) continue;
      // With a trailing slash, parent_path() of "/Volumes/X/" would be "/Volumes/X" and the
      // comparison below would fail; trimmed, it is "/Volumes".
      std::string trimmed = *mount;
      while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
      fs::path mount_point = trimmed;
      // Only direct children of the volumes folder qualify, so deeper mounts are skipped. The dot
      // names pass the parent test and have to be excluded by name.
      if (!mount_point.is_absolute() || mount_point.parent_path() != places.volumes ||
          mount_point.filename() == ".." || mount_point.filename() == ".")
        continue;
      DiskImageCandidate candidate{image_path.string(), mount_point.string()};
      // The same pair listed twice would later look like two matches and make
      // find_matching_disk_image() give up.
      if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
        candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

// All four fields must be present and not blank; otherwise there is no identity, since a partial
// one could match the wrong build.
std::optional<BundleIdentity> read_bundle_identity(const fs::path& bundle) {
  std::optional<ordered_json> info = read_property_list_file(bundle / "Contents" / "Info.plist");
  if (!info || !info->is_object()) return std::nullopt;
  BundleIdentity identity;
  std::pair<const char*, std::string*> fields[] = {
      {"CFBundleIdentifier", &identity.identifier},
      {"CFBundleShortVersionString", &identity.short_version},
      {"CFBundleVersion", &identity.version},
      {"CFBundleExecutable", &identity.executable}};
  for (auto& [key, target] : fields) {
    const std::string* value = string_member(*info, key);
    if (!value || trim(*value).empty()) return std::nullopt;
    *target = trim(*value);
  }
  return identity;
}

std::optional<DiskImageCandidate> find_matching_disk_image(
    const std::optional<fs::path>& installed_bundle,
    const std::vector<DiskImageCandidate>& candidates, const DiskImagePlaces& places) {
  // The bundle must lie directly in the applications folder; a copy run from elsewhere, such as
  // from the image itself, gets no offer.
  if (!installed_bundle || installed_bundle->parent_path() != places.applications)
    return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(*installed_bundle, ec)) return std::nullopt;
  std::optional<BundleIdentity> identity = read_bundle_identity(*installed_bundle);
  if (!identity || identity->identifier != BUNDLE_ID || !is_bare_file_name(identity->executable))
    return std::nullopt;
  std::optional<DiskImageCandidate> match;
  // The loop goes on after a match, because only a look at all candidates shows that it is the
  // only one.
  for (const DiskImageCandidate& candidate : candidates) {
    if (!is_regular_file_no_follow(candidate.image_path)) continue;
    fs::path mounted = fs::path(candidate.mount_point) / (std::string(APP_NAME) + ".app");
    if (!same_build(*installed_bundle, *identity, mounted)) continue;
    if (match) return std::nullopt;  // more than one: cannot tell which
    match = candidate;
  }
  return match;
}

// Hashes the file's path and metadata, not its content, so it is quick even for a large image.
// Replacing the file normally changes the inode or the time, and with them the result.
std::optional<std::string> disk_image_fingerprint(const fs::path& file) {
  struct stat info {};
  // lstat does not follow links, so a link put in place of the image gives no fingerprint.
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  if (ec) return std::nullopt;
  // Seconds and nanoseconds join into one number: 5 s and 7 ns give 5000000007.
  const long long mtime_ns =
      static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  std::string text = absolute.string();
  for (std::string part : {std::to_string(info.st_dev), std::to_string(info.st_ino),
                           std::to_string(info.st_size), std::to_string(mtime_ns)}) {
    // A path cannot contain a zero byte, so it separates the fields: without it, a size of 12 with
    // time 3 and a size of 1 with time 23 would give the same text.
    text += '\0';
    text += part;
  }
  return sha256_hex_of_text(text);
}

fs::path cleanup_prompt_state_file(const fs::path& data_dir) {
  return data_dir / DMG_CLEANUP_STATE_FILE;
}

std::string disk_image_cleanup_question(const DiskImageCandidate& candidate) {
  return std::string(APP_NAME) +
         " is installed in Applications. This will eject its disk image and move \u201c" +
         fs::path(candidate.image_path).filename().string() + "\u201d to the Trash.";
}

std::optional<std::string> list_attached_disk_images() {
  ProcessResult result =
      run_process({std::string(HDIUTIL), "info", "-plist"}, {}, LIST_TIMEOUT_SECONDS);
  // Output of a run that failed or was cut short is not used, even if some of it arrived.
  if (!result.started || result.timed_out || result.exit_status != 0) return std::nullopt;
  return result.standard_output;
}

// The error text goes to the log; run_offer() shows the user a fixed message instead.
CleanupStep eject_disk_image(const DiskImageCandidate& candidate) {
  ProcessResult result = run_process({std::string(HDIUTIL), "detach", candidate.mount_point}, {},
                                     EJECT_TIMEOUT_SECONDS);
  if (!result.started) return {false, result.error};
  if (result.timed_out) return {false, "hdiutil timed out"};
  if (result.exit_status != 0)
    return {false, trimmed_output(result, "hdiutil could not eject the disk image")};
  return {true, {}};
}

DiskImageCleanupPorts system_disk_image_cleanup_ports(const fs::path& data_dir) {
  // `confirm` and `show_error` are left for the caller to set. Without `confirm`, run_offer()
  // stops before the eject.
  DiskImageCleanupPorts ports;
  ports.state_file = cleanup_prompt_state_file(data_dir);
  ports.list_images = list_attached_disk_images;
  ports.eject = eject_disk_image;
  ports.trash = [](const fs::path&) {
    return CleanupStep{false, "The macOS Trash API is unavailable"};
  };
  return ports;
}

bool offer_disk_image_cleanup(const std::optional<fs::path>& installed_bundle,
                              const DiskImageCleanupPorts& ports) {
  // Falls back to the common log when the caller gave no `log`; run_offer() and the handler below
  // share it.
  auto log = [&](const std::string& line) {
    if (ports.log)
      ports.log(line);
    else
      log_stage(line);
  };
  // The ports are the caller's functions and may throw; an exception is logged and counts as
  // nothing cleaned up.
  try {
    return run_offer(installed_bundle, ports, log);
  } catch (...) {
    log("installer cleanup failed: " + friendly_current_exception());
    return false;
  }
}

}  // namespace sonavel
