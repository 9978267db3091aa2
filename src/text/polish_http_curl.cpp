// libcurl adapter of the polish HTTPS client.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "common/curl_request.h"
#include "common/host_lookup.h"
#include "common/strings.h"
#include "text/polish_http.h"

namespace sonavel {
namespace {

// libcurl may deliver the body in several pieces, none of them null-terminated, so each is
// appended by length. Returning anything but the full byte count would make libcurl abort the
// transfer.
size_t collect_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Keeps the reason phrase of the last status line (an interim 100 answer comes first).
size_t collect_status_line(char* data, size_t size, size_t count, void* target) {
  // libcurl calls this once per header line, and lines that don't start with "HTTP/" pass through
  // untouched.
  std::string_view line(data, size * count);
  if (starts_with(line, "HTTP/")) {
    auto& reason = *static_cast<std::string*>(target);
    reason.clear();
    size_t code = line.find(' ');
    // For "HTTP/1.1 404 Not Found" the spaces are found at 8 and 12, and the text from 13 on,
    // trimmed of its line ending, is "Not Found". A status line without a phrase leaves the reason
    // empty, since it was cleared above.
    size_t phrase = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (phrase != std::string_view::npos) reason = trim(line.substr(phrase + 1));
  }
  return size * count;
}

// The cancel flag is the only state kept between requests; handle, header list and response are
// local to each post call. The flag is not reset anywhere, so a cancelled client stays unusable
// and a new one is needed to send again.
class CurlHttpClient final : public PolishHttpClient {
 public:
  HttpResponse post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                    double timeout_seconds) override {
    // Handed to both the preparation and the transfer below, so a cancel from another thread can
    // be noticed in either stage.
    auto cancelled = [this] { return cancelled_.load(); };
    if (cancelled()) throw HttpTransportError("Cancelled.");
    CurlEasy curl = new_curl_request();
    if (!curl) throw HttpTransportError("could not start an HTTP request");
    CurlList header_list;
    auto add_header = [&header_list](const std::string& line) {
      // On failure curl_slist_append returns null and leaves the old list as it was, so
      // header_list still owns it and frees it when the exception unwinds.
      curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
      if (grown == nullptr) throw HttpTransportError("could not build the request headers");
      (void)header_list.release();  // `grown` is the same list, one line longer
      header_list.reset(grown);
    };
    for (const auto& [name, value] : headers) add_header(name + ": " + value);
    // No "Expect: 100-continue" round trip for a small body.
    add_header("Expect:");

    // Keeps the limit finite and above zero, because libcurl reads a timeout of 0 as no limit. 30
    // seconds becomes 30000 ms, 0 or a negative value becomes 1 ms, and infinity or NaN becomes
    // one day, 86400000 ms, which still fits a 32-bit long.
    const double bounded =
        std::isfinite(timeout_seconds) ? std::clamp(timeout_seconds, 0.001, 86400.0) : 86400.0;
    CURL* h = curl.get();
    // Declared outside the try block so that it lives through the transfer: libcurl does not copy
    // the lists it is given.
    CurlList pinned;
    try {
      pinned = prepare_curl_request(h, url, std::lround(bounded * 1000.0), cancelled);
    } catch (const HostLookupError& error) {
      // Translated so that callers have a single exception type to handle for network failures.
      throw HttpTransportError(error.what());
    }
    HttpResponse response;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the data, which works because body outlives the
    // blocking call. The explicit size on the next line means the length is not measured by a
    // terminating null.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    // HTTP/1.1 keeps the status line's reason phrase, which error messages show.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_status_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.reason);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode result = perform_curl_request(h, cancelled);
    // A cancel during the transfer gives the same message as one made before it started. This test
    // must precede the general one, which would report libcurl's own wording instead.
    if (result == CURLE_ABORTED_BY_CALLBACK) throw HttpTransportError("Cancelled.");
    if (result != CURLE_OK) {
      // The error buffer holds the more specific text but may be left empty, in which case the
      // general description of the code is used.
      std::string description = trim(error_text);
      if (description.empty()) description = curl_easy_strerror(result);
      throw HttpTransportError(description);
    }
    // Must be a long, the type libcurl writes through this pointer. An answer such as 401 or 500
    // is returned like a 200; judging the status is the caller's job.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
  }

  // Just sets the flag and returns without waiting; the thread inside post ends its own request
  // when it next checks.
  void cancel() override { cancelled_.store(true); }

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace

// Shared ownership lets one thread hold the client for cancel while another is still inside post.
std::shared_ptr<PolishHttpClient> make_curl_http_client() {
  return std::make_shared<CurlHttpClient>();
}

}  // namespace sonavel
