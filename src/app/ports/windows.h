#pragma once
// The capsule's window and the dialogs drawn with the same toolkit: cards, the recovery
// panel, the vocabulary window. A windowing system opens them together (app/platform.h), since
// a card's modal wait runs the toolkit loop that also animates the capsule.
//
// Threads: main thread only.
#include <functional>
#include <memory>

#include "cards/card_session.h"
#include "overlay/capsule_surface.h"
#include "recovery/insertion_recovery.h"
#include "runtime/toolkit_loop.h"
#include "text/vocabulary_window.h"

namespace sonavel {

class DialogWindows {
 public:
  virtual ~DialogWindows() = default;
  // False once the toolkit is gone (its interpreter deleted, its display lost): every window
  // asked for then is null.
  virtual bool alive() const = 0;
  virtual CardViewFactory cards() = 0;
  virtual RecoveryViewFactory recovery_panels() = 0;
  // Puts text on the clipboard through the toolkit itself, for a run whose insertion has no
  // clipboard of its own.
  virtual ClipboardWriter clipboard() = 0;
  virtual std::shared_ptr<VocabularyWindowToolkit> vocabulary_windows() = 0;
};

// The toolkit has started; the capsule's window is made when the overlay comes up.
struct CapsuleWindow {
  std::unique_ptr<ToolkitLoop> loop;  // the program's main loop from now on
  // The capsule's window on `loop`, which must outlive it.
  std::function<std::unique_ptr<CapsuleSurface>()> make_surface;
  std::shared_ptr<DialogWindows> dialogs;
};

}  // namespace sonavel
