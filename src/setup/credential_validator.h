#pragma once
// Proving an API key before it is stored: open the very realtime transcription route that
// dictation uses, ask it to configure a session, and map whatever happens to one of a fixed
// set of categories. Every message is fixed text, so nothing the provider sent and never the
// key can reach the user or the log through a result.
//
// Threads: `validate` blocks (up to the time-out per connect and per receive) and is run on
// a worker thread while a card stays responsive; it holds no state between calls.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "session/websocket_client.h"

namespace sonavel {

enum class CredentialValidationCategory {
  valid,
  malformed,
  authentication,
  project_permission,
  quota_billing,
  rate_limiting,
  provider_outage,
  network,
  unknown,
};

// "valid", "quota_billing", ...
std::string_view credential_category_value(CredentialValidationCategory category);

struct CredentialValidationResult {
  CredentialValidationCategory category = CredentialValidationCategory::unknown;
  std::string message;
  bool retryable = false;
  bool valid() const { return category == CredentialValidationCategory::valid; }
  friend bool operator==(const CredentialValidationResult&,
                         const CredentialValidationResult&) = default;
};

// The one way results are made: the category's fixed message and retry flag.
CredentialValidationResult validation_result(CredentialValidationCategory category);

// What a transport hands back: an HTTP-like status and the provider's parsed answer.
struct ProviderValidationResponse {
  std::optional<int> status;
  nlohmann::json payload;  // null when there is none
};

// A transport failure. With `status` the server answered the upgrade with that HTTP status
// (and maybe a JSON body); without it the provider could not be reached or understood.
class ProviderTransportError : public Error {
 public:
  ProviderTransportError(const std::string& message, std::optional<int> status = std::nullopt,
                         nlohmann::json payload = nullptr)
      : Error(message), status_(status), payload_(std::move(payload)) {}
  const char* kind() const noexcept override { return "ProviderTransportError"; }
  std::optional<int> status() const { return status_; }
  const nlohmann::json& payload() const { return payload_; }

 private:
  std::optional<int> status_;
  nlohmann::json payload_;
};

// (trimmed key, time-out in seconds) -> the provider's answer; throws on failure.
using ProviderValidationTransport =
    std::function<ProviderValidationResponse(const std::string& key, double timeout_seconds)>;

// The category for a status and payload, by the binding order of rules (a 429 that reports
// insufficient_quota is a quota problem, an unrecognised error event is a project problem).
CredentialValidationResult classify_provider_response(std::optional<int> status,
                                                      const nlohmann::json& payload);

// Whether the trimmed secret occurs in the result's category word and message.
bool secret_appears_in_public_result(std::string_view secret,
                                     const CredentialValidationResult& result);

// The invalid-key message: "That does not look like an OpenAI API key. It usually starts
// with sk-."
std::string malformed_key_message();

// Anything that can prove a key.
class CredentialValidator {
 public:
  virtual ~CredentialValidator() = default;
  // Never throws.
  virtual CredentialValidationResult validate(const std::string& secret) = 0;
};

// One WebSocket handshake: upgrade with the key as a bearer token, send `session_update`,
// and read until "session.updated" (200) or "error" (400); a refused upgrade gives its HTTP
// status. Connecting and every receive are limited by the time-out, the exchange as a whole
// by four times it. `make_client` empty: the Beast client.
ProviderValidationTransport websocket_validation_transport(std::string realtime_url,
                                                           nlohmann::ordered_json session_update,
                                                           WebSocketFactory make_client = {});

class OpenAIRealtimeCredentialValidator final : public CredentialValidator {
 public:
  // `transport` empty: the WebSocket handshake on `realtime_url`.
  OpenAIRealtimeCredentialValidator(std::string realtime_url, nlohmann::ordered_json session_update,
                                    ProviderValidationTransport transport = {},
                                    double timeout_seconds = 8.0);
  CredentialValidationResult validate(const std::string& secret) override;

 private:
  ProviderValidationTransport transport_;
  double timeout_seconds_;
};

}  // namespace sonavel
