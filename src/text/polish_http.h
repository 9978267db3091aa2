#pragma once
// Port to the HTTPS client that carries polish requests.
//
// Contract: `post` is called on the controller's polish worker thread, one request at a time
// per client object; it blocks for at most `timeout_seconds`. An HTTP answer of any status is
// returned (never thrown); a network failure, TLS failure or time-out throws
// HttpTransportError with the client's own description. The API key travels in `headers`
// only and the client must never log it. `cancel` (any thread) ends the request in progress
// and every later one at once with HttpTransportError: quitting never waits for the network.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"

namespace sonavel {

struct HttpResponse {
  int status = 0;
  std::string reason;  // the status line's reason phrase, possibly empty
  std::string body;
};

class HttpTransportError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "HttpTransportError"; }
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class PolishHttpClient {
 public:
  virtual ~PolishHttpClient() = default;
  virtual HttpResponse post(const std::string& url, const HttpHeaders& headers,
                            const std::string& body, double timeout_seconds) = 0;
  virtual void cancel() = 0;
};

// libcurl over HTTP/1.1; TLS checks the system store, or the file SSL_CERT_FILE names.
std::shared_ptr<PolishHttpClient> make_curl_http_client();

}  // namespace sonavel
