#pragma once
// Sends a finished transcript to the Responses API and returns the cleaned-up text.
//
// Used by the controller's polish worker, one turn at a time; a request blocks that thread
// for at most `timeout` seconds. No state is kept between requests. set_api_key and
// set_instructions may be called from another thread between or during requests.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "destination/destination_context.h"
#include "text/polish.h"
#include "text/polish_http.h"
#include "text/text_polisher.h"

namespace sonavel {

struct TranscriptPolisherSettings {
  std::string api_key;
  std::string model;
  double timeout = 20.0;  // seconds
  std::optional<std::string> instructions;
  PolishMode mode = PolishMode::standard;
  bool clean_language = true;
  std::string reasoning_effort = std::string(DEFAULT_POLISH_REASONING_EFFORT);
  // The Responses address; empty means the configured API base + "/responses".
  std::string url;
};

class TranscriptPolisher : public TextPolisher {
 public:
  // A null client means libcurl.
  explicit TranscriptPolisher(TranscriptPolisherSettings settings,
                              std::shared_ptr<PolishHttpClient> client = nullptr);

  // The polished text; mode "off" returns the transcript untouched without a request.
  // Throws PolishingError.
  std::string polish(std::string_view transcript,
                     const std::optional<DestinationContext>& context = std::nullopt,
                     const PolishOptions& options = {}) const override;

  // The exact request body `polish` would send (ASCII-escaped, ", " and ": " separators).
  std::string request_body(std::string_view transcript,
                           const std::optional<DestinationContext>& context,
                           const PolishOptions& options = {}) const;

  void set_instructions(std::optional<std::string> instructions) override;
  void set_api_key(std::string api_key) override;
  void cancel() override;

  const std::string& model() const { return model_; }
  PolishMode mode() const { return mode_; }
  bool clean_language() const { return clean_language_; }
  const std::string& reasoning_effort() const { return reasoning_effort_; }
  double timeout() const { return timeout_; }
  std::optional<std::string> instructions() const;

 private:
  struct Effective {
    PolishMode mode;
    bool clean_language;
    std::string model;
    std::string reasoning_effort;
  };
  Effective effective(const PolishOptions& options) const;
  std::string body_for(std::string_view transcript,
                       const std::optional<DestinationContext>& context,
                       const Effective& settings) const;

  const std::string model_;
  const double timeout_;
  const PolishMode mode_;
  const bool clean_language_;
  const std::string reasoning_effort_;
  const std::string url_;
  const std::shared_ptr<PolishHttpClient> client_;
  mutable std::mutex mutex_;  // guards the two fields below
  std::string api_key_;
  std::optional<std::string> instructions_;
};

}  // namespace sonavel
