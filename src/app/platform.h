#pragma once
// What the program takes from the system it runs on. One platform file (src/platform/)
// fills this with that system's adapters; the build compiles exactly one of them.
#include <functional>
#include <memory>

#include "app/check_report.h"
#include "app/dictation_app.h"
#include "session/audio_devices.h"

namespace sonavel {

class LateMainLoop;

struct Platform {
  // The controller's parts. `main_loop` stands for the loop the capsule brings up later; it
  // outlives the controller.
  std::function<DictationAppParts(LateMainLoop& main_loop)> controller_parts;
  // What --check looks at.
  std::function<CheckEnvironment()> check_environment;
  // The device list of --list-devices; throws with the library's text when it cannot load.
  std::function<std::unique_ptr<AudioDevices>()> audio_devices;
};

// This build's platform (defined by the one platform file compiled in).
const Platform& this_platform();

}  // namespace sonavel
