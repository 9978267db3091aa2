// Update feed: the input is the feed's answer, as the transport hands it over in pieces. It is
// read both by a plain check and by the start-up check of the minimum version, which keeps a
// good answer as the offline cache and reads that back. A release that comes out of it must
// name a download this program allows; nothing but an update error may escape.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "distribution/updates.h"
#include "fuzz_support.h"

namespace {

using namespace sonavel;

const std::vector<std::string> kPrefixes = {"https://downloads.example/sonavel/"};

class CannedFeed : public HttpTransport {
 public:
  explicit CannedFeed(std::string_view body) : body_(body) {}
  HttpGetOutcome get(const HttpGetRequest& request, HttpBodySink& sink,
                     const std::function<bool()>&) override {
    if (!sink.on_response(200, body_.size())) return {true, "", false};
    for (std::size_t at = 0; at < body_.size(); at += request.piece_bytes)
      if (!sink.on_body(body_.substr(at, request.piece_bytes))) return {true, "", false};
    return {};
  }

 private:
  std::string_view body_;
};

void check_release(const LatestRelease& release) {
  SONAVEL_FUZZ_CHECK(is_allowed_download_url(release.url, kPrefixes));
  SONAVEL_FUZZ_CHECK(version_key(release.version) && version_key(release.minimum_version));
  SONAVEL_FUZZ_CHECK(!is_newer_version(release.minimum_version, release.version));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sonavel::fuzz::clear_scratch_folder();
  UpdateSettings settings;
  settings.transport = std::make_shared<CannedFeed>(sonavel::fuzz::input_text(data, size));
  settings.data_dir = sonavel::fuzz::scratch_folder();
  settings.current_version = "1.2.0";
  settings.prefixes = kPrefixes;
  UpdateService updates(std::move(settings));

  std::optional<LatestRelease> fetched;
  try {
    fetched = updates.fetch_latest("https://feed.example/latest.json");
    check_release(*fetched);
  } catch (const UpdateError&) {
  }
  std::optional<LatestRelease> required =
      updates.check_required_update("https://feed.example/latest.json");
  if (required) check_release(*required);
  // A good answer is kept, and reads back as itself.
  std::optional<LatestRelease> cached = updates.load_cached_update_policy();
  SONAVEL_FUZZ_CHECK(cached == fetched);
  return 0;
}
