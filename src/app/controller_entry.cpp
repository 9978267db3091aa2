#include "app/controller_entry.h"

#include "app/dictation_app.h"
#include "app/platform.h"
#include "runtime/late_main_loop.h"

namespace sonavel {

ControllerEnd run_controller(const CommandLineOptions& options, const DictationConfig& config,
                             const Platform& platform) {
  LateMainLoop late;
  DictationApp app(options, config, platform.controller_parts(late));
  try {
    app.run();
  } catch (...) {
    app.close();
    throw;
  }
  bool interrupted = app.closed_by_signal();
  app.close();
  return interrupted ? ControllerEnd::interrupted : ControllerEnd::normal;
}

}  // namespace sonavel
