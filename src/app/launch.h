#pragma once
// Start-up: from the argument list to a parsed, checked launch, and the whole run of `main`.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "app/options.h"
#include "common/dictation_config.h"

namespace sonavel {

struct LaunchPlan {
  CommandLineOptions options;
  DictationConfig config;
};

// Parses and checks the arguments (without the program name), answers the one-shot reports,
// installs the launch's polish mode, clean-language choice and listen cues (without saving
// them) and builds the configuration. Returns the exit status when the launch ends here
// (help, reports, cue preview), else the plan to run. Throws UsageError.
struct OneShotReports {
  std::function<int()> run_check;
  std::function<int()> list_devices;
};
std::variant<int, LaunchPlan> prepare_launch(CommandLineParser& parser,
                                             const std::vector<std::string>& args,
                                             const OneShotReports& reports);

}  // namespace sonavel
