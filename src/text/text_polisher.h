#pragma once
// The polisher as the controller uses it.
//
// Threads: `polish` runs on the polish-and-paste worker, one turn at a time; the setters may
// be called from the main thread between or during requests.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/dictation_config.h"
#include "destination/destination_context.h"

namespace sonavel {

// Per-call choices; each one left empty falls back to the polisher's own.
struct PolishOptions {
  std::optional<PolishMode> mode;
  std::optional<bool> clean_language;
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
};

class TextPolisher {
 public:
  virtual ~TextPolisher() = default;
  // The polished text; throws (a PolishingError, or anything else) on failure or time-out.
  virtual std::string polish(std::string_view transcript,
                             const std::optional<DestinationContext>& context,
                             const PolishOptions& options) const = 0;
  // Nothing: the mode's built-in instructions.
  virtual void set_instructions(std::optional<std::string> instructions) = 0;
  virtual void set_api_key(std::string api_key) = 0;
  // Any thread: a polish in progress, and every later one, fails at once (quitting).
  virtual void cancel() = 0;
};

struct PolisherRequest {
  std::string api_key;
  std::string model;
  std::string reasoning_effort;
  std::optional<std::string> instructions;  // nothing: the mode's built-in instructions
  PolishMode mode = DEFAULT_POLISH_MODE;
  bool clean_language = true;
  double timeout = 20.0;
};

using PolisherFactory = std::function<std::unique_ptr<TextPolisher>(PolisherRequest request)>;

}  // namespace sonavel
