#pragma once
// Protocol errors of our own X connections, caught instead of fatal. Windows and clients can
// vanish between two requests, and Xlib's default handler would end the process on the
// BadWindow that follows.
//
// One handler is installed for the whole process, the first time a trap is set; it records an
// error on the trap of the error's display and hands errors of every other display to the
// handler that was installed before it (Xlib's own prints the error and exits). Traps on
// different displays may be set, used and removed from different threads at once. On one
// display, the trap set last catches until it is removed.
//
//   X11ErrorTrap trap(display);
//   XMapWindow(display, window);
//   XSync(display, False);  // errors arrive with the server's answers
//   if (trap.error()) ...
#include <optional>

#include <X11/Xlib.h>

namespace sonavel {

struct X11Error {
  int error_code = 0;    // BadWindow, BadAtom, …
  int request_code = 0;  // the failed request's major opcode
  int minor_code = 0;
  XID resource_id = 0;  // the window, atom or other resource the request named
};

class X11ErrorTrap {
 public:
  // Catches the errors of `display` from now until destruction. Remove the trap only after the
  // last request it should cover has been answered (XSync, XCloseDisplay).
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // The first error caught since the trap was set or last taken. Errors of requests still on
  // their way are not in yet: sync first.
  std::optional<X11Error> error() const;
  // How many errors were caught since the trap was set or last taken.
  int count() const;
  // Waits for the answers to everything sent so far, then returns the first error since the
  // last take and forgets them all, so the next batch of requests starts clean.
  std::optional<X11Error> take();

 private:
  // The process-wide handler.
  static int record(Display* display, XErrorEvent* event);

  Display* display_;
  std::optional<X11Error> first_;  // guarded by the trap registry's lock
  int count_ = 0;
};

}  // namespace sonavel
