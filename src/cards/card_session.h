#pragma once
// One shown card: its buttons' choices, the field's error line, the enabled actions and the
// result, independent of the toolkit that draws it. The window is a CardView made by an
// injected factory (Tk's in `tk/`). Main thread only: a worker hands `finish`,
// `enable_action`, `show_error` or `show_confirmation` to the main loop, where they take
// effect inside the running modal wait.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cards/card.h"

namespace sonavel {

enum class CardMessage { hidden, error, confirmation };

// What the view reports back to its session.
struct CardViewEvents {
  std::function<void(std::size_t action_index)> pressed;
  std::function<void()> close_requested;  // the window's close button
  std::function<void()> field_edited;
  std::function<void(bool focused)> field_focus_changed;
};

// A card's window for one presentation.
class CardView {
 public:
  virtual ~CardView() = default;
  virtual std::string field_text() = 0;
  virtual bool checkbox_checked() = 0;
  virtual void set_message(CardMessage kind, const std::string& text) = 0;
  virtual void focus_field() = 0;
  virtual void set_field_focused(bool focused) = 0;
  virtual void set_action_enabled(std::size_t index, bool enabled, bool focus) = 0;
  // The modal wait: runs the toolkit's loop (timers and the capsule included) until
  // `finished` says so or the window is gone.
  virtual void run_until(const std::function<bool()>& finished) = 0;
  virtual void hide() = 0;
  // Remembers the window's position for the "cards" group and destroys it.
  virtual void tear_down() = 0;
};

// Builds and shows the window; null when there is no window system.
using CardViewFactory =
    std::function<std::unique_ptr<CardView>(const CardSpec& card_spec, CardViewEvents events)>;

// The caller's handler of an action that does not close the card; a returned text is shown
// as a confirmation under the field.
using CardActionHandler = std::function<std::optional<std::string>(const std::string& id)>;

class CardSession {
 public:
  CardSession(CardSpec card_spec, CardActionHandler on_action, CardViewFactory make_view);
  ~CardSession();
  CardSession(const CardSession&) = delete;
  CardSession& operator=(const CardSession&) = delete;

  // Builds the card, waits until it finishes, tears it down; the outcome is in result().
  void present();
  // What pressing the action's button does.
  void choose(const std::string& id);
  bool action_is_enabled(const std::string& id) const;
  void enable_action(const std::string& id, bool focus = false);
  // The first call records the result and ends the wait; later calls do nothing.
  void finish(const std::string& id, const std::string& text = "");
  void dismiss() { finish(spec_.dismiss_id); }
  // The line under the field (cards without a field have none).
  void show_error(const std::string& message);
  void show_confirmation(const std::string& message);
  void clear_error();
  void set_field_focused(bool focused);

  const CardResult& result() const { return result_; }
  bool finished() const { return finished_; }
  const CardSpec& card_spec() const { return spec_; }

 private:
  CardSpec spec_;
  CardActionHandler on_action_;
  CardViewFactory make_view_;
  std::unique_ptr<CardView> view_;
  CardResult result_;
  bool finished_ = false;
  std::set<std::string> enabled_;
};

// Shows the card modally and returns what the user chose.
CardResult run_onboarding_card(const CardSpec& card_spec, CardActionHandler on_action,
                               const CardViewFactory& make_view);

// The action Return presses (the last primary that is not also the dismiss action) and the
// one Escape presses (the dismiss action), as indexes into `actions`.
std::optional<std::size_t> return_key_action(const CardSpec& card_spec);
std::optional<std::size_t> escape_key_action(const CardSpec& card_spec);

}  // namespace sonavel
