#pragma once
// Where the OpenAI API lives and the transcription session's configuration message.
//
// The API base is a setting: the environment variable OPENAI_BASE_URL (for example a local
// test server, "http://127.0.0.1:8080/v1"), else "https://api.openai.com/v1".
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/dictation_config.h"

namespace sonavel {

inline constexpr std::string_view DEFAULT_OPENAI_BASE_URL = "https://api.openai.com/v1";
inline constexpr std::string_view OPENAI_BASE_URL_ENV = "OPENAI_BASE_URL";

// The API base from the environment, trimmed and without a trailing slash.
std::string openai_api_base();

// Why a base cannot be used, or nullopt when it can: the scheme (any case) must be https or
// wss, or http or ws for a server on this computer only, since the key travels with every
// request; a query or fragment has no place where the routes are appended.
std::optional<std::string> openai_base_problem(std::string_view base);

// localhost, [::1] or 127.x.y.z: where plain http and ws may go.
bool is_loopback_host(std::string_view host);

// An http(s) or ws(s) address in its parts, read one way for every client, so the host the
// key is checked against is the host it is sent to.
struct WebAddress {
  std::string scheme;          // lower case: "https", "wss", "http", "ws"
  std::string host;            // as written; an IPv6 address keeps its brackets
  std::string port;            // digits; the scheme's default when none is written
  std::string authority;       // host and port as written, for the Host header
  std::string target;          // the path and query, at least "/"
  bool has_user_info = false;  // "name[:password]@" before the host
};

// Nothing when `url` is not such an address (no host, a port that is not a number, …).
std::optional<WebAddress> parse_web_address(std::string_view url);

// The realtime transcription address for a base: http(s) becomes ws(s).
std::string realtime_url_for_base(std::string_view base);
// The Responses address for a base.
std::string responses_url_for_base(std::string_view base);

// The two addresses for the configured base.
std::string build_realtime_url(const DictationConfig& config);
std::string responses_url();

// The "Authorization" header value for a key (the key is trimmed).
std::string bearer_authorization(std::string_view api_key);

// The session.update message, members in wire order.
nlohmann::ordered_json build_session_update(const DictationConfig& config);
// The same as one compact line with non-ASCII escaped, as sent.
std::string session_update_text(const DictationConfig& config);

}  // namespace sonavel
