#pragma once
// A scriptable stand-in for the realtime transcription provider: a WebSocket server on
// 127.0.0.1 (TLS with a test certificate, or plain ws) that records every frame it receives
// and answers the session's events as the script says.
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/tls_test_cert.h"

namespace sonavel::testing {

struct FakeProviderScript {
  std::optional<int> refuse_status;  // refuse the upgrade with this HTTP status
  std::string refuse_body = R"({"error":{"message":"refused by the test"}})";
  // Upgrades whose Authorization header is one of these are refused with `refuse_status`
  // (401 when unset) and `refuse_body`.
  std::vector<std::string> refused_authorizations;
  bool answer_upgrade = true;  // false: read the upgrade request and never answer
  // A plain HTTP request (the Responses route of a stalled server) is read, never answered.
  bool hold_plain_requests = false;
  // A plain POST to …/responses is answered with this as the polished text; its body is kept
  // (responses_bodies). None: such a request is refused like an upgrade would be.
  std::optional<std::string> polish_answer;
  bool send_session_created = false;  // before answering session.update
  bool answer_session_update = true;  // with session.updated
  // Answers session.update with an error event holding this error object instead.
  std::optional<nlohmann::json> session_update_error;
  bool close_on_session_update = false;  // a normal close instead of any answer
  bool answer_pings = true;         // false: stop reading after configuring, so pings go unanswered
  bool acknowledge_commits = true;  // input_audio_buffer.committed with a fresh item id
  std::vector<std::string> deltas;  // sent after the acknowledgement
  std::optional<std::string> transcript = "hello world";  // none: never completes
  std::optional<std::string> completed_item_id;           // overrides the acknowledged item id
  std::optional<nlohmann::json> commit_error;  // an error object sent instead of answering
  std::function<void()> on_completed;          // after the completed event is queued
};

struct FakeProviderFrame {
  int connection = 0;  // 1 for the first accepted connection
  std::string text;
  nlohmann::json json;  // null when the text is not JSON
  std::string type() const;
};

class FakeProvider {
 public:
  enum class Transport { tls, plain };
  // TLS serves `certificate` when given, else the process's trusted test certificate.
  explicit FakeProvider(Transport transport = Transport::tls, unsigned short port = 0,
                        const TlsTestCertificate* certificate = nullptr);
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  unsigned short port() const;
  // The realtime address on this server (wss:// or ws://).
  std::string url() const;

  // Applies to frames handled from now on and to later connections.
  void set_script(FakeProviderScript script);

  // Commands to every live connection; they return once the work is queued on the server.
  void send_event(const nlohmann::json& event);
  void send_text(const std::string& text);  // any frame text, JSON or not
  void close_connections(int code, const std::string& reason = {});
  void drop_connections();
  // A close frame with any code, even one a WebSocket library would refuse to send, and the
  // socket closed right after it, as real servers often do.
  void close_then_drop_connections(int code, const std::string& reason = {});

  int handshake_count() const;   // upgrade requests, refused ones included
  int connection_count() const;  // accepted upgrades
  std::vector<FakeProviderFrame> frames() const;
  std::vector<std::string> frame_types() const;
  std::vector<std::string> authorization_headers() const;
  // The bodies of the Responses requests answered so far, in order.
  std::vector<std::string> responses_bodies() const;

  // Polls `condition` until it holds or `limit` passes; true when it held.
  static bool wait_until(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = std::chrono::seconds(5));

  void stop();

  struct Impl;  // server internals, shared with its connections

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sonavel::testing
