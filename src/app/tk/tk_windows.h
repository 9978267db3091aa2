#pragma once
// The capsule's window, its dialogs and setup's cards drawn with Tk.
#include <memory>

#include "app/platform.h"

struct Tcl_Interp;

namespace sonavel {

// Main thread. A Tk interpreter of its own for the capsule's canvas on its root window and
// the cards, the recovery panel and the vocabulary window; no part (and Tk's reason) when Tk
// cannot start, for example without a display. `system` names the window system in the route
// ("Tk window on X11").
Opened<CapsuleWindow> open_tk_capsule_window(const std::string& system);

// Main thread. Dialogs on `interp`, which each window keeps allocated so a late one can see it
// was deleted.
std::shared_ptr<DialogWindows> tk_dialog_windows(Tcl_Interp* interp);

// Setup's cards on Tk: an early interpreter until the capsule's cards are attached.
Opened<SetupDisplay> open_tk_setup_display(MainLoop& late);

}  // namespace sonavel
