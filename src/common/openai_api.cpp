/*
 * Finds and checks the API's base address, derives the endpoint URLs from it, and builds the
 * authorization value and the session message. openai_api_base reads the environment on every
 * call, and build_realtime_url and responses_url append their routes to its result.
 * openai_base_problem is a separate check, built on parse_web_address and is_loopback_host; the
 * URL builders do not run it, so a caller must ask for it. No state is kept between calls.
 */
#include "common/openai_api.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/json_writer.h"
#include "common/strings.h"

namespace sonavel {

namespace {

// Keeps an appended route from starting with a double slash. A text of slashes alone becomes
// empty, which openai_api_base treats like an unset variable.
std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The scheme, lower-cased, and the rest after "://"; an empty scheme when there is none.
std::pair<std::string, std::string_view> split_scheme(std::string_view url) {
  size_t end = url.find("://");
  if (end == std::string_view::npos) return {"", url};
  return {to_lower_ascii(url.substr(0, end)), url.substr(end + 3)};
}

}  // namespace

std::optional<WebAddress> parse_web_address(std::string_view url) {
  auto [scheme, rest] = split_scheme(url);
  WebAddress out;
  out.scheme = scheme;
  std::string default_port;
  if (scheme == "https" || scheme == "wss") {
    default_port = "443";
  } else if (scheme == "http" || scheme == "ws") {
    default_port = "80";
  } else {
    return std::nullopt;
  }
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  out.target = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  // Without a '#', find gives npos and min turns it into the length, so erase removes nothing
  // instead of throwing.
  out.target.erase(std::min(out.target.find('#'), out.target.size()));  // never sent
  // A request target needs a path: "?q" becomes "/?q", and a lone fragment, now empty, becomes
  // "/".
  if (out.target.empty() || out.target.starts_with('?')) out.target.insert(0, "/");
  // The last '@' ends the user info, so "a@b@host" names "host". Cutting it off before `authority`
  // is stored keeps credentials out of that field.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out.has_user_info = true;
    authority.remove_prefix(at + 1);
  }
  out.authority = std::string(authority);
  // The host ends at its closing bracket (IPv6) or at the first colon; a colon after it
  // must be followed by the port's digits.
  size_t host_end = authority.starts_with('[') ? authority.find(']') : authority.find(':');
  if (authority.starts_with('[')) {
    if (host_end == std::string_view::npos) return std::nullopt;
    // Steps past the bracket so that it stays in the host: "[::1]:8080" splits into "[::1]" and
    // ":8080".
    ++host_end;
  }
  out.host = std::string(authority.substr(0, host_end));
  // With no colon, host_end is npos: the host takes the whole authority and `after` is empty.
  std::string_view after = host_end < authority.size() ? authority.substr(host_end) : "";
  if (out.host.empty() || out.host == "[]") return std::nullopt;
  if (after.empty()) {
    out.port = default_port;
    return out;
  }
  std::string_view port = after.substr(1);
  // Text after a closing bracket need not begin with a colon, so "[::1]x" is refused here, as is a
  // bare trailing colon.
  if (!after.starts_with(':') || port.empty() ||
      port.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  out.port = std::string(port);
  return out;
}

// Judges the spelling alone, without a lookup. IPv6 must carry its brackets, as parse_web_address
// leaves them.
bool is_loopback_host(std::string_view host) {
  std::string lower = to_lower_ascii(host);
  if (lower == "localhost" || lower == "[::1]") return true;
  // 127.0.0.0/8 in dotted decimal.
  if (!lower.starts_with("127.")) return false;
  int parts = 0;
  // `<=` gives a trailing dot one more, empty part, so "127.0.0." is refused. After the last real
  // part, start is size + 1 and the loop ends.
  for (size_t start = 0; start <= lower.size(); ++parts) {
    size_t end = std::min(lower.find('.', start), lower.size());
    std::string_view part = std::string_view(lower).substr(start, end - start);
    // The length and digit tests come before stoi, which would throw on empty or non-numeric text.
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(part)) > 255)
      return false;
    start = end + 1;
  }
  return parts == 4;
}

// Nothing returned means the base is accepted; otherwise the text is a complete message for the
// user. The first rule broken decides which one.
std::optional<std::string> openai_base_problem(std::string_view base) {
  // Built by appending: GCC 12 at -O3 warns falsely about "literal" + std::string.
  std::string named = "OPENAI_BASE_URL '";
  named.append(base);
  named += '\'';
  if (base.find_first_of("?#") != std::string_view::npos)
    return named + " must not have a query or fragment: the API routes are appended to it.";
  std::string scheme = split_scheme(base).first;
  bool secure = scheme == "https" || scheme == "wss";
  if (!secure && scheme != "http" && scheme != "ws") return named + " must start with https://.";
  // The scheme has already passed, so a failure here comes from the host or port part.
  std::optional<WebAddress> address = parse_web_address(base);
  if (!address) return named + " names no host.";
  // The key travels in a header; a name before the host only makes clients disagree on
  // where the request goes.
  if (address->has_user_info) return named + " must not hold a user name or password.";
  const std::string& host = address->host;
  if (!secure && !is_loopback_host(host))
    return named + " uses " + scheme +
           ":// for another computer, which would send the API key unencrypted; use https://"
           " (plain " +
           scheme + ":// is only for a server on this computer).";
  return std::nullopt;
}

std::string openai_api_base() {
  const char* value = std::getenv(std::string(OPENAI_BASE_URL_ENV).c_str());
  std::string base = without_trailing_slashes(trim(value ? value : ""));
  if (base.empty()) return std::string(DEFAULT_OPENAI_BASE_URL);
  return base;
}

std::string realtime_url_for_base(std::string_view base) {
  std::string url = without_trailing_slashes(std::string(base));
  auto [scheme, rest] = split_scheme(url);
  if (scheme == "https" || scheme == "wss") {
    url = std::string("wss://").append(rest);
  } else if (scheme == "http" || scheme == "ws") {
    url = std::string("ws://").append(rest);
  }
  return url + "/realtime?intent=transcription";
}

std::string responses_url_for_base(std::string_view base) {
  return without_trailing_slashes(std::string(base)) + "/responses";
}

std::string build_realtime_url(const DictationConfig&) {
  return realtime_url_for_base(openai_api_base());
}

std::string responses_url() {
  return responses_url_for_base(openai_api_base());
}

std::string bearer_authorization(std::string_view api_key) {
  // A line break left at the key's edge would otherwise end up inside the header.
  return "Bearer " + trim(api_key);
}

// Built from the inside out, each finished part moved into its parent. Empty prompt, keywords and
// languages are left out rather than sent as empty values, and members keep the order they are
// added in.
nlohmann::ordered_json build_session_update(const DictationConfig& config) {
  nlohmann::ordered_json transcription;
  transcription["model"] = config.model;
  if (config.model == LIVE_TRANSCRIBE_MODEL) transcription["delay"] = config.delay;
  if (!config.prompt.empty()) transcription["prompt"] = config.prompt;
  if (!config.keywords.empty()) transcription["keywords"] = config.keywords;
  if (!config.languages.empty()) transcription["languages"] = config.languages;

  nlohmann::ordered_json format;
  format["type"] = "audio/pcm";
  format["rate"] = config.sample_rate;

  nlohmann::ordered_json input;
  input["format"] = std::move(format);
  input["transcription"] = std::move(transcription);
  // Sent as an explicit null, which switches the server's turn detection off; leaving the key out
  // would not say so.
  input["turn_detection"] = nullptr;

  nlohmann::ordered_json session;
  session["type"] = "transcription";
  session["audio"]["input"] = std::move(input);

  nlohmann::ordered_json message;
  message["type"] = "session.update";
  message["session"] = std::move(session);
  return message;
}

std::string session_update_text(const DictationConfig& config) {
  return write_json(build_session_update(config), kCompactAscii);
}

}  // namespace sonavel
