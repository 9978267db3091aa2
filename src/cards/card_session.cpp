/*
 * Runs one modal card from opening to result, with the window behind an injected view. present()
 * puts the session on a shared stack of open cards, builds the view and blocks in its wait;
 * meanwhile the view's events come back through choose(), dismiss() and clear_error(). Every
 * choice that closes the card ends in finish(), whose flag the wait polls. The view exists only
 * during present(), so the other methods check for it first.
 */
#include "cards/card_session.h"

#include <utility>
#include <vector>

#include "common/log.h"

namespace sonavel {
namespace {

// The cards open now, innermost last (main thread only: cards are modal loops on it).
std::vector<CardSession*>& open_cards() {
  // A stack, because a card's wait can still be running when another card opens from inside its
  // loop.
  static std::vector<CardSession*> open;
  return open;
}

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  size_t start = text.find_first_not_of(space);
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(space) - start + 1);
}

}  // namespace

// The result starts as a dismissal, so a card that is refused, gets no view or loses its window
// without a choice reads as dismissed. It is built from spec_, since card_spec has been moved from
// by then.
CardSession::CardSession(CardSpec card_spec, CardActionHandler on_action, CardViewFactory make_view)
    : spec_(std::move(card_spec)),
      on_action_(std::move(on_action)),
      make_view_(std::move(make_view)),
      result_{spec_.dismiss_id, "", false} {
  for (const auto& a : spec_.actions)
    if (a.enabled) enabled_.insert(a.id);
}

// Covers a throw between building the view and the wait, where present() leaves view_ set.
CardSession::~CardSession() {
  if (view_) view_->tear_down();
}

void CardSession::present() {
  if (!make_view_) return;
  std::vector<CardSession*>& open = open_cards();
  if (!open.empty()) {
    CardSession* shown = open.back();
    // With a card of importance 1 open, a 0 is refused, a 2 dismisses it, and another 1 opens over
    // it.
    if (spec_.importance < shown->spec_.importance) {
      log_stage("card \"" + spec_.title + "\" not shown: \"" + shown->spec_.title + "\" is open");
      finished_ = true;
      return;
    }
    // This only marks and hides the open card: its present() is further down the call stack and
    // returns after this one does.
    if (spec_.importance > shown->spec_.importance) shown->dismiss();
  }
  open.push_back(this);
  // Takes the session off the stack on every way out, including a null view and a throw.
  struct Closed {
    std::vector<CardSession*>& open;
    CardSession* self;
    ~Closed() { std::erase(open, self); }
  } closed{open, this};
  CardViewEvents events{[this](std::size_t index) {
                          if (index < spec_.actions.size()) choose(spec_.actions[index].id);
                        },
                        [this] { dismiss(); }, [this] { clear_error(); },
                        [this](bool focused) { set_field_focused(focused); }};
  view_ = make_view_(spec_, std::move(events));
  if (!view_) return;
  if (spec_.has_field()) {
    view_->focus_field();
    view_->set_field_focused(true);
    if (!spec_.initial_error.empty()) view_->set_message(CardMessage::error, spec_.initial_error);
  }
  try {
    view_->run_until([this] { return finished_; });
  } catch (...) {
    view_->tear_down();
    view_.reset();
    throw;
  }
  view_->tear_down();
  view_.reset();
}

// A primary action must pass validation even when it leaves the card open; it then goes on to the
// handler like the others.
void CardSession::choose(const std::string& id) {
  const CardAction* action = spec_.action(id);
  if (!action || !action_is_enabled(id)) return;
  if (action->role == "primary") {
    std::string text = spec_.has_field() && view_ ? trimmed(view_->field_text()) : "";
    if (spec_.has_field() && spec_.validate) {
      std::optional<std::string> problem = spec_.validate(text);
      // An empty message counts as acceptable, the same as none.
      if (problem && !problem->empty()) {
        show_error(*problem);
        return;
      }
    }
    if (action->dismisses) {
      finish(id, text);
      return;
    }
  }
  if (!action->dismisses) {
    if (on_action_) {
      std::optional<std::string> feedback = on_action_(id);
      if (feedback && !feedback->empty()) show_confirmation(*feedback);
    }
    return;
  }
  finish(id);
}

bool CardSession::action_is_enabled(const std::string& id) const {
  return enabled_.count(id) > 0;
}

void CardSession::enable_action(const std::string& id, bool focus) {
  if (!spec_.action(id)) return;
  enabled_.insert(id);
  if (!view_) return;
  // Buttons that share an id share one enabled state, so each of them is updated.
  for (std::size_t i = 0; i < spec_.actions.size(); ++i)
    if (spec_.actions[i].id == id) view_->set_action_enabled(i, true, focus);
}

// The checkbox is read while the view still exists. The window is only hidden here, as this can
// run inside one of its own callbacks; present() destroys it after the wait.
void CardSession::finish(const std::string& id, const std::string& text) {
  if (finished_) return;
  finished_ = true;
  result_ = CardResult{id, text, view_ && spec_.has_checkbox() && view_->checkbox_checked()};
  if (view_) view_->hide();
}

void CardSession::show_error(const std::string& message) {
  if (!spec_.has_field() || !view_) return;
  view_->set_message(CardMessage::error, message);
  view_->focus_field();
}

void CardSession::show_confirmation(const std::string& message) {
  if (!spec_.has_field() || !view_) return;
  view_->set_message(CardMessage::confirmation, message);
}

void CardSession::clear_error() {
  if (!spec_.has_field() || !view_) return;
  view_->set_message(CardMessage::hidden, "");
}

void CardSession::set_field_focused(bool focused) {
  if (spec_.has_field() && view_) view_->set_field_focused(focused);
}

CardResult run_onboarding_card(const CardSpec& card_spec, CardActionHandler on_action,
                               const CardViewFactory& make_view) {
  CardSession session(card_spec, std::move(on_action), make_view);
  session.present();
  return session.result();
}

// Without a break the last match wins: primaries "a", "b" and "cancel", with "cancel" as the
// dismiss id, give 1. Disabled actions count too; choose() refuses them.
std::optional<std::size_t> return_key_action(const CardSpec& card_spec) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < card_spec.actions.size(); ++i)
    if (card_spec.actions[i].role == "primary" && card_spec.actions[i].id != card_spec.dismiss_id)
      chosen = i;
  return chosen;
}

std::optional<std::size_t> escape_key_action(const CardSpec& card_spec) {
  for (std::size_t i = 0; i < card_spec.actions.size(); ++i)
    if (card_spec.actions[i].id == card_spec.dismiss_id) return i;
  return std::nullopt;
}

}  // namespace sonavel
