#include "common/openai_api.h"

#include <cstdlib>

#include "common/json_writer.h"
#include "common/strings.h"

namespace sonavel {

namespace {

std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

std::string openai_api_base() {
  const char* value = std::getenv(std::string(OPENAI_BASE_URL_ENV).c_str());
  std::string base = without_trailing_slashes(trim(value ? value : ""));
  if (base.empty()) return std::string(DEFAULT_OPENAI_BASE_URL);
  return base;
}

std::string realtime_url_for_base(std::string_view base) {
  std::string url = without_trailing_slashes(std::string(base));
  if (starts_with(url, "https://")) {
    url = "wss://" + url.substr(8);
  } else if (starts_with(url, "http://")) {
    url = "ws://" + url.substr(7);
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
  return "Bearer " + trim(api_key);
}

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
