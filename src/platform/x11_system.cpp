/*
 * Builds a record whose functions open the parts on demand, so filling it contacts no server. An
 * opener written out here returns the part with a short description, or a null part with the
 * reason it failed.
 */
#include "platform/x11_system.h"

#include <utility>

#include "app/tk/tk_windows.h"
#include "destination/x11/x11_destination_platform.h"
#include "hotkey/x11/x11_keyboard_listener.h"
#include "insert/x11/x11_clipboard.h"
#include "runtime/x11/x11_session.h"

namespace sonavel {
namespace {

constexpr const char* kNoDisplay = "no X display";

// An empty version string and a thrown exception both count as no.
bool can_hear_keys() {
  try {
    return !xinput_version().empty();
  } catch (const std::exception&) {
    return false;  // a server without XInput 2: the listener says so when it starts
  }
}

}  // namespace

WindowingSystem x11_windowing_system() {
  WindowingSystem x11;
  x11.name = "X11";
  x11.session = reachable_x11_display;
  x11.open_capsule = [] { return open_tk_capsule_window("X11"); };
  x11.open_setup_display = [](MainLoop& late) -> Opened<SetupDisplay> {
    if (!reachable_x11_display()) return {nullptr, {}, kNoDisplay};
    return open_tk_setup_display(late);
  };
  x11.open_hotkey = []() -> Opened<KeyRoute> {
    if (!reachable_x11_display()) return {nullptr, {}, kNoDisplay};
    auto route = std::make_shared<KeyRoute>();
    // The listener is made only when listen runs; opening the route starts none.
    route->listen = [](KeyboardListenerCallbacks callbacks) {
      return make_x11_keyboard_listener(std::move(callbacks));
    };
    route->type_return = [] { return post_return_key_x11(); };
    route->can_listen = can_hear_keys;
    return {std::move(route), "XInput2 raw key events on X11", {}};
  };
  x11.open_insertion = [](MainLoop& loop) -> Opened<InsertionRoute> {
    std::shared_ptr<X11Clipboard> clipboard = X11Clipboard::open(loop);
    // A null clipboard has two causes, so the display is probed again to tell a missing XTEST from
    // a missing server.
    if (!clipboard)
      return {nullptr, {}, reachable_x11_display() ? "no X display with XTEST" : kNoDisplay};
    // One clipboard object fills both slots of the route, so they share its state.
    return {std::make_shared<InsertionRoute>(InsertionRoute{clipboard, clipboard}),
            "X11 clipboard + XTest",
            {}};
  };
  x11.open_destination = []() -> Opened<DestinationPlatform> {
    std::shared_ptr<DestinationPlatform> windows = X11DestinationPlatform::open();
    if (!windows) return {nullptr, {}, kNoDisplay};
    return {std::move(windows), "focused X11 window", {}};
  };
  return x11;
}

}  // namespace sonavel
