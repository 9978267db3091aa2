#include "setup/tk/tk_setup_display.h"

#include <mutex>
#include <utility>

#include "cards/tk/tk_card_view.h"
#include "runtime/close_signals.h"
#include "runtime/tk/tk_main_loop.h"

namespace sonavel {

struct TkSetupDisplay::State {
  explicit State(MainLoop& late_loop) : late(late_loop) {}
  MainLoop& late;
  std::mutex mutex;                   // guards `early` for posting threads
  std::unique_ptr<TkMainLoop> early;  // until the capsule's cards are attached
  CardViewFactory capsule;            // main thread
  ScheduledCall signal_watch;         // the early loop's Control-C check
  bool handling_signals = false;

  // Control-C or a termination signal while an early card is up: every card closes, which
  // postpones setup, and the program ends with its setup-incomplete message.
  bool closing() const { return handling_signals && close_requested_by_signal(); }
  void stop_handling_signals() {
    signal_watch.cancel();
    if (handling_signals) restore_close_signal_handlers();
    handling_signals = false;
  }

  CardViewFactory current() {
    if (capsule) return capsule;
    std::lock_guard lock(mutex);
    return early ? tk_card_view_factory(early->interp()) : CardViewFactory();
  }
};

TkSetupDisplay::TkSetupDisplay(MainLoop& late) : state_(std::make_shared<State>(late)) {}

TkSetupDisplay::~TkSetupDisplay() {
  state_->stop_handling_signals();
  std::unique_ptr<TkMainLoop> early;
  {
    std::lock_guard lock(state_->mutex);
    early = std::move(state_->early);
  }
  state_->capsule = nullptr;
}

bool TkSetupDisplay::open_early(std::string* error) {
  if (state_->capsule) return true;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->early) return true;
  }
  std::unique_ptr<TkMainLoop> loop = TkMainLoop::create(error);
  if (!loop) return false;
  // Until the capsule takes them over, the signals are ours: a card's modal wait would
  // otherwise swallow Control-C.
  install_close_signal_handlers();
  state_->handling_signals = true;
  TkMainLoop* raw = loop.get();
  state_->signal_watch = raw->schedule(
      0.1,
      [state = state_.get(), raw] {
        if (state->closing()) raw->eval("foreach w [winfo children .] { destroy $w }");
      },
      true);
  std::lock_guard lock(state_->mutex);
  state_->early = std::move(loop);
  return true;
}

void TkSetupDisplay::attach(CardViewFactory capsule_cards) {
  if (!capsule_cards) return;
  state_->stop_handling_signals();
  state_->capsule = std::move(capsule_cards);
  std::unique_ptr<TkMainLoop> early;
  {
    std::lock_guard lock(state_->mutex);
    early = std::move(state_->early);
  }
  // Destroyed outside the lock: a worker posting now already goes to the capsule's loop.
}

CardViewFactory TkSetupDisplay::view_factory() {
  return [state = state_](const CardSpec& card_spec,
                          CardViewEvents events) -> std::unique_ptr<CardView> {
    CardViewFactory cards = state->current();
    if (!cards || state->closing()) return nullptr;
    return cards(card_spec, std::move(events));
  };
}

MainThreadPost TkSetupDisplay::post() {
  return [state = state_](std::function<void()> work) {
    {
      std::lock_guard lock(state->mutex);
      if (state->early) {
        state->early->post(std::move(work));
        return;
      }
    }
    try {
      state->late.post(std::move(work));
    } catch (...) {
      // No loop runs yet (or any more): nobody is waiting for this work.
    }
  };
}

}  // namespace sonavel
