#pragma once
// The seam between the entry point and the dictation controller.

namespace sonavel {

struct CommandLineOptions;
struct DictationConfig;
struct Platform;

enum class ControllerEnd { normal, interrupted, display_lost, update_required };

// Creates the controller from the platform's parts with the parsed options and
// configuration, runs it until its main loop ends and closes it. Throws MissingAPIKey or any
// other error out of the run (the controller is closed before the error leaves).
ControllerEnd run_controller(const CommandLineOptions& options, const DictationConfig& config,
                             const Platform& platform);

}  // namespace sonavel
