/*
 * Finds out whether an API key works by opening a realtime WebSocket session with it and waiting
 * for the provider to accept or refuse the session settings. validate() turns away malformed keys
 * locally, then calls the transport, which runs the client on a second thread and collects its
 * reports under a mutex. The outcome is reduced to one category, and the message comes from that
 * category's fixed text, never from the provider's words. A failure thrown without an HTTP status
 * counts as network trouble, not as a bad key.
 */
#include "setup/credential_validator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "common/escaped_errors.h"
#include "common/json_file.h"
#include "common/openai_api.h"
#include "common/strings.h"
#include "common/text_case.h"
#include "common/threads.h"
#include "desktop/api_key.h"

namespace sonavel {
using nlohmann::json;

namespace {

// One row per category: the word for it, the text shown to the user, and whether trying the same
// key again makes sense.
struct CategoryText {
  CredentialValidationCategory category;
  std::string_view value;
  std::string_view message;
  bool retryable;
};

// The malformed message is built from the key prefix, see malformed_key_message().
constexpr std::array<CategoryText, 9> kCategories{{
    {CredentialValidationCategory::valid, "valid", "OpenAI accepted the key.", false},
    {CredentialValidationCategory::malformed, "malformed", "", false},
    {CredentialValidationCategory::authentication, "authentication",
     "OpenAI rejected the key. Create a new secret key and try again.", false},
    {CredentialValidationCategory::project_permission, "project_permission",
     "That OpenAI project cannot use the transcription route. Check the project and key "
     "permissions.",
     false},
    {CredentialValidationCategory::quota_billing, "quota_billing",
     "OpenAI reports a quota or API billing limitation. Add API billing or choose a project "
     "with available usage.",
     false},
    {CredentialValidationCategory::rate_limiting, "rate_limiting",
     "OpenAI is temporarily rate limiting this project. Wait a moment and retry.", true},
    {CredentialValidationCategory::provider_outage, "provider_outage",
     "OpenAI is temporarily unavailable. You can retry without replacing the key.", true},
    {CredentialValidationCategory::network, "network",
     "Sonavel could not reach OpenAI. Check the connection and retry.", true},
    {CredentialValidationCategory::unknown, "unknown",
     "OpenAI could not validate this key right now. Try again in a moment.", true},
}};

const CategoryText& category_text(CredentialValidationCategory category) {
  for (const auto& each : kCategories)
    if (each.category == category) return each;
  // The fallback is the last row, so unknown has to stay at the end of the table.
  return kCategories.back();
}

std::string text_member(const json& object, const char* key) {
  auto it = object.find(key);
  // A member of another type reads as empty instead of throwing, so a numeric "code" makes the
  // classifier fall back to "type".
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> markers) {
  return std::any_of(markers.begin(), markers.end(), [&](std::string_view marker) {
    return text.find(marker) != std::string::npos;
  });
}

// The JSON of a refused upgrade's body, or null when it is not JSON.
json parsed_body(const std::string& body) {
  // With null the classifier finds no text and judges by the HTTP status alone.
  return parse_json_message(body).value_or(json(nullptr));
}

}  // namespace

std::string_view credential_category_value(CredentialValidationCategory category) {
  return category_text(category).value;
}

std::string malformed_key_message() {
  return "That does not look like an OpenAI API key. It usually starts with " +
         std::string(API_KEY_PREFIX) + ".";
}

CredentialValidationResult validation_result(CredentialValidationCategory category) {
  const CategoryText& text = category_text(category);
  std::string message = category == CredentialValidationCategory::malformed
                            ? malformed_key_message()
                            : std::string(text.message);
  return {category, std::move(message), text.retryable};
}

// The order of the checks decides, because one answer can match several. A 429 carrying
// "insufficient_quota" is quota_billing, as that test comes before the one for 429; a 429 without
// such text is rate_limiting.
CredentialValidationResult classify_provider_response(std::optional<int> status,
                                                      const json& payload) {
  std::string code;
  std::string detail;
  if (payload.is_object()) {
    auto error = payload.find("error");
    if (error != payload.end() && error->is_object()) {
      code = text_member(*error, "code");
      if (code.empty()) code = text_member(*error, "type");
      detail = text_member(*error, "message");
    } else {
      // Some payloads carry code and message at the top level, without an "error" object.
      code = text_member(payload, "code");
      detail = text_member(payload, "message");
    }
  }
  // Folded once so that the lower-case markers below match any capitalisation. With no code and no
  // message this is a single space, which matches no marker.
  const std::string text = case_fold(code + " " + detail);
  using C = CredentialValidationCategory;
  const int s = status.value_or(0);
  // Success is settled before the text is searched, so a word in an accepted answer cannot turn it
  // into a refusal.
  if (status && s >= 200 && s < 300) return validation_result(C::valid);
  if (s == 401 || contains_any(text, {"invalid_api_key", "incorrect api key", "authentication"}))
    return validation_result(C::authentication);
  if (contains_any(text, {"insufficient_quota", "billing_hard_limit", "billing_not_active",
                          "quota exceeded"}))
    return validation_result(C::quota_billing);
  if (s == 429 || contains_any(text, {"rate_limit", "rate limit"}))
    return validation_result(C::rate_limiting);
  if (s == 403 || contains_any(text, {"insufficient_permissions", "project permission",
                                      "organization_restricted"}))
    return validation_result(C::project_permission);
  if (s >= 500 && s <= 599) return validation_result(C::provider_outage);
  // Reached only when no marker matched. The transport reports a session "error" message as 400,
  // so one with unfamiliar text ends here as project_permission.
  if (s == 400 || s == 404 || s == 405 || s == 409 || s == 422)
    return validation_result(C::project_permission);
  return validation_result(C::unknown);
}

bool secret_appears_in_public_result(std::string_view secret,
                                     const CredentialValidationResult& result) {
  const std::string trimmed = trim(secret);
  // An empty string is found in every text, so without this a blank secret would always be
  // reported as appearing.
  if (trimmed.empty()) return false;
  const std::string shown =
      std::string(credential_category_value(result.category)) + " " + result.message;
  return shown.find(trimmed) != std::string::npos;
}

// The session update is serialised once, here; each call of the returned function then makes its
// own client, thread and exchange, so nothing carries over from one check to the next.
ProviderValidationTransport websocket_validation_transport(std::string realtime_url,
                                                           nlohmann::ordered_json session_update,
                                                           WebSocketFactory make_client) {
  if (!make_client) make_client = make_beast_websocket_client;
  return [url = std::move(realtime_url), update = session_update.dump(), make_client](
             const std::string& key, double timeout_seconds) {
    using Clock = std::chrono::steady_clock;
    // Limits below 0.05 seconds, zero and negative ones included, are raised to 50 ms.
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(std::max(0.05, timeout_seconds)));

    // What the connection thread reports; the calling thread decides.
    struct Exchange {
      std::mutex mutex;
      std::condition_variable changed;
      std::deque<std::string> messages;
      std::optional<WebSocketError> error;
      bool ended = false;
    };
    // Shared ownership: each handler and the connection thread hold the exchange through their
    // copy of notify.
    auto exchange = std::make_shared<Exchange>();
    // The change is made under the mutex so the waiting thread cannot miss it between testing its
    // condition and going to sleep. The lock is released before the wake-up, so the woken thread
    // need not wait for it.
    auto notify = [exchange](auto&& change) {
      {
        std::lock_guard lock(exchange->mutex);
        change(*exchange);
      }
      exchange->changed.notify_all();
    };

    WebSocketOptions options;
    options.url = url;
    options.headers = {{"Authorization", bearer_authorization(key)}};
    options.handshake_timeout = limit;
    options.close_timeout = std::chrono::seconds(1);
    std::shared_ptr<WebSocketClient> client;
    WebSocketHandlers handlers;
    // Captures the variable by reference because the client does not exist yet; a copy taken here
    // would be null. It is filled before the connection thread starts, and that thread is joined
    // before the variable goes away.
    handlers.on_open = [&client, update] { client->send_text(update); };
    handlers.on_message = [notify](const std::string& text) {
      notify([&](Exchange& e) { e.messages.push_back(text); });
    };
    handlers.on_error = [notify](const WebSocketError& error) {
      notify([&](Exchange& e) {
        // The first error is kept, since later ones may only be consequences of it.
        if (!e.error) e.error = error;
      });
    };
    handlers.on_close = [notify](std::optional<int>, const std::string&) {
      notify([](Exchange& e) { e.ended = true; });
    };
    client = make_client(options, std::move(handlers));
    if (!client) throw ProviderTransportError("no WebSocket client");
    // run() gets its own thread so that the calling thread can keep the time limits below.
    std::thread connection([client, notify] {
      set_current_thread_name("activation-credential-socket");
      try {
        client->run();
      } catch (...) {
        // The exchange ends just below; no answer reads as a network failure.
      }
      // run() may end without on_close when the handshake itself failed.
      notify([](Exchange& e) { e.ended = true; });
    });
    // The connection is closed and its thread joined on every way out.
    struct Closer {
      std::shared_ptr<WebSocketClient>& client;
      std::thread& thread;
      ~Closer() {
        // Closing comes first so that run() can end; joining before that could wait on a
        // connection still open. A thread destroyed while joinable would terminate the program.
        client->close();
        if (thread.joinable()) thread.join();
      }
    } closer{client, connection};

    // Caps the whole exchange, while each wait has a shorter limit. With a timeout of 2 seconds a
    // single wait lasts at most 3 seconds and the waits together end after 9, even if other
    // messages keep restarting the loop.
    const auto whole = Clock::now() + limit * 4 + std::chrono::seconds(1);
    // Declared after closer, so it is destroyed first and the mutex is free when closer joins. The
    // other way round, the connection thread could block in notify while this thread waits for it.
    std::unique_lock lock(exchange->mutex);
    while (true) {
      // The handshake has its own limit inside the client; allow it a little slack.
      const auto wait_until = std::min(whole, Clock::now() + limit + std::chrono::seconds(1));
      exchange->changed.wait_until(lock, wait_until, [&] {
        return !exchange->messages.empty() || exchange->error || exchange->ended;
      });
      // Messages are taken before errors and the end, so a refusal sent just before the connection
      // closed is still read as the provider's answer.
      if (!exchange->messages.empty()) {
        std::string text = std::move(exchange->messages.front());
        exchange->messages.pop_front();
        std::optional<json> parsed = parse_json_message(text);
        if (!parsed) throw ProviderTransportError("unreadable provider message");
        json message = std::move(*parsed);
        const std::string type = message.is_object() ? text_member(message, "type") : "";
        // The provider has accepted the settings, which is the proof sought. The 200 is made up
        // here so that the classifier can treat it like an HTTP success.
        if (type == "session.updated") return ProviderValidationResponse{200, std::move(message)};
        if (type == "error") return ProviderValidationResponse{400, std::move(message)};
        continue;  // session.created and the like
      }
      if (exchange->error) {
        const WebSocketError& error = *exchange->error;
        // A status means the server answered the upgrade request, for example with 401. It travels
        // in the exception so that validate() can classify it instead of blaming the network.
        if (error.http_status)
          throw ProviderTransportError(error.message, error.http_status,
                                       parsed_body(error.http_body));
        throw ProviderTransportError(error.message);
      }
      // Tested after the error, because a failed handshake can set both and the error says more.
      if (exchange->ended) throw ProviderTransportError("closed before the session was configured");
      throw ProviderTransportError("timed out");
    }
  };
}

// The URL and the session update are used only when no transport is given; a supplied one replaces
// the WebSocket exchange entirely.
OpenAIRealtimeCredentialValidator::OpenAIRealtimeCredentialValidator(
    std::string realtime_url, nlohmann::ordered_json session_update,
    ProviderValidationTransport transport, double timeout_seconds)
    : transport_(transport ? std::move(transport)
                           : websocket_validation_transport(std::move(realtime_url),
                                                            std::move(session_update))),
      timeout_seconds_(timeout_seconds) {}

CredentialValidationResult OpenAIRealtimeCredentialValidator::validate(const std::string& secret) {
  // The trimmed key is the one both checked and sent, so spaces or a newline pasted around it do
  // no harm.
  const std::string key = trim(secret);
  if (!looks_like_api_key(key)) return validation_result(CredentialValidationCategory::malformed);
  try {
    ProviderValidationResponse response = transport_(key, timeout_seconds_);
    return classify_provider_response(response.status, response.payload);
  } catch (const ProviderTransportError& error) {
    // A refused upgrade is the provider's answer; every other failure is the network's.
    if (error.status()) return classify_provider_response(error.status(), error.payload());
    return validation_result(CredentialValidationCategory::network);
  } catch (...) {
    // The card shows only the category; the log keeps what actually went wrong.
    log_escaped_error("API key check");
    return validation_result(CredentialValidationCategory::network);
  }
}

}  // namespace sonavel
