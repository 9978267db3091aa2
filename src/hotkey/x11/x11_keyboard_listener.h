#pragma once
// System-wide key presses and releases on X11, read as XInput2 raw key events on a thread
// of the listener's own with its own display connection. No display, or no XInput2, means
// a listener that comes up ready with nothing created. Raw events can repeat a release and
// auto-repeat repeats presses, so the listener keeps the set of keys down and reports only
// real transitions.
#include <memory>
#include <string>

#include "hotkey/keyboard_listener.h"

namespace sonavel {

// `display_name` empty means $DISPLAY. Only on_press and on_release are used.
std::unique_ptr<KeyboardListener> make_x11_keyboard_listener(KeyboardListenerCallbacks callbacks,
                                                             std::string display_name = {});

// The hotkey key name of an X keysym, or "" when the key is not in the vocabulary.
std::string key_name_for_keysym(unsigned long keysym);

// Presses and releases Return through XTest on the focused window. False without a display
// or without XTest.
bool post_return_key_x11(const std::string& display_name = {});

// The XInput version the X server speaks, or "" without a display; throws when the server
// has no XInput 2.
std::string xinput_version(const std::string& display_name = {});

}  // namespace sonavel
