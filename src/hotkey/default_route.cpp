/*
 * Sends both keyboard listening and the posting of a Return key to the X11 versions of each.
 */
#include "hotkey/keyboard_listener.h"
#include "hotkey/x11/x11_keyboard_listener.h"

namespace sonavel {

KeyboardListenerFactory default_keyboard_listener_factory() {
  return [](KeyboardListenerCallbacks callbacks) {
    return make_x11_keyboard_listener(std::move(callbacks));
  };
}

bool post_return_key() {
  return post_return_key_x11();
}

}  // namespace sonavel
