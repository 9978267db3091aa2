#pragma once
// Port to synthetic key input into the focused window, as cursor insertion uses it.
//
// Contract for adapters: main thread only; every call fails soft (false, never throws).
#include <optional>
#include <string>

#include "insert/paste_keys.h"

namespace sonavel {

class Keystrokes {
 public:
  virtual ~Keystrokes() = default;
  // Whether the user still holds a modifier key (Control, Shift, Alt, Super…): a chord sent
  // now would carry it.
  virtual bool modifiers_held() = 0;
  // The class of the window with the keyboard focus (on X11 the class half of WM_CLASS, ""
  // when it has none); nothing when no window has the focus.
  virtual std::optional<std::string> focused_window_class() = 0;
  // Sends the paste key into the focused window; true when it was sent.
  virtual bool post_paste_key(PasteKey key) = 0;
  // Types `text` as Unicode key input; true when it is on its way (an adapter may send the
  // keys from a main-loop timer a moment later).
  virtual bool type_unicode(const std::string& text) = 0;
};

}  // namespace sonavel
