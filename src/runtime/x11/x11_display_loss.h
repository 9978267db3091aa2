#pragma once
// Every X connection of ours survives the X server going away: the loss is recorded once
// (runtime/display_loss.h) and the program closes normally, instead of Xlib calling exit()
// from inside whatever call noticed it.
#include <X11/Xlib.h>

namespace sonavel {

// Call right after opening `display`. `who` names the connection in the log line.
void survive_display_loss(Display* display, const char* who);

}  // namespace sonavel
