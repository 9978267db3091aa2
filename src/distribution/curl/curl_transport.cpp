// libcurl's transport for the update feed and downloads. Redirects are followed here, one
// at a time, so each target is checked before anything is sent to it.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/curl_request.h"
#include "common/host_lookup.h"
#include "common/openai_api.h"
#include "common/strings.h"
#include "distribution/updates.h"

namespace sonavel {
namespace {

// The first request counts too: hops 0 to 4 make five requests, so four redirects are followed and
// a fifth gives "Too many redirects."
constexpr int MAX_REDIRECTS = 5;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A Location value (possibly relative) against the address that gave it.
std::string resolve_location(const std::string& base, const std::string& location) {
  // Setting a second URL on a handle that already holds one resolves it against the first: a base
  // path of /a/feed.xml with the location next.xml gives /a/next.xml. Any failure gives an empty
  // string, which perform() turns into an error.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
    return {};
  char* joined = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK) return {};
  std::string result = joined;
  curl_free(joined);
  return result;
}

// Why an address may not be fetched: only https, or http to this computer.
std::optional<std::string> address_problem(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return "Not a web address: " + url;
  char* scheme = nullptr;
  char* host = nullptr;
  // The results need no check: a part that cannot be read stays null, becomes empty text and
  // matches neither scheme below.
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  std::string scheme_text = scheme ? to_lower_ascii(scheme) : "";
  std::string host_text = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (scheme_text == "https") return std::nullopt;
  if (scheme_text == "http" && is_loopback_host(host_text)) return std::nullopt;
  return "Only https:// addresses are used for updates.";
}

// One request's state as libcurl's callbacks see it.
struct Transfer {
  // Both pointers are borrowed and set by perform(). Each hop gets a new Transfer, so no flag
  // carries over from the redirect before it.
  HttpBodySink* sink = nullptr;
  CURL* handle = nullptr;
  bool redirecting = false;  // the answer is a redirect: its body is not the sink's
  bool answered = false;     // the sink has seen the final answer's status
  bool stopped = false;      // the sink asked to stop
  std::string location;      // the current answer's Location header

  // Called at the end of each header block; interim answers (1xx) are skipped.
  bool headers_done() {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;
    // A 3xx answer without a Location, such as 304, is not followed; it goes to the sink as a
    // final answer.
    if (status >= 300 && status < 400 && !location.empty()) {
      redirecting = true;
      return true;
    }
    // libcurl reports -1 when the length is unknown, and `declared` then stays empty instead of
    // turning into a huge unsigned number.
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    answered = true;
    std::optional<std::uint64_t> declared;
    if (length >= 0) declared = static_cast<std::uint64_t>(length);
    if (!sink->on_response(status, declared)) stopped = true;
    return !stopped;
  }
};

// libcurl hands over one complete header line per call. Returning anything but the full byte count
// makes it abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* target) {
  auto* transfer = static_cast<Transfer*>(target);
  std::string_view line(data, size * count);
  // A status line opens a new header block, so a Location from an interim answer does not leak
  // into the final one.
  if (line.starts_with("HTTP/")) transfer->location.clear();
  // The name takes 9 characters and is matched in any case; "Location: /x" leaves "/x" after the
  // trim.
  if (line.size() > 9 && to_lower_ascii(line.substr(0, 9)) == "location:")
    transfer->location = trim(line.substr(9));
  if (line == "\r\n" || line == "\n") {
    if (!transfer->headers_done()) return 0;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* target) {
  auto* transfer = static_cast<Transfer*>(target);
  // The body of a redirect is reported as consumed but dropped, so the transfer ends normally and
  // the next address can be resolved.
  if (transfer->redirecting) return size * count;
  // The sink must hear the status before its first piece of body.
  if (!transfer->answered && !transfer->headers_done()) return 0;
  if (!transfer->sink->on_body(std::string_view(data, size * count))) {
    transfer->stopped = true;
    return 0;
  }
  return size * count;
}

class CurlTransport final : public HttpTransport {
 public:
  HttpGetOutcome get(const HttpGetRequest& request, HttpBodySink& sink,
                     const std::function<bool()>& cancel) override {
    HttpGetOutcome outcome;
    using Clock = std::chrono::steady_clock;
    // NaN and infinity become one day, and zero or less becomes a millisecond, so the conversion
    // to clock ticks below cannot overflow.
    const double bounded = std::isfinite(request.timeout_seconds)
                               ? std::clamp(request.timeout_seconds, 0.001, 86400.0)
                               : 86400.0;
    // One deadline covers the whole chain: with 30 seconds allowed and 12 spent on the first hop,
    // the next gets 18.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(bounded));
    std::string url = request.url;
    for (int hop = 0;; ++hop) {
      if (auto problem = address_problem(url)) {
        outcome.error = *problem;
        return outcome;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Less than a millisecond left counts as none. libcurl reads a timeout of 0 as no limit, so
      // it must not get that far.
      if (left.count() <= 0) {
        outcome.error = "The request timed out.";
        return outcome;
      }
      Transfer transfer;
      std::string next;
      perform(request, url, left.count(), sink, cancel, transfer, outcome, next);
      outcome.stopped = transfer.stopped;
      // An empty `next` means that the sink has had the final answer. Errors and stops also end
      // the chain here, before the redirect rules are looked at.
      if (next.empty() || !outcome.error.empty() || transfer.stopped) return outcome;
      if (hop + 1 >= MAX_REDIRECTS) {
        outcome.error = "Too many redirects.";
        return outcome;
      }
      // Without an `allow_redirect` function every redirect is refused.
      if (!request.allow_redirect || !request.allow_redirect(next)) {
        outcome.redirect_refused = true;
        outcome.error = "Refused a redirect.";
        return outcome;
      }
      url = next;
    }
  }

 private:
  static void perform(const HttpGetRequest& request, const std::string& url, long timeout_ms,
                      HttpBodySink& sink, const std::function<bool()>& cancel, Transfer& transfer,
                      HttpGetOutcome& outcome, std::string& redirect_to) {
    CurlEasy curl = new_curl_request();
    if (!curl) {
      outcome.error = "could not start an HTTP request";
      return;
    }
    CurlList header_list;
    for (const auto& [name, value] : request.headers) {
      // On failure the old list is untouched and still owned by `header_list`, so it is freed on
      // return.
      curl_slist* grown = curl_slist_append(header_list.get(), (name + ": " + value).c_str());
      if (grown == nullptr) {
        outcome.error = "could not build the request headers";
        return;
      }
      (void)header_list.release();  // `grown` is the same list, one line longer
      header_list.reset(grown);
    }
    CURL* h = curl.get();
    transfer.sink = &sink;
    transfer.handle = h;
    // Declared outside the try block so that it outlives the transfer; libcurl does not copy such
    // lists.
    CurlList pinned;
    try {
      pinned = prepare_curl_request(h, url, timeout_ms, cancel);
    } catch (const HostLookupError& error) {
      outcome.error = error.what();
      return;
    }
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // A piece size out of range moves to the nearest bound: 100 bytes become 1024.
    curl_easy_setopt(
        h, CURLOPT_BUFFERSIZE,
        static_cast<long>(std::clamp<std::size_t>(request.piece_bytes, 1024, CURL_MAX_READ_SIZE)));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode result = perform_curl_request(h, cancel);
    // Checked before the result, because a stop by the sink also makes libcurl report a failure,
    // and it is not an error.
    if (transfer.stopped) return;
    if (result != CURLE_OK) {
      // The buffer holds the more specific text but can be empty; the general text for the code
      // then stands in.
      std::string description = trim(error_text);
      if (description.empty()) description = curl_easy_strerror(result);
      outcome.error = description;
      return;
    }
    if (transfer.redirecting) {
      // Resolved against this hop's address, not against the one first requested.
      redirect_to = resolve_location(url, transfer.location);
      if (redirect_to.empty()) outcome.error = "A redirect named no usable address.";
      return;
    }
    // An empty body reaches no write callback: the sink still hears the status.
    if (!transfer.answered) transfer.headers_done();
  }
};

}  // namespace

std::shared_ptr<HttpTransport> make_curl_transport() {
  return std::make_shared<CurlTransport>();
}

}  // namespace sonavel
