#pragma once
// A local HTTPS server on 127.0.0.1 for client tests: it records every request (method,
// target, headers, body bytes) and answers each with the next scripted response. Uses the
// process's trusted test certificate (support/tls_test_cert.h). Stops and joins in its
// destructor.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sonavel::testing {

struct ScriptedResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Wait this long after reading the request before answering.
  std::chrono::milliseconds delay{0};
  std::vector<std::pair<std::string, std::string>> headers{};  // extra ones (Location, ...)
  bool chunked = false;  // no Content-Length: the body is sent in chunked encoding
  // Declares the whole body but drops the connection after this many body bytes.
  std::optional<std::size_t> cut_after{};
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // The first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
};

class HttpsTestServer {
 public:
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // Responses are used in order; when none is left the answer is 200 with "{}".
  void script(ScriptedResponse response);
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;
  std::vector<RecordedRequest> requests() const;

  struct Impl;  // opaque; public so the connection handlers can reach it

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sonavel::testing
