// X keysyms to hotkey key names (pure; needs no display).
#include <gtest/gtest.h>

#include <string>

#include "hotkey/x11/x11_keyboard_listener.h"

// Xlib's keysym macros last: they only define numbers, but keep them away from gtest.
#include <X11/keysym.h>

namespace sonavel {
namespace {

TEST(X11KeyNames, KeysymsMapToTheHotkeyVocabulary) {
  const std::pair<unsigned long, std::string> cases[] = {
      {XK_a, "a"},
      {XK_Z, "z"},
      {XK_7, "7"},
      {XK_F1, "f1"},
      {XK_F13, "f13"},
      {XK_F20, "f20"},
      {XK_Control_L, "ctrl"},
      {XK_Control_R, "ctrl_r"},
      {XK_Shift_L, "shift"},
      {XK_Shift_R, "shift_r"},
      {XK_Alt_L, "option"},
      {XK_Alt_R, "option_r"},
      {XK_ISO_Level3_Shift, "option_r"},
      {XK_Super_L, "cmd"},
      {XK_Super_R, "cmd_r"},
      {0x10081000 + 0x1D0, "fn"},
      {0x1008FF81, "f13"},  // XF86Tools: the F13 key of stock keymaps
      {XK_space, "space"},
      {XK_Return, "enter"},
      {XK_Tab, "tab"},
      {XK_Escape, "esc"},
      {XK_BackSpace, "backspace"},
      {XK_Delete, "delete"},
      {XK_Left, "left"},
      {XK_Up, "up"},
      {XK_Home, "home"},
      {XK_End, "end"},
      {XK_Prior, "page_up"},
      {XK_Next, "page_down"},
      {XK_Caps_Lock, "caps_lock"},
      {XK_grave, "`"},
      {XK_backslash, "\\"},
      {XK_apostrophe, "'"},
      {XK_bracketleft, "["},
      {XK_equal, "="},
      {XK_F21, ""},
      {XK_KP_5, ""},
      {XK_Print, ""},
  };
  for (const auto& [keysym, name] : cases) EXPECT_EQ(key_name_for_keysym(keysym), name) << keysym;
}

}  // namespace
}  // namespace sonavel
