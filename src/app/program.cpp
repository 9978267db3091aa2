/*
 * Takes the program from its arguments to an exit status in two layers. The platform overload
 * installs the data folder rule and the sound parts, then wraps the platform's controller, check
 * report and device list as callables for the other overload. That one redirects output if needed,
 * installs the preference writers, prepares the launch, takes the instance lock and then runs the
 * controller. Exceptions from these last three steps become a message on standard error and a
 * nonzero status.
 */
#include "app/program.h"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/check_report.h"
#include "app/data_paths.h"
#include "app/instance_lock.h"
#include "app/launch.h"
#include "app/platform.h"
#include "app/platform_parts.h"
#include "app/preferences.h"
#include "app/sanitized_log_stream.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/package_files.h"
#include "common/private_memory.h"
#include "desktop/api_key.h"
#include "desktop/listen_cues.h"

namespace sonavel {
namespace {

// Releases the instance lock however the run ends.
struct InstanceLockGuard {
  ~InstanceLockGuard() { release_instance_lock(); }
};

}  // namespace

int run_program(const std::vector<std::string>& args, const ControllerRunner& run_controller,
                const OneShotReports& reports) {
  keep_memory_private();
  // A packaged build without a terminal writes everything, even usage errors, into the log.
  std::optional<SanitizedLogStream> log_stream;
  if (output_belongs_in_log(is_packaged_build(), STDERR_FILENO)) {
    try {
      log_stream.emplace(log_file());
    } catch (const std::exception& error) {
      // A log that cannot be opened fails before descriptors 1 and 2 are redirected, so this
      // message still goes to the original standard error.
      write_stderr(friendly_exception(error) + "\n");
      return 1;
    }
  }
  install_polish_preference_writers({[](PolishMode mode) { save_polish_mode_preference(mode); },
                                     [](bool value) { save_clean_language_preference(value); }});
  install_listen_cue_preference_writer([](bool value) { save_listen_cue_preference(value); });

  auto parser = build_parser();
  LaunchPlan plan;
  try {
    auto prepared = prepare_launch(*parser, args, reports);
    // An int means the run is already over with that status, so it ends here without taking the
    // lock; a LaunchPlan means the controller should run.
    if (auto* status = std::get_if<int>(&prepared)) return *status;
    plan = std::move(std::get<LaunchPlan>(prepared));
  } catch (const UsageError& error) {
    write_stderr(parser->format_usage_error(error.what()));
    return 2;
  } catch (const std::exception& error) {
    write_stderr("Error: " + friendly_exception(error) + "\n");
    return 1;
  }

  try {
    // A second instance is not an error: it logs the stage and ends with 0. Only an exception
    // while taking the lock gives 1.
    if (!acquire_instance_lock()) {
      log_stage("already running");
      return 0;
    }
  } catch (const std::exception& error) {
    write_stderr(friendly_exception(error) + "\n");
    return 1;
  }
  // Built only once the lock is held, so the early returns above never release another instance's
  // lock. Being declared after log_stream, it is destroyed first, while output still reaches the
  // log.
  InstanceLockGuard release_lock;
  try {
    // Losing the window system, or a version the feed no longer allows, ends a run with 1.
    ControllerEnd end = run_controller(plan.options, plan.config);
    return end == ControllerEnd::display_lost || end == ControllerEnd::update_required ? 1 : 0;
  } catch (const MissingAPIKey& error) {
    write_stderr(std::string(error.what()) + "\n");
    return 1;
  } catch (const std::exception& error) {
    write_stderr("Error: " + friendly_exception(error) + "\n");
    return 1;
  } catch (...) {
    write_stderr("Error: " + friendly_current_exception() + "\n");
    return 1;
  }
}

int run_program(const std::vector<std::string>& args, const Platform& platform) {
  // Before anything reads the data folder or the command line (--list-listen-cues, the cue
  // checks).
  set_data_folder_rule(platform.values.data_folder);
  if (platform.shared.sound_library) install_system_sound_library(*platform.shared.sound_library);
  if (platform.shared.cue_player) install_listen_cue_player(platform.shared.cue_player);
  // Holds `platform` by reference, as do the two reports below, so none of them may be kept beyond
  // this call.
  auto run = [&platform](const CommandLineOptions& options, const DictationConfig& config) {
    return run_controller(options, config, platform);
  };
  auto check = [&platform] { return run_check(check_environment(platform), std::cout); };
  auto devices = [&platform] {
    std::unique_ptr<AudioDevices> devices;
    std::string load_error;
    try {
      // Thrown inside the try so that a build without audio ends like a failed load: `devices`
      // stays null and list_devices gets the reason.
      if (!platform.shared.audio_devices) throw Error("no audio library in this build");
      devices = platform.shared.audio_devices();
    } catch (const std::exception& error) {
      load_error = friendly_exception(error);
    }
    return list_devices(devices.get(), load_error, std::cout, std::cerr);
  };
  int status = run_program(args, run, {check, devices});
  // A stop cue may still be playing on its own thread: let it end before the process does.
  wait_for_listen_cues(2.0);
  return status;
}

}  // namespace sonavel
