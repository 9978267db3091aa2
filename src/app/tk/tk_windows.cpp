/*
 * Opens the capsule's Tk window and hands out dialog factories that can outlive both their maker
 * and the interpreter's deletion. open_tk_capsule_window creates the loop, builds the dialogs on
 * its interpreter and gives the loop to the window. The card, recovery and clipboard factories
 * each capture a Tk function along with a shared hold on the interpreter's memory.
 */
#include "app/tk/tk_windows.h"

#include <tcl.h>

#include <utility>

#include "cards/tk/tk_card_view.h"
#include "overlay/tk/tk_capsule_surface.h"
#include "recovery/tk/tk_recovery_window.h"
#include "runtime/tk/tk_main_loop.h"
#include "setup/tk/tk_setup_display.h"
#include "text/tk/tk_vocabulary_window.h"

namespace sonavel {
namespace {

class TkDialogWindows final : public DialogWindows {
 public:
  explicit TkDialogWindows(Tcl_Interp* interp) {
    // Tcl frees a preserved interpreter's memory only after the matching Tcl_Release, which the
    // deleter below makes when the last holder goes. This keeps Tcl_InterpDeleted callable after
    // deletion, but does not keep the interpreter usable.
    Tcl_Preserve(interp);
    interp_ = std::shared_ptr<Tcl_Interp>(interp, [](Tcl_Interp* i) { Tcl_Release(i); });
  }

  bool alive() const override { return !Tcl_InterpDeleted(interp_.get()); }

  // Each factory holds the interpreter's memory, so it can still tell that it was deleted.
  CardViewFactory cards() override {
    return [interp = interp_, make = tk_card_view_factory(interp_.get())](const CardSpec& card_spec,
                                                                          CardViewEvents events) {
      return make(card_spec, std::move(events));
    };
  }
  RecoveryViewFactory recovery_panels() override {
    return [interp = interp_, make = tk_recovery_view_factory(interp_.get())](
               InsertionRecoveryCallbacks callbacks) { return make(std::move(callbacks)); };
  }
  ClipboardWriter clipboard() override {
    return [interp = interp_, write = tk_clipboard_writer(interp_.get())](const std::string& text) {
      return write(text);
    };
  }
  std::shared_ptr<VocabularyWindowToolkit> vocabulary_windows() override {
    // The interpreter is checked at the time of the call; once it is deleted the caller gets null.
    return alive() ? tk_vocabulary_toolkit(interp_.get()) : nullptr;
  }

 private:
  std::shared_ptr<Tcl_Interp> interp_;
};

}  // namespace

std::shared_ptr<DialogWindows> tk_dialog_windows(Tcl_Interp* interp) {
  return std::make_shared<TkDialogWindows>(interp);
}

Opened<CapsuleWindow> open_tk_capsule_window(const std::string& system) {
  std::string reason;
  std::unique_ptr<TkMainLoop> tk = TkMainLoop::create(&reason);
  if (!tk) return {nullptr, {}, reason.empty() ? std::string("TclError") : reason};
  auto window = std::make_shared<CapsuleWindow>();
  window->dialogs = tk_dialog_windows(tk->interp());
  // Points into the loop that the same window owns. Moving the unique_ptr below does not move the
  // loop itself, but make_surface must not be called after the window has let the loop go.
  window->make_surface = [loop = tk.get()] { return create_tk_capsule_surface(*loop); };
  window->loop = std::move(tk);
  return {std::move(window), "Tk window on " + system, {}};
}

Opened<SetupDisplay> open_tk_setup_display(MainLoop& late) {
  return {std::make_shared<TkSetupDisplay>(late), "Tk cards", {}};
}

}  // namespace sonavel
