#pragma once
// Setup's cards on Tk: the early cards get a Tk interpreter of their own until the capsule's
// cards are attached.
#include <memory>

#include "runtime/main_loop.h"
#include "setup/setup_display.h"

namespace sonavel {

class TkSetupDisplay final : public SetupDisplay {
 public:
  // `late` is the capsule's loop once it runs; hand-offs go there when no early loop exists.
  explicit TkSetupDisplay(MainLoop& late);
  ~TkSetupDisplay() override;
  TkSetupDisplay(const TkSetupDisplay&) = delete;
  TkSetupDisplay& operator=(const TkSetupDisplay&) = delete;

  // The early interpreter; false (with the reason in `error`) when Tk cannot start.
  bool open_early(std::string* error = nullptr) override;
  void attach(CardViewFactory capsule_cards) override;
  CardViewFactory view_factory() override;
  MainThreadPost post() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sonavel
