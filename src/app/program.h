#pragma once
// The whole program: from the argument list to the exit status.
#include <functional>
#include <string>
#include <vector>

#include "app/controller_entry.h"
#include "app/launch.h"

namespace sonavel {

struct Platform;

using ControllerRunner =
    std::function<ControllerEnd(const CommandLineOptions&, const DictationConfig&)>;

// Everything `main` does, for an argument list without the program name: redirects a
// packaged build's output, prepares the launch, takes the instance lock, runs the controller
// and maps how it ended to the exit status (2 for a usage error). The lock is released
// before it returns.
int run_program(const std::vector<std::string>& args, const ControllerRunner& run_controller,
                const OneShotReports& reports);

// The same on a platform: its check report, device list and controller parts.
int run_program(const std::vector<std::string>& args, const Platform& platform);

}  // namespace sonavel
