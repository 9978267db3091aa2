#include "app/controller_entry.h"

#include "common/errors.h"

namespace sonavel {

// Placeholder until the controller is built.
ControllerEnd run_controller(const CommandLineOptions&, const DictationConfig&) {
  throw Error("the dictation controller is not available in this build yet");
}

}  // namespace sonavel
