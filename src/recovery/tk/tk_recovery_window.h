#pragma once
// The recovery panel's window on Tk: an override-redirect toplevel in the top-right corner
// of the screen. The window manager never gives such a window the keyboard focus and the
// panel never asks for it, so pressing Copy leaves the focus with the window the user types in.
#include "recovery/insertion_recovery.h"

struct Tcl_Interp;

namespace sonavel {

// Main thread. Panels on this interpreter's display. Each panel keeps the interpreter's
// memory alive (Tcl_Preserve) and does nothing once the interpreter has been deleted.
RecoveryViewFactory tk_recovery_view_factory(Tcl_Interp* interp);

// Main thread. Puts the text on CLIPBOARD through Tk's own selection handling; the text is
// served while the Tk loop runs. A stand-in until the X11 clipboard adapter takes over.
ClipboardWriter tk_clipboard_writer(Tcl_Interp* interp);

}  // namespace sonavel
