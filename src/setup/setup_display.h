#pragma once
// Where setup's cards appear. Setup starts before the capsule exists (the key comes first), so
// a display may open early windows of its own; once the capsule's cards are attached, later
// cards go there and the early windows close.
//
// Threads: main thread, except `post`, which any thread may call.
#include <string>

#include "cards/card_session.h"
#include "setup/activation_journey.h"

namespace sonavel {

class SetupDisplay {
 public:
  virtual ~SetupDisplay() = default;
  // Starts the early windows; false (with the reason in `error`) when they cannot start.
  virtual bool open_early(std::string* error = nullptr) = 0;
  // The capsule's card windows: cards go there from now on, and the early windows close.
  virtual void attach(CardViewFactory capsule_cards) = 0;
  // Cards on the current windows; no view when there are none.
  virtual CardViewFactory view_factory() = 0;
  // Work for the main thread, on whichever loop is current; dropped when none runs.
  virtual MainThreadPost post() = 0;
};

}  // namespace sonavel
