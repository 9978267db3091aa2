// The card session over a fake window: presses, validation, feedback, close, finish and the
// Return and Escape actions.
#include "cards/card_session.h"

#include <gtest/gtest.h>

#include <utility>

namespace sonavel {
namespace {

// The tests and the fake view share this record: the view writes here, the test reads it, and
// `user` plays the person at the card. It outlives the view, so messages and teardowns can still
// be checked after present() returns. The factory and the view keep only a reference to it.
struct FakeWindow {
  std::string field;
  bool checked = false;
  CardMessage message = CardMessage::hidden;
  std::string message_text;
  int field_focus_requests = 0;
  int teardowns = 0;
  std::vector<std::size_t> enabled_buttons;
  CardViewEvents events;
  // What the user does while the card is up.
  std::function<void(FakeWindow&)> user;
};

class FakeCardView : public CardView {
 public:
  explicit FakeCardView(FakeWindow& w) : w_(w) {}
  std::string field_text() override { return w_.field; }
  bool checkbox_checked() override { return w_.checked; }
  void set_message(CardMessage kind, const std::string& text) override {
    w_.message = kind;
    w_.message_text = text;
  }
  void focus_field() override { ++w_.field_focus_requests; }
  void set_field_focused(bool) override {}
  // Both flags are dropped and only the index is kept, so a test sees which buttons were addressed
  // and in what order, not whether they were turned on or off.
  void set_action_enabled(std::size_t index, bool, bool) override {
    w_.enabled_buttons.push_back(index);
  }
  // There is no event loop: `user` runs once, in full, on the calling thread. If that leaves the
  // session unfinished, the close request takes the place of the window's button, so a test whose
  // user decides nothing still ends, with the dismiss action.
  void run_until(const std::function<bool()>& finished) override {
    if (w_.user) w_.user(w_);
    if (!finished()) w_.events.close_requested();  // the test's user walked away
  }
  void hide() override {}
  void tear_down() override { ++w_.teardowns; }

 private:
  FakeWindow& w_;
};

CardViewFactory factory(FakeWindow& w) {
  return [&w](const CardSpec&, CardViewEvents events) {
    w.events = std::move(events);
    return std::make_unique<FakeCardView>(w);
  };
}

// The tests address the buttons by index: 0 is help, which does not dismiss, 1 is cancel, and 2 is
// save, which starts disabled. The dismiss id is left at its default, which the tests expect to be
// "cancel".
CardSpec key_card() {
  CardSpec card_spec{"Add your key",
                     "Paste it below.",
                     {{"help", "Where is it?", "quiet", false},
                      {"cancel", "Cancel", "secondary"},
                      {"save", "Save", "primary", true, false}}};
  card_spec.placeholder = "sk-…";
  card_spec.checkbox_title = "Remember";
  card_spec.validate = [](const std::string& text) -> std::optional<std::string> {
    // rfind with position 0 matches only at the start. The field "  sk-abc \n" would fail here as
    // typed, so its acceptance in the first test shows that the text is trimmed before it is
    // validated.
    if (text.rfind("sk-", 0) != 0) return "That is not a key.";
    return std::nullopt;
  };
  return card_spec;
}

TEST(CardSessionTest, DisabledPressesAreIgnoredUntilEnabled) {
  FakeWindow w;
  // The user's code runs inside present() and needs the session, which is built later. Capturing
  // this pointer by reference lets it be set between construction and present().
  CardSession* live = nullptr;
  w.field = "  sk-abc \n";
  w.user = [&](FakeWindow& win) {
    win.events.pressed(2);  // disabled Save
    live->choose("nope");
    EXPECT_FALSE(live->finished());
    live->enable_action("save", true);
    live->enable_action("unknown");
    EXPECT_EQ(win.enabled_buttons, std::vector<std::size_t>{2});
    win.checked = true;
    win.events.pressed(2);
  };
  CardSession session(key_card(), nullptr, factory(w));
  live = &session;
  session.present();
  EXPECT_EQ(session.result(), (CardResult{"save", "sk-abc", true}));
  EXPECT_EQ(w.teardowns, 1);
}

TEST(CardSessionTest, ValidationKeepsTheCardOpenAndAnEditHidesTheError) {
  FakeWindow w;
  w.field = "hello";
  CardSession* live = nullptr;
  w.user = [&](FakeWindow& win) {
    live->enable_action("save");
    win.events.pressed(2);
    EXPECT_EQ(win.message, CardMessage::error);
    EXPECT_EQ(win.message_text, "That is not a key.");
    EXPECT_EQ(win.field_focus_requests, 2);  // at presentation, and back after the error
    EXPECT_FALSE(live->finished());
    win.events.field_edited();
    EXPECT_EQ(win.message, CardMessage::hidden);
  };
  CardSession session(key_card(), nullptr, factory(w));
  live = &session;
  session.present();
  // Closed with the window's button: the dismiss id, no text, the checkbox as it was.
  EXPECT_EQ(session.result(), (CardResult{"cancel", "", false}));
}

TEST(CardSessionTest, NonDismissingActionShowsFeedbackOnlyWithAField) {
  for (bool with_field : {true, false}) {
    FakeWindow w;
    std::vector<std::string> asked;
    CardSpec card_spec = key_card();
    // Without a placeholder the card has no field, and feedback is shown only beside a field, so
    // the same press then leaves the message hidden.
    if (!with_field) card_spec.placeholder.reset();
    w.user = [&](FakeWindow& win) { win.events.pressed(0); };
    CardSession session(
        card_spec,
        [&](const std::string& id) -> std::optional<std::string> {
          asked.push_back(id);
          return "Opened the guide.";
        },
        factory(w));
    session.present();
    // The close that follows yields "cancel" without asking the handler, or that id would be
    // listed here too.
    EXPECT_EQ(asked, std::vector<std::string>{"help"});
    EXPECT_EQ(w.message, with_field ? CardMessage::confirmation : CardMessage::hidden);
    EXPECT_EQ(session.result().action, "cancel");
  }
}

TEST(CardSessionTest, FinishKeepsTheFirstResult) {
  FakeWindow w;
  CardSession* live = nullptr;
  w.user = [&](FakeWindow&) {
    // "x" would fail key_card's validation and Save is still disabled: finish() goes past both.
    // The two calls after it change nothing.
    live->finish("validated", "x");
    live->finish("later");
    live->dismiss();
  };
  CardSession session(key_card(), nullptr, factory(w));
  live = &session;
  session.present();
  EXPECT_EQ(session.result(), (CardResult{"validated", "x", false}));
  // A session whose window cannot be built reports the dismiss action.
  EXPECT_EQ(run_onboarding_card(
                key_card(), nullptr,
                [](const CardSpec&, CardViewEvents) { return std::unique_ptr<CardView>(); })
                .action,
            "cancel");
}

TEST(CardSessionTest, ReturnAndEscapeKeys) {
  struct Case {
    std::vector<CardAction> actions;
    std::string dismiss_id;
    // Indexes into actions, empty when no button takes the key. Escape goes to the button whose id
    // is dismiss_id, Return to the last primary that is not that button. With a and b both
    // primary, Return is 1, and neither is "cancel", so Escape has none.
    std::optional<std::size_t> return_key, escape_key;
  } cases[] = {
      {{{"cancel", "Cancel", "secondary"}, {"ok", "OK", "primary"}}, "cancel", 1, 0},
      {{{"a", "A", "primary"}, {"b", "B", "primary"}}, "cancel", 1, std::nullopt},
      // Both primary and the dismiss action: Escape, not Return.
      {{{"ok", "OK", "primary"}}, "ok", std::nullopt, 0},
      {{{"q", "Q", "quiet"}}, "q", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    CardSpec card_spec{"T", "B", c.actions};
    card_spec.dismiss_id = c.dismiss_id;
    EXPECT_EQ(return_key_action(card_spec), c.return_key) << c.actions.size() << c.dismiss_id;
    EXPECT_EQ(escape_key_action(card_spec), c.escape_key) << c.actions.size() << c.dismiss_id;
  }
}

}  // namespace
}  // namespace sonavel

namespace sonavel {
namespace {

// A card asked for while another is open (a timer firing inside the open card's loop): the
// more important one is the one the user sees, alone.
TEST(CardSessionTest, OneCardAtATimeTheMoreImportantFirst) {
  auto card = [](std::string title, int importance, std::string dismiss) {
    // The dismiss id is copied into the action here and moved from only on the next line; the
    // other way round, the button could be left without its id.
    CardSpec made{std::move(title), "", {{dismiss, "Close", "secondary"}, {"go", "Go", "primary"}}};
    made.dismiss_id = std::move(dismiss);
    made.importance = importance;
    return made;
  };
  struct Case {
    int open_importance, asked_importance;
    bool asked_shown, open_dismissed;
  } const cases[] = {
      {0, 2, true, true},    // the ready guide gives way to "must be updated"
      {2, 0, false, false},  // ... and does not come over it
      {2, 1, false, false},  // an optional update does not come over a required one
      {1, 2, true, true},   {0, 0, true, false},  // equals keep their order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.open_importance) + " then " + std::to_string(c.asked_importance));
    FakeWindow outer, inner;
    bool asked_shown = false;
    // Read right after the nested call returns, while the outer run_until is still in progress, so
    // true means that the request itself closed the open card.
    bool outer_finished_before_inner = false;
    CardResult asked_result;
    inner.user = [&](FakeWindow& w) {
      asked_shown = true;
      w.events.pressed(1);
    };
    CardSession open(card("open", c.open_importance, "later"), nullptr, factory(outer));
    outer.user = [&](FakeWindow&) {
      asked_result =
          run_onboarding_card(card("asked", c.asked_importance, "quit"), nullptr, factory(inner));
      outer_finished_before_inner = open.finished();
    };
    open.present();
    EXPECT_EQ(asked_shown, c.asked_shown);
    EXPECT_EQ(asked_result.action, c.asked_shown ? "go" : "quit");
    EXPECT_EQ(outer_finished_before_inner, c.open_dismissed);
    // An open card that was not displaced also ends with "later", through the fake's close
    // request, so only the finished() check above tells the two apart.
    if (c.open_dismissed) {
      EXPECT_EQ(open.result().action, "later");
    }
  }
}

}  // namespace
}  // namespace sonavel
