#pragma once
// Where first-run cards appear on X11. Setup starts before the capsule exists (the key comes
// first), so the early cards get a Tk interpreter of their own; once the capsule's
// interpreter is attached, later cards go there and the early one is closed.
//
// Threads: main thread, except `post`, which any thread may call.
#include <memory>

#include "runtime/main_loop.h"
#include "setup/activation_journey.h"

struct Tcl_Interp;

namespace sonavel {

class TkSetupDisplay {
 public:
  // `late` is the capsule's loop once it runs; hand-offs go there when no early loop exists.
  explicit TkSetupDisplay(MainLoop& late);
  ~TkSetupDisplay();
  TkSetupDisplay(const TkSetupDisplay&) = delete;
  TkSetupDisplay& operator=(const TkSetupDisplay&) = delete;

  // Starts the early interpreter; false (with the reason in `error`) when Tk cannot start.
  bool open_early(std::string* error = nullptr);
  // The capsule's interpreter: cards go there from now on, and the early one is closed.
  void attach(Tcl_Interp* capsule_interp);

  // Cards on the current interpreter; no view when there is none.
  CardViewFactory view_factory();
  // Work for the main thread, on whichever loop is current; dropped when none runs.
  MainThreadPost post();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sonavel
