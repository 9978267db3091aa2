#pragma once
// Update checks against the product site's feed, the minimum version every copy must meet
// (also offline, through the last good answer kept in the data folder), and the download of
// a release. Network work goes through an HttpTransport (libcurl's in `curl/`); nothing here
// touches a window system.
//
// Threads: everything here may run on any thread; the feed and download calls block for up
// to their time-outs and belong on a worker (the start-up check included).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "common/product.h"
#include "distribution/latest_release.h"

namespace sonavel {

// Every failure of this module; the message is fit for the user.
class UpdateError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "UpdateError"; }
};

inline constexpr double FEED_TIMEOUT_SECONDS = 6.0;
inline constexpr std::size_t FEED_MAX_BYTES = 8192;
inline constexpr double DOWNLOAD_TIMEOUT_SECONDS = 120.0;
inline constexpr std::uint64_t DOWNLOAD_MAX_BYTES = 262144000;  // 250 MiB
inline constexpr std::size_t DOWNLOAD_PIECE_BYTES = 262144;
inline constexpr double CHECK_START_DELAY_SECONDS = 3.0;
inline constexpr double CHECK_INTERVAL_SECONDS = 86400.0;
inline constexpr std::string_view UPDATE_POLICY_FILE = "update-policy.json";

// The numbers of a version text ("v" optional, two to four numbers), or nothing when the
// text is not a version.
std::optional<std::vector<std::uint64_t>> version_key(std::string_view version);
// True when `remote` is a newer version than `local`; false when either is not a version.
bool is_newer_version(std::string_view remote, std::string_view local);

// The shipped download prefixes (a build setting beside the site origin).
const std::vector<std::string>& allowed_download_prefixes();
// https, no user or password, no ".." in the path, a path ending in ".dmg" (decoded, any
// case), and one of the prefixes at the start.
bool is_allowed_download_url(std::string_view url);
bool is_allowed_download_url(std::string_view url, const std::vector<std::string>& prefixes);

// The feed's answer as a release; throws UpdateError with the first problem found.
LatestRelease parse_latest_payload(const nlohmann::ordered_json& payload,
                                   const std::vector<std::string>& prefixes);

// "Sonavel/<version>".
std::string update_user_agent();

// What a transport reports while it reads one answer.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  // The final answer's status and declared length (after any redirect). False stops.
  virtual bool on_response(long status, std::optional<std::uint64_t> declared_length) = 0;
  // A piece of the body, as it arrives. False stops.
  virtual bool on_body(std::string_view piece) = 0;
};

struct HttpGetRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  double timeout_seconds = FEED_TIMEOUT_SECONDS;
  std::size_t piece_bytes = 16384;  // the most handed to on_body at once
  // Whether a redirect may be followed to this address; none is followed when empty.
  std::function<bool(const std::string& url)> allow_redirect;
};

struct HttpGetOutcome {
  bool stopped = false;  // the sink asked to stop; the rest was not read
  std::string error;     // a network failure, a time-out or a refused redirect
  bool redirect_refused = false;
};

// One GET. Plain http only to this computer; https trusts the system store or
// SSL_CERT_FILE. Any thread; returns within the time-out, or sooner once `cancel` says so.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual HttpGetOutcome get(const HttpGetRequest& request, HttpBodySink& sink,
                             const std::function<bool()>& cancel = {}) = 0;
};

// libcurl's transport (curl/).
std::shared_ptr<HttpTransport> make_curl_transport();

struct UpdateLimits {
  double feed_timeout_seconds = FEED_TIMEOUT_SECONDS;
  std::size_t feed_max_bytes = FEED_MAX_BYTES;
  double download_timeout_seconds = DOWNLOAD_TIMEOUT_SECONDS;
  std::uint64_t download_max_bytes = DOWNLOAD_MAX_BYTES;
  std::size_t download_piece_bytes = DOWNLOAD_PIECE_BYTES;
};

struct UpdateSettings {
  std::shared_ptr<HttpTransport> transport{};          // libcurl's when null
  std::filesystem::path data_dir{};                    // holds update-policy.json and downloads
  std::string current_version{};                       // the package version when empty
  std::optional<std::vector<std::string>> prefixes{};  // the shipped ones when absent
  UpdateLimits limits{};
  std::function<bool()> cancel{};  // ends a transfer early (shutdown)
};

// The feed, the cache and downloads for one program.
class UpdateService {
 public:
  explicit UpdateService(UpdateSettings settings);

  const std::string& current_version() const { return current_version_; }
  const std::vector<std::string>& prefixes() const { return prefixes_; }

  // Fetches and parses the feed (the feed address when `url` is empty).
  LatestRelease fetch_latest(const std::string& url = {}) const;
  // The latest release when it is newer than ours; fetch errors reach the caller.
  std::optional<LatestRelease> check_for_update(const std::string& url = {}) const;
  bool is_update_required(const LatestRelease& release) const;
  // The release when ours is older than its minimum; on any fetch failure the cached
  // answer decides. Never throws for network reasons.
  std::optional<LatestRelease> check_required_update(const std::string& url = {}) const;

  std::filesystem::path policy_file() const;
  // Errors are ignored: the cache is a convenience.
  void cache_update_policy(const LatestRelease& release) const;
  std::optional<LatestRelease> load_cached_update_policy() const;

  // Streams the release's disk image to a new "Sonavel …dmg" file in the data folder (or to
  // `destination`) and returns its path. A failure leaves no partial file behind.
  std::filesystem::path download_release(
      const LatestRelease& release,
      const std::optional<std::filesystem::path>& destination = std::nullopt) const;

 private:
  std::shared_ptr<HttpTransport> transport_;
  std::filesystem::path data_dir_;
  std::string current_version_;
  std::vector<std::string> prefixes_;
  UpdateLimits limits_;
  std::function<bool()> cancel_;
};

// Runs a helper program with arguments (no shell): the exit status and its outputs.
struct OpenCommandResult {
  bool started = false;
  int exit_status = -1;
  std::string standard_output;
  std::string standard_error;
  std::string error;  // why it could not start
};
using OpenCommand = std::function<OpenCommandResult(const std::vector<std::string>& argv)>;

// Runs a helper program bounded in time, without a shell.
OpenCommand system_open_command();

// How an update reaches the user: downloaded, checked and opened by the program (a disk image
// the system mounts), or its address handed to the browser.
enum class UpdatePresentation { disk_image, download_page };

// Opens the downloaded image with the system's opener (`open` mounts and shows it).
void open_downloaded_update(const std::filesystem::path& file, const std::string& opener,
                            const OpenCommand& open);
// Opens the release's address with the system's opener (the browser), after checking it again.
// Where a browser goes for `release` on a system that cannot use its disk image: the Linux
// download the feed names, else the release's page when the image is a GitHub release asset,
// else the product site's installation guide. `description` says which, for the cards.
struct ReleasePage {
  std::string url;
  std::string description;  // "the Linux download", "the release’s page", ...
};
ReleasePage linux_release_page(const LatestRelease& release);

// Opens `linux_release_page(release)` with `opener`; refuses a release from elsewhere.
void open_release_page(const LatestRelease& release, const std::string& opener,
                       const OpenCommand& open, const std::vector<std::string>& prefixes);

void open_update_download(const LatestRelease& release, const std::string& opener,
                          const OpenCommand& open, const std::vector<std::string>& prefixes);

// The update menu item's title.
std::string update_menu_title(bool checking, bool downloading, bool update_available);

// The product site's host name ("sonavel.app").
std::string site_host_name();

}  // namespace sonavel
