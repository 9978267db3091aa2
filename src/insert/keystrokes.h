#pragma once
// Port to synthetic key input into the focused window, as cursor insertion uses it.
//
// Contract for adapters: main thread only; every call fails soft (false, never throws).
#include <string>

#include "destination/destination_context.h"

namespace sonavel {

class Keystrokes {
 public:
  virtual ~Keystrokes() = default;
  // Whether the user still holds a modifier key (Control, Shift, Alt, Super…): a chord sent
  // now would carry it.
  virtual bool modifiers_held() = 0;
  // Sends the paste chord the destination expects (its own choice for terminals); true when
  // it was sent.
  virtual bool post_paste_chord(const DestinationContext& context) = 0;
  // Types `text` as Unicode key input; true when it is on its way (an adapter may send the
  // keys from a main-loop timer a moment later).
  virtual bool type_unicode(const std::string& text) = 0;
};

}  // namespace sonavel
