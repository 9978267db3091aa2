/*
 * Turns a finished transcript into cleaned-up text by building a JSON request, posting it through
 * the HTTP client and pulling the output text from the reply. Per-call options are merged over the
 * stored settings first, and that merged result drives both the off switch and the request body.
 * The API key and the instructions can change while a request runs, so they are copied under the
 * mutex, which is not held during the post. A failed post, a status outside 2xx, unreadable JSON
 * or an empty result becomes a PolishingError.
 */
#include "text/transcript_polisher.h"

#include "common/json_file.h"
#include "common/json_writer.h"
#include "common/openai_api.h"
#include "common/strings.h"

namespace sonavel {
namespace {

// The provider's error text, the reason phrase, or a fixed word, in that order.
std::string http_error_detail(const HttpResponse& response) {
  if (std::optional<nlohmann::json> parsed = parse_json_message(response.body)) {
    const nlohmann::json& body = *parsed;
    if (body.is_object()) {
      auto error = body.find("error");
      if (error != body.end() && error->is_object()) {
        auto message = error->find("message");
        if (message != error->end() && message->is_string()) {
          std::string detail = trim(message->get_ref<const std::string&>());
          // A blank message falls through to the reason phrase, so the caller's error never ends
          // in nothing after the colon.
          if (!detail.empty()) return detail;
        }
      }
    }
  }
  // Not JSON, or no message in it: the reason phrase serves.
  std::string reason = trim(response.reason);
  return reason.empty() ? std::string("request rejected") : reason;
}

// A provider that echoes the key back must not put it on the screen or in the log.
std::string without_key(std::string text, const std::string& api_key) {
  // The key is trimmed before the search so that stray whitespace around the stored value does not
  // stop it matching. An empty key returns the text as it is, since there is nothing to search
  // for.
  const std::string key = trim(api_key);
  return key.empty() ? text : replace_all(text, key, "[OpenAI key hidden]");
}

}  // namespace

// The reasoning effort is normalised here once, so effective() can use the stored value directly.
// Only the key and the instructions stay changeable; the other members are const and are read
// without the lock.
TranscriptPolisher::TranscriptPolisher(TranscriptPolisherSettings settings,
                                       std::shared_ptr<PolishHttpClient> client)
    : model_(std::move(settings.model)),
      timeout_(settings.timeout),
      mode_(settings.mode),
      clean_language_(settings.clean_language),
      reasoning_effort_(normalize_polish_reasoning_effort(settings.reasoning_effort)),
      url_(settings.url.empty() ? responses_url() : std::move(settings.url)),
      client_(client ? std::move(client) : make_curl_http_client()),
      api_key_(std::move(settings.api_key)),
      instructions_(std::move(settings.instructions)) {}

void TranscriptPolisher::set_instructions(std::optional<std::string> instructions) {
  std::lock_guard lock(mutex_);
  instructions_ = std::move(instructions);
}

void TranscriptPolisher::set_api_key(std::string api_key) {
  std::lock_guard lock(mutex_);
  api_key_ = std::move(api_key);
}

// Does not take the mutex; the call goes straight to the client that polish() is waiting on.
void TranscriptPolisher::cancel() {
  client_->cancel();
}

std::optional<std::string> TranscriptPolisher::instructions() const {
  std::lock_guard lock(mutex_);
  return instructions_;
}

// An override counts whenever it is present, so clean_language set to false wins over a stored
// true. The model is the exception: a blank override such as "  " is ignored and the stored model
// stays.
TranscriptPolisher::Effective TranscriptPolisher::effective(const PolishOptions& options) const {
  Effective out;
  out.mode = options.mode.value_or(mode_);
  out.clean_language = options.clean_language.value_or(clean_language_);
  out.model = model_;
  if (options.model && !trim(*options.model).empty()) out.model = trim(*options.model);
  out.reasoning_effort = options.reasoning_effort
                             ? normalize_polish_reasoning_effort(*options.reasoning_effort)
                             : reasoning_effort_;
  return out;
}

// Calls instructions(), which locks the mutex. The mutex is not recursive, so this must not be
// called with the lock held.
std::string TranscriptPolisher::body_for(std::string_view transcript,
                                         const std::optional<DestinationContext>& context,
                                         const Effective& settings) const {
  nlohmann::ordered_json body;
  // The JSON type keeps insertion order, so the order of these assignments is the order of the
  // keys in the body.
  body["model"] = settings.model;
  body["service_tier"] = "fast";
  body["instructions"] =
      build_polish_instructions(settings.mode, settings.clean_language, instructions());
  body["input"] = build_polish_input(transcript, context, settings.mode);
  body["reasoning"] = {{"effort", settings.reasoning_effort}};
  body["text"] = {{"verbosity", "low"}};
  body["store"] = false;
  return write_json(body, kSpacedAscii);
}

// Shares effective() and body_for() with polish(), so both build the same body. Unlike polish(),
// it does not stop when the mode is off.
std::string TranscriptPolisher::request_body(std::string_view transcript,
                                             const std::optional<DestinationContext>& context,
                                             const PolishOptions& options) const {
  return body_for(transcript, context, effective(options));
}

std::string TranscriptPolisher::polish(std::string_view transcript,
                                       const std::optional<DestinationContext>& context,
                                       const PolishOptions& options) const {
  const Effective settings = effective(options);
  // Tests the merged mode, so one call can switch polishing off, or on when the stored mode is
  // off.
  if (settings.mode == PolishMode::off) return std::string(transcript);

  const std::string body = body_for(transcript, context, settings);
  // The same copy signs the request and is later hidden in error texts. Reading the member again
  // after the post could yield a newer key and leave the one actually sent visible.
  std::string api_key;
  {
    std::lock_guard lock(mutex_);
    api_key = api_key_;
  }
  const HttpHeaders headers = {{"Authorization", bearer_authorization(api_key)},
                               {"Content-Type", "application/json"}};
  HttpResponse response;
  try {
    response = client_->post(url_, headers, body, timeout_);
  } catch (const std::exception& error) {
    throw PolishingError(
        without_key("OpenAI polishing request failed: " + friendly_exception(error), api_key));
  }
  // Redirect statuses count as failures too: 301 throws just as 401 does.
  if (response.status < 200 || response.status > 299) {
    throw PolishingError(without_key("OpenAI polishing failed with HTTP " +
                                         std::to_string(response.status) + ": " +
                                         http_error_detail(response),
                                     api_key));
  }
  std::optional<nlohmann::json> parsed = parse_json_message(response.body);
  if (!parsed) throw PolishingError("OpenAI polishing returned invalid JSON.");
  // Trimming comes before the empty test, so a reply of nothing but whitespace throws instead of
  // replacing the transcript with a blank.
  std::string text = trim(detail::extract_output_text(*parsed));
  if (text.empty()) throw PolishingError("OpenAI polishing returned no text.");
  return text;
}

}  // namespace sonavel
