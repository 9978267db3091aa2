#include "runtime/x11/x11_display_loss.h"

#include <mutex>

#include "runtime/display_loss.h"

namespace sonavel {

void survive_display_loss(Display* display, const char* who) {
  if (display == nullptr) return;
  static std::once_flag quiet;
  // Xlib's own handler prints a second, untagged message; ours is the one log line.
  std::call_once(quiet, [] { XSetIOErrorHandler([](Display*) { return 0; }); });
  XSetIOErrorExitHandler(
      display, [](Display*, void* name) { note_display_lost(static_cast<const char*>(name)); },
      const_cast<char*>(who));
}

}  // namespace sonavel
