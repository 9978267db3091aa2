#pragma once
// The option parser of brimble-dictate: options, help listing and usage errors.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "common/errors.h"

namespace CLI {
class App;
}

namespace sonavel {

inline constexpr std::string_view PARSER_DESCRIPTION =
    "Hold a global hotkey to dictate, or double-tap a single-key hotkey to keep listening until "
    "a later single tap, then paste into the focused macOS app.";

// A usage error: the caller prints the usage line and "brimble-dictate: error: <message>"
// on standard error and ends with status 2.
class UsageError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "UsageError"; }
};

class CommandLineParser {
 public:
  CommandLineParser();
  ~CommandLineParser();
  CommandLineParser(const CommandLineParser&) = delete;
  CommandLineParser& operator=(const CommandLineParser&) = delete;

  struct Result {
    bool help = false;  // -h/--help was given: print help() and end with status 0
    CommandLineOptions options;
  };
  // Parses the arguments (without the program name). Throws UsageError.
  Result parse(const std::vector<std::string>& args);

  // "usage: brimble-dictate [-h] [--hotkey HOTKEY] ..." (no line end).
  std::string usage() const;
  // Usage line, description and every option with its help text.
  std::string help() const;
  // Ends a usage error: the usage line and the error line, each with a line end.
  std::string format_usage_error(std::string_view message) const;

 private:
  struct Bindings;
  std::unique_ptr<Bindings> bindings_;
  std::unique_ptr<CLI::App> app_;
};

std::unique_ptr<CommandLineParser> build_parser();

// A number in its shortest form: 20.0 -> "20", 0.5 -> "0.5".
std::string format_shortest(double value);

}  // namespace sonavel
