#pragma once
// The vocabulary window and its entry editor drawn with Tk in the card look: a canvas for the
// text, wells and pill buttons, an entry for the search, a ttk treeview for the two-column
// list. The editor grabs the pointer and keyboard while it is up (modal over the window);
// its wait runs Tcl's event loop, so the capsule keeps animating. Cards and Tk's own file
// dialogs serve for the confirmations, messages, Import and Export.
#include <memory>

#include "text/vocabulary_window.h"

struct Tcl_Interp;

namespace sonavel {

// Main thread. Windows on this interpreter's display; each keeps the interpreter's memory
// alive and builds nothing once it has been deleted.
std::shared_ptr<VocabularyWindowToolkit> tk_vocabulary_toolkit(Tcl_Interp* interp);

}  // namespace sonavel
