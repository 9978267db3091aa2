#pragma once
// What every HTTPS request of ours shares over libcurl: TLS checked against the system store
// (or the file SSL_CERT_FILE names), http and https only, and transfers that end at once when
// the caller gives up, lookup included, so that quitting never waits for the network.
#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>

namespace sonavel {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// A new handle (null when libcurl cannot make one); libcurl is set up on first use.
CurlEasy new_curl_request();

// Sets the address, the time limit and the shared options above on `handle`, and looks up the
// host here, where giving up is possible (libcurl's own lookup is joined, however long a DNS
// server takes). The returned list holds the looked-up addresses and must outlive the
// transfer. Throws HostLookupError when the lookup fails, runs out of time or is cancelled.
CurlList prepare_curl_request(CURL* handle, const std::string& url, long timeout_ms,
                              const std::function<bool()>& cancelled);

// curl_easy_perform, except that `cancelled` is asked every few milliseconds: once it is true
// the transfer ends with CURLE_ABORTED_BY_CALLBACK.
CURLcode perform_curl_request(CURL* handle, const std::function<bool()>& cancelled);

}  // namespace sonavel
