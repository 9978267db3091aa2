/*
 * Runs one dictation controller from construction to close and reports how it ended. A lost
 * display outranks a required update, and that outranks a signal.
 */
#include "app/controller_entry.h"

#include "app/dictation_app.h"
#include "app/platform.h"
#include "app/platform_parts.h"
#include "hotkey/hotkey_chord.h"
#include "runtime/display_loss.h"
#include "runtime/late_main_loop.h"

namespace sonavel {

ControllerEnd run_controller(const CommandLineOptions& options, const DictationConfig& config,
                             const Platform& platform) {
  LateMainLoop late;
  DictationApp app(options, config,
                   controller_parts(platform, late, config, hotkey_label(options.hotkey)));
  set_display_loss_close([&app] { app.close(); });
  // Declared after app, so it is destroyed first: the handler that refers to app is gone before
  // app is, also when run() throws.
  struct ForgetClose {
    ~ForgetClose() { set_display_loss_close(nullptr); }
  } forget_close;
  try {
    app.run();
  } catch (...) {
    app.close();
    throw;
  }
  bool interrupted = app.closed_by_signal();
  app.close();
  if (display_was_lost()) return ControllerEnd::display_lost;
  if (app.update_required()) return ControllerEnd::update_required;
  return interrupted ? ControllerEnd::interrupted : ControllerEnd::normal;
}

}  // namespace sonavel
