/*
 * Fetches the release feed, decides whether its release is newer or required, and downloads it or
 * hands its address to an opener command. The feed's body passes through a size-limited sink into
 * parse_latest_payload, which yields a release only when its versions and addresses meet the
 * rules; the cached policy goes through the same parser. Addresses are held to the allowed
 * prefixes when parsed and again before a download or an opening, and a download's redirects are
 * held to them too. Bad answers, refused addresses and failed openers are reported as UpdateError,
 * whose text callers can show or log.
 */
#include "distribution/updates.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/json_file.h"
#include "common/json_writer.h"
#include "common/product.h"
#include "common/strings.h"
#include "distribution/atomic_file.h"

namespace sonavel {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The address split the way the rules need it; `ok` is false without "scheme://".
struct UrlParts {
  bool ok = false;
  std::string scheme;  // lower case
  // Both views point into the address given to split_url, so that text must outlive the parts.
  std::string_view authority;
  std::string_view path;
};

// The authority ends at the first "/", "?" or "#" after "://": "Host:8443/a/b.dmg?x=1" gives
// authority "Host:8443" and path "/a/b.dmg". With none of the three, the path stays empty.
UrlParts split_url(std::string_view url) {
  UrlParts parts;
  size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return parts;
  parts.scheme = to_lower_ascii(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  size_t authority_end = rest.find_first_of("/?#");
  parts.authority = rest.substr(0, authority_end);
  if (authority_end == std::string_view::npos) {
    parts.ok = true;
    return parts;
  }
  std::string_view after = rest.substr(authority_end);
  parts.path = after.substr(0, after.find_first_of("?#"));
  parts.ok = true;
  return parts;
}

// "scheme://host[:port]" in lower case, or "" for an address without one.
std::string origin_of(std::string_view url) {
  UrlParts parts = split_url(url);
  if (!parts.ok) return {};
  return parts.scheme + "://" + to_lower_ascii(parts.authority);
}

// "a| b ||" gives "a" and "b". Blank pieces are dropped because an empty prefix would match any
// address in the allow check. The loop still runs when `start` equals the size, which covers a
// trailing "|", and ends after that.
std::vector<std::string> split_prefixes(std::string_view joined) {
  std::vector<std::string> prefixes;
  for (size_t start = 0; start <= joined.size();) {
    size_t end = std::min(joined.find('|', start), joined.size());
    std::string prefix = trim(joined.substr(start, end - start));
    if (!prefix.empty()) prefixes.push_back(prefix);
    start = end + 1;
  }
  return prefixes;
}

// Trims for the test alone: the returned reference is the untrimmed member inside `payload`, valid
// as long as `payload` is, and callers trim it themselves.
const std::string& required_text_member(const ordered_json& payload, const char* key,
                                        const char* message) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string() || trim(it->get_ref<const std::string&>()).empty())
    throw UpdateError(message);
  return it->get_ref<const std::string&>();
}

// The feed's body, read no further than one byte past its limit.
class FeedSink final : public HttpBodySink {
 public:
  explicit FeedSink(std::size_t limit) : limit_(limit) {}
  bool on_response(long status, std::optional<std::uint64_t>) override {
    status_ = status;
    return status == 200;
  }
  bool on_body(std::string_view piece) override {
    // Takes at most what is left up to limit_ + 1: with a limit of 10 and 8 bytes held, a piece of
    // 5 adds 3, making 11. That extra byte tells an over-long body from one that fits exactly. The
    // inner min keeps the unsigned subtraction from wrapping.
    body_.append(piece.substr(0, limit_ + 1 - std::min(body_.size(), limit_ + 1)));
    return body_.size() <= limit_;
  }
  long status() const { return status_; }
  const std::string& body() const { return body_; }
  bool too_large() const { return body_.size() > limit_; }

 private:
  std::size_t limit_;
  long status_ = 0;
  std::string body_;
};

// The download's file: created at the first good answer, removed unless `keep` is called.
class DownloadSink final : public HttpBodySink {
 public:
  DownloadSink(fs::path folder, std::optional<fs::path> destination, std::uint64_t limit)
      : folder_(std::move(folder)), destination_(std::move(destination)), limit_(limit) {}
  // path_ is empty when opening failed, so a file this sink could not open is not removed.
  ~DownloadSink() override {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && !kept_) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }

  bool on_response(long status, std::optional<std::uint64_t> declared_length) override {
    status_ = status;
    if (status != 200) return false;
    // A declared length lets an oversized file be refused before anything is created. It may be
    // absent, so on_body counts the bytes that arrive as well.
    if (declared_length && *declared_length > limit_) {
      failure_ = "Update file is too large.";
      return false;
    }
    return open_file();
  }

  bool on_body(std::string_view piece) override {
    // Counted before writing, so a piece that crosses the limit is not written at all.
    received_ += piece.size();
    if (received_ > limit_) {
      failure_ = "Update file is too large.";
      return false;
    }
    while (!piece.empty()) {
      // A write may take just part of the piece; the loop goes on with the rest, and an
      // interruption by a signal repeats the call.
      ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure_ = std::strerror(errno);
        return false;
      }
      piece.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Closes the file and keeps it; throws when the data did not reach the disk.
  fs::path keep() {
    if (fd_ < 0) throw UpdateError("Download returned no file.");
    int closed = ::close(fd_);
    // Cleared before the result is checked, so the destructor cannot close the descriptor a second
    // time. On failure kept_ is still false and the file is removed.
    fd_ = -1;
    if (closed != 0) throw UpdateError(std::strerror(errno));
    kept_ = true;
    return path_;
  }

  long status() const { return status_; }
  const std::string& failure() const { return failure_; }

 private:
  bool open_file() {
    if (destination_) {
      path_ = *destination_;
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } else {
      std::error_code ec;
      fs::create_directories(folder_, ec);
      std::string name = (folder_ / (std::string(APP_NAME) + " XXXXXX.dmg")).string();
      // The 4 is the length of ".dmg": mkstemps replaces the six X's before that suffix, writes
      // the result back into `name` and creates the file exclusively.
      fd_ = ::mkstemps(name.data(), 4);
      if (fd_ >= 0) path_ = name;
    }
    if (fd_ < 0) {
      failure_ = std::strerror(errno);
      path_.clear();
      return false;
    }
    return true;
  }

  fs::path folder_;
  std::optional<fs::path> destination_;
  std::uint64_t limit_;
  fs::path path_;
  int fd_ = -1;
  bool kept_ = false;
  long status_ = 0;
  std::uint64_t received_ = 0;
  std::string failure_;
};

std::string trimmed_or(const std::string& first, const std::string& second,
                       const std::string& fallback) {
  std::string text = trim(first);
  if (text.empty()) text = trim(second);
  return text.empty() ? fallback : text;
}

// Prefers the command's own words: standard error, then standard output, then `fallback`, with
// blank text passed over. A command that did not start has just its start error to report.
void run_opener(const std::vector<std::string>& argv, const OpenCommand& open,
                const std::string& fallback) {
  OpenCommandResult result = open(argv);
  if (!result.started) throw UpdateError(trimmed_or(result.error, "", fallback));
  if (result.exit_status != 0)
    throw UpdateError(trimmed_or(result.standard_error, result.standard_output, fallback));
}

}  // namespace

// "v1.4.0" gives {1, 4, 0}. Two to four parts are accepted, so "1" fails; "1..2", "1.2." and
// "1.2-beta" fail for an empty or non-digit part. A number too large for 64 bits is refused by
// from_chars.
std::optional<std::vector<std::uint64_t>> version_key(std::string_view version) {
  std::string text = trim(version);
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  std::vector<std::uint64_t> key;
  for (size_t start = 0;;) {
    size_t end = std::min(rest.find('.', start), rest.size());
    std::string_view number = rest.substr(start, end - start);
    std::uint64_t value = 0;
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    auto [ptr, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
    key.push_back(value);
    if (end == rest.size()) break;
    start = end + 1;
  }
  if (key.size() < 2 || key.size() > 4) return std::nullopt;
  return key;
}

bool is_newer_version(std::string_view remote, std::string_view local) {
  auto a = version_key(remote), b = version_key(local);
  if (!a || !b) return false;
  // Pads the shorter key with zeros, so "1.2" and "1.2.0" are equal and neither is newer;
  // unpadded, the longer vector would win. Parts compare as numbers, which puts 1.10 above 1.9.
  size_t n = std::max(a->size(), b->size());
  a->resize(n, 0);
  b->resize(n, 0);
  return *a > *b;
}

const std::vector<std::string>& allowed_download_prefixes() {
  static const std::vector<std::string> prefixes = split_prefixes(SONAVEL_DOWNLOAD_PREFIXES);
  return prefixes;
}

bool is_allowed_download_url(std::string_view url) {
  return is_allowed_download_url(url, allowed_download_prefixes());
}

namespace {

// The download rules; `disk_image` also asks for a path ending in ".dmg".
bool is_allowed_release_address(std::string_view url, const std::vector<std::string>& prefixes,
                                bool disk_image) {
  UrlParts parts = split_url(url);
  if (!parts.ok || parts.scheme != "https") return false;
  // Text before "@" is user information, not the host; a prefix without a closing slash could
  // match it while the request goes elsewhere.
  if (parts.authority.find('@') != std::string_view::npos) return false;
  std::string decoded = percent_decode(parts.path);
  // An encoded ".." reaches the same place on servers that decode before resolving.
  if (parts.path.find("..") != std::string_view::npos || decoded.find("..") != std::string::npos)
    return false;
  // Tested on the decoded, lower-cased path without its query: "/App.DMG" passes, "/page?f=a.dmg"
  // does not.
  if (disk_image && !ends_with(to_lower_ascii(decoded), ".dmg")) return false;
  for (const std::string& prefix : prefixes)
    if (starts_with(url, prefix)) return true;
  return false;
}

// A Linux download is any file in the allowed places, under the same rules otherwise.
bool is_allowed_linux_download(std::string_view url, const std::vector<std::string>& prefixes) {
  return is_allowed_release_address(url, prefixes, false);
}

}  // namespace

bool is_allowed_download_url(std::string_view url, const std::vector<std::string>& prefixes) {
  return is_allowed_release_address(url, prefixes, true);
}

LatestRelease parse_latest_payload(const ordered_json& payload,
                                   const std::vector<std::string>& prefixes) {
  if (!payload.is_object()) throw UpdateError("Update feed was not an object.");
  LatestRelease release;
  release.version =
      trim(required_text_member(payload, "version", "Update feed is missing a version."));
  release.url =
      trim(required_text_member(payload, "url", "Update feed is missing a download URL."));
  release.minimum_version = trim(required_text_member(payload, "minimum_version",
                                                      "Update feed is missing a minimum version."));
  for (const std::string* value : {&release.version, &release.minimum_version})
    if (!version_key(*value)) throw UpdateError("Unsupported version: " + *value);
  // Otherwise installing the latest release would still leave the program below the minimum. Equal
  // versions are accepted: then any older version must update.
  if (is_newer_version(release.minimum_version, release.version))
    throw UpdateError("Update feed minimum is newer than its latest release.");
  if (!is_allowed_download_url(release.url, prefixes))
    throw UpdateError("Update feed pointed at an unexpected file.");
  // The Linux address is optional: absent, blank or not a string leaves linux_url empty. One that
  // is present but outside the allowed places rejects the whole release.
  if (auto linux_url = payload.find("linux_url");
      linux_url != payload.end() && linux_url->is_string()) {
    release.linux_url = trim(linux_url->get<std::string>());
    if (!release.linux_url.empty() && !is_allowed_linux_download(release.linux_url, prefixes))
      throw UpdateError("Update feed pointed at an unexpected file.");
  }
  return release;
}

ReleasePage linux_release_page(const LatestRelease& release) {
  if (!release.linux_url.empty()) return {release.linux_url, "the Linux download"};
  // A GitHub release asset ".../releases/download/<tag>/<file>": its release's page.
  constexpr std::string_view kAssets = "/releases/download/";
  if (release.url.starts_with("https://github.com/")) {
    const std::size_t assets = release.url.find(kAssets);
    // npos is passed along from step to step, so one test covers both a missing marker and a
    // missing "/" after the tag. For ".../releases/download/v1.4.0/App.dmg" the tag is "v1.4.0";
    // an empty tag fails the test and falls through to the guide.
    const std::size_t tag_start = assets == std::string::npos ? assets : assets + kAssets.size();
    const std::size_t tag_end =
        tag_start == std::string::npos ? tag_start : release.url.find('/', tag_start);
    if (tag_end != std::string::npos && tag_end > tag_start)
      return {release.url.substr(0, assets) + "/releases/tag/" +
                  release.url.substr(tag_start, tag_end - tag_start),
              "the release’s page"};
  }
  return {guide_url("install"), "the installation guide"};
}

std::string update_user_agent() {
  return std::string(APP_NAME) + "/" + std::string(VERSION);
}

std::string site_host_name() {
  UrlParts parts = split_url(site_origin());
  std::string_view host = parts.authority;
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // Cuts off the port: "host:8080" becomes "host". A bracketed IPv6 host has colons of its own and
  // is left whole.
  if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
  return std::string(host);
}

std::string update_menu_title(bool checking, bool downloading, bool update_available) {
  if (checking) return "Checking…";
  if (downloading) return "Downloading…";
  return update_available ? "Update Available…" : "Check for Updates…";
}

// An absent prefix list means the built-in one, while a list that is present but empty stays empty
// and so refuses all downloads.
UpdateService::UpdateService(UpdateSettings settings)
    : transport_(settings.transport ? std::move(settings.transport) : make_curl_transport()),
      data_dir_(std::move(settings.data_dir)),
      current_version_(settings.current_version.empty() ? std::string(VERSION)
                                                        : std::move(settings.current_version)),
      prefixes_(settings.prefixes ? std::move(*settings.prefixes) : allowed_download_prefixes()),
      limits_(settings.limits),
      cancel_(std::move(settings.cancel)) {}

LatestRelease UpdateService::fetch_latest(const std::string& url) const {
  HttpGetRequest request;
  request.url = url.empty() ? update_feed_url() : url;
  request.headers = {{"User-Agent", update_user_agent()}, {"Accept", "application/json"}};
  request.timeout_seconds = limits_.feed_timeout_seconds;
  // The feed may move within its own site, never to another one.
  request.allow_redirect = [origin = origin_of(request.url)](const std::string& target) {
    // An origin includes the port and the scheme, so a redirect to another port or from https to
    // http is refused. A feed address without "://" allows no redirect.
    return !origin.empty() && origin_of(target) == origin;
  };
  FeedSink sink(limits_.feed_max_bytes);
  HttpGetOutcome outcome = transport_->get(request, sink, cancel_);
  if (outcome.redirect_refused) throw UpdateError("Update feed was redirected to another site.");
  // The sink stops a transfer by returning false, so its status and size are looked at before the
  // transport's own error, which would say less. Status 0 means that no response reached the sink.
  if (sink.status() != 0 && sink.status() != 200)
    throw UpdateError("Update feed returned " + std::to_string(sink.status()) + ".");
  if (sink.too_large()) throw UpdateError("Update feed was too large.");
  if (!outcome.error.empty()) throw UpdateError(outcome.error);
  JsonFileRead parsed = parse_json_text(sink.body());
  if (parsed.state != JsonFileState::ok) throw UpdateError("Update feed was not JSON.");
  return parse_latest_payload(parsed.value, prefixes_);
}

std::optional<LatestRelease> UpdateService::check_for_update(const std::string& url) const {
  LatestRelease latest = fetch_latest(url);
  if (is_newer_version(latest.version, current_version_)) return latest;
  return std::nullopt;
}

bool UpdateService::is_update_required(const LatestRelease& release) const {
  return is_newer_version(release.minimum_version, current_version_);
}

std::optional<LatestRelease> UpdateService::check_required_update(const std::string& url) const {
  std::optional<LatestRelease> release;
  try {
    release = fetch_latest(url);
    // Stored before it is judged, so a later start without a network can still enforce it. Only
    // UpdateError leads to the cached policy; other exceptions reach the caller.
    cache_update_policy(*release);
  } catch (const UpdateError&) {
    // Offline or a bad answer is routine here: the last policy fetched decides.
    release = load_cached_update_policy();
  }
  if (release && is_update_required(*release)) return release;
  return std::nullopt;
}

fs::path UpdateService::policy_file() const {
  return data_dir_ / UPDATE_POLICY_FILE;
}

void UpdateService::cache_update_policy(const LatestRelease& release) const {
  // Uses the feed's member names, so parse_latest_payload can read it back and apply the version
  // and address rules again on load.
  ordered_json policy = {{"version", release.version},
                         {"url", release.url},
                         {"minimum_version", release.minimum_version}};
  if (!release.linux_url.empty()) policy["linux_url"] = release.linux_url;
  replace_file_atomically(policy_file(), write_json(policy, kIndented2Ascii) + "\n");
}

std::optional<LatestRelease> UpdateService::load_cached_update_policy() const {
  JsonFileRead read = read_json_file(policy_file());
  if (read.state != JsonFileState::ok) return std::nullopt;
  try {
    return parse_latest_payload(read.value, prefixes_);
  } catch (const UpdateError&) {
    // A damaged cache counts as none; the next successful check rewrites it.
    return std::nullopt;
  }
}

fs::path UpdateService::download_release(const LatestRelease& release,
                                         const std::optional<fs::path>& destination) const {
  const std::string not_ours = "That update is not from " + std::string(APP_NAME) + ".";
  if (!is_allowed_download_url(release.url, prefixes_)) throw UpdateError(not_ours);
  HttpGetRequest request;
  request.url = release.url;
  request.headers = {{"User-Agent", update_user_agent()}};
  request.timeout_seconds = limits_.download_timeout_seconds;
  request.piece_bytes = limits_.download_piece_bytes;
  // Each redirect target must meet the same rules as the first address, the ".dmg" ending
  // included.
  request.allow_redirect = [this](const std::string& target) {
    return is_allowed_download_url(target, prefixes_);
  };
  // The sink deletes its file unless `keep` succeeds, so the throws below leave no partial
  // download behind.
  DownloadSink sink(data_dir_, destination, limits_.download_max_bytes);
  HttpGetOutcome outcome = transport_->get(request, sink, cancel_);
  if (outcome.redirect_refused) throw UpdateError(not_ours);
  if (sink.status() != 0 && sink.status() != 200)
    throw UpdateError("Download returned " + std::to_string(sink.status()) + ".");
  if (!sink.failure().empty()) throw UpdateError(sink.failure());
  if (!outcome.error.empty()) throw UpdateError(outcome.error);
  return sink.keep();
}

void open_downloaded_update(const fs::path& file, const std::string& opener,
                            const OpenCommand& open) {
  run_opener({opener, file.string()}, open, "Could not open the installer.");
}

void open_update_download(const LatestRelease& release, const std::string& opener,
                          const OpenCommand& open, const std::vector<std::string>& prefixes) {
  if (!is_allowed_download_url(release.url, prefixes))
    throw UpdateError("That update is not from " + std::string(APP_NAME) + ".");
  run_opener({opener, release.url}, open, "Could not open the update download.");
}

// The release address is checked even when a Linux address is what opens, because
// linux_release_page may build its result from either.
void open_release_page(const LatestRelease& release, const std::string& opener,
                       const OpenCommand& open, const std::vector<std::string>& prefixes) {
  // Everything it can open comes from an allowed address or from the product site.
  if (!is_allowed_download_url(release.url, prefixes) ||
      (!release.linux_url.empty() && !is_allowed_linux_download(release.linux_url, prefixes)))
    throw UpdateError("That update is not from " + std::string(APP_NAME) + ".");
  run_opener({opener, linux_release_page(release).url}, open, "Could not open the release page.");
}

}  // namespace sonavel
