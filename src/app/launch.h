#pragma once
// Start-up: from the argument list to a parsed, checked launch, and the whole run of `main`.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "app/controller_entry.h"
#include "app/options.h"
#include "engine/config.h"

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

using ControllerRunner =
    std::function<ControllerEnd(const CommandLineOptions&, const DictationConfig&)>;

// Everything `main` does, for an argument list without the program name: redirects a
// packaged build's output, prepares the launch, takes the instance lock, runs the controller
// and maps how it ended to the exit status (2 for a usage error). The lock is released
// before it returns.
int run_main(const std::vector<std::string>& args, const ControllerRunner& run_controller,
             const OneShotReports& reports);

}  // namespace sonavel
