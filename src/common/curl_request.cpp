/*
 * Prepares and runs libcurl transfers that the caller can cancel. A request starts with
 * new_curl_request, gets its options and looked-up address from prepare_curl_request, and is
 * driven by perform_curl_request. The caller keeps both the handle and the returned list alive
 * until the transfer ends.
 */
#include "common/curl_request.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "common/host_lookup.h"

namespace sonavel {
namespace {

constexpr int kPollMilliseconds = 20;

struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

}  // namespace

CurlEasy new_curl_request() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return CurlEasy(curl_easy_init());
}

CurlList prepare_curl_request(CURL* handle, const std::string& url, long timeout_ms,
                              const std::function<bool()>& cancelled) {
  CurlList pinned;
  if (std::optional<std::string> entry =
          pinned_address_for(url, cancelled, std::chrono::milliseconds(timeout_ms)))
    pinned.reset(curl_slist_append(nullptr, entry->c_str()));
  // libcurl copies the URL string but not the resolve list, which is why the list is returned to
  // the caller.
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  if (pinned) curl_easy_setopt(handle, CURLOPT_RESOLVE, pinned.get());
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file != nullptr && *ca_file)
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file);
  return pinned;
}

CURLcode perform_curl_request(CURL* handle, const std::function<bool()>& cancelled) {
  // The multi interface, because libcurl asks a progress callback only about once a second
  // while nothing arrives.
  std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    // Checked before cancellation, so a transfer that has already finished reports its own result.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      break;
    }
    if (cancelled && cancelled()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Returns early on socket activity; otherwise cancellation is asked about again after 20 ms.
    curl_multi_poll(multi.get(), nullptr, 0, kPollMilliseconds, nullptr);
  }
  // The handle must leave the multi handle before that is cleaned up on return.
  curl_multi_remove_handle(multi.get(), handle);
  return result;
}

}  // namespace sonavel
