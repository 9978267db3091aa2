// Cards outside setup: the permission center re-checks and opens the target's guide, a
// refused replacement key is never returned, recovery cards open their guide, and the ready
// guide honours and records "Don’t show this again".
#include "setup/runtime_cards.h"

#include "setup/activation_journey.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/fake_secret_store.h"

namespace sonavel {
namespace {

using C = CredentialValidationCategory;
using S = PermissionStatus;

// A user who answers each card with the next scripted choice (field text, action).
struct Answers {
  // Used from the front, one entry per button press and across cards. The text goes into the field
  // first, then the button with that action id is pressed.
  std::deque<std::pair<std::string, std::string>> choices;
  // The last entry is the card on screen, and the view looks up button positions in it.
  std::vector<CardSpec> seen;
  bool tick_checkbox = false;
};

class AnsweringView : public CardView {
 public:
  AnsweringView(Answers& answers, CardViewEvents events)
      : answers_(answers), events_(std::move(events)) {}
  std::string field_text() override { return field_; }
  bool checkbox_checked() override { return answers_.tick_checkbox; }
  void set_message(CardMessage, const std::string&) override {}
  void focus_field() override {}
  void set_field_focused(bool) override {}
  void set_action_enabled(std::size_t, bool, bool) override {}
  // Stands in for the event loop. It tests finished() before taking each choice, so choices left
  // over when a card ends remain for the next card. An id that the card does not have presses
  // nothing but is still used up.
  void run_until(const std::function<bool()>& finished) override {
    while (!finished() && !answers_.choices.empty()) {
      auto [text, id] = answers_.choices.front();
      answers_.choices.pop_front();
      field_ = text;
      const CardSpec& card_spec = answers_.seen.back();
      for (std::size_t i = 0; i < card_spec.actions.size(); ++i)
        if (card_spec.actions[i].id == id) events_.pressed(i);
    }
    // When the script runs out, the card is closed as a user would close it, so a test with too
    // few choices ends instead of waiting forever.
    if (!finished()) events_.close_requested();
  }
  void hide() override {}
  void tear_down() override {}

 private:
  Answers& answers_;
  CardViewEvents events_;
  std::string field_;
};

struct FixedValidator : CredentialValidator {
  std::deque<C> answers;
  std::vector<std::string> secrets;
  // Hands out the scripted categories in order and accepts every key once they run out. A test
  // therefore lists only the refusals it needs before a success.
  CredentialValidationResult validate(const std::string& secret) override {
    secrets.push_back(secret);
    C next = answers.empty() ? C::valid : answers.front();
    if (!answers.empty()) answers.pop_front();
    return validation_result(next);
  }
};

class RuntimeCardsTest : public ::testing::Test {
 protected:
  // Builds a new object on each call. Whatever must last between calls, such as the hidden flag
  // and the cards seen, lives in the fixture and is reached through the captured this.
  SetupRuntimeCards cards() {
    RuntimeCardPorts ports;
    ports.make_view = [this](const CardSpec& card_spec, CardViewEvents events) {
      // Recorded before the view exists, because run_until reads the last entry to find the
      // buttons.
      answers.seen.push_back(card_spec);
      return std::make_unique<AnsweringView>(answers, std::move(events));
    };
    // No main loop here: the validation card is skipped and the key checked directly.
    ports.validator = validator;
    ports.open_url = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    ports.wording = linux_setup_wording();
    // Each read moves on to the next snapshot and the last one repeats. With two entries, the
    // first read gets the first and every later read the second. A test that reads permissions
    // must supply at least one.
    ports.read_snapshot = [this] {
      PermissionSnapshot next = snapshots.front();
      if (snapshots.size() > 1) snapshots.pop_front();
      return next;
    };
    ports.ready_guide_is_suppressed = [this] { return hidden; };
    ports.set_ready_guide_suppressed = [this](bool value) { hidden = value; };
    return SetupRuntimeCards(ports);
  }

  Answers answers;
  // Shared with the cards, so the test can still read the recorded secrets after the temporary
  // cards object is gone.
  std::shared_ptr<FixedValidator> validator = std::make_shared<FixedValidator>();
  std::vector<std::string> opened;
  std::deque<PermissionSnapshot> snapshots;
  bool hidden = false;
};

TEST_F(RuntimeCardsTest, ThePermissionCenterRechecksAndGuidesToTheTarget) {
  snapshots = {{S::not_determined, S::granted, S::granted, true},
               {S::granted, S::granted, S::granted, true}};
  answers.choices = {{"", "guide"}, {"", "check"}, {"", "done"}};
  PermissionSnapshot last = cards().show_permission_center();
  EXPECT_TRUE(last.all_verifiably_granted());
  // Three choices but two cards: "guide" opens the page and stays on the same card, "check" reads
  // the second snapshot and brings up a new one, and "done" ends it.
  ASSERT_EQ(answers.seen.size(), 2u);
  EXPECT_TRUE(answers.seen[0].body.starts_with("Microphone needs attention."));
  EXPECT_EQ(answers.seen[0].progress[0].status, "current");
  EXPECT_EQ(answers.seen[1].actions.size(), 1u);  // all confirmed: only Done
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("/docs/microphone"));
}

TEST_F(RuntimeCardsTest, ARefusedReplacementIsNeverReturned) {
  const std::string key = "sk-replacement-0123456789abcdef";
  validator->answers = {C::quota_billing, C::quota_billing};
  // "retry" checks the same key again without asking for it, so the validator sees it twice and
  // uses up both refusals. "cancel" then yields nullopt, not the key that was refused.
  answers.choices = {{key, "save"}, {"", "retry"}, {"", "cancel"}};
  EXPECT_EQ(cards().prompt_for_validated_api_key(), std::nullopt);
  EXPECT_EQ(validator->secrets, (std::vector<std::string>{key, key}));
  EXPECT_EQ(answers.seen.back().title, "The API key is not ready");
  EXPECT_EQ(answers.seen.back().body, validation_result(C::quota_billing).message);

  validator->answers = {C::authentication};
  // The one scripted refusal is spent on the first save, so the key entered after "change" is
  // accepted. It comes back without the surrounding spaces.
  answers.choices = {{key, "save"}, {"", "change"}, {"  " + key + " ", "save"}};
  EXPECT_EQ(cards().prompt_for_validated_api_key(), key);
}

TEST_F(RuntimeCardsTest, RecoveryCardsOpenTheirGuideAndTheReadyGuideRemembersTheChoice) {
  answers.choices = {{"", "guide"}};
  // "insertion" names the problem the user met. The card explains the copied text, while the guide
  // it opens is the accessibility page.
  cards().show_permission_recovery("insertion");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("/docs/accessibility"));
  EXPECT_EQ(answers.seen.back().title, "Text was copied instead of inserted");

  answers.tick_checkbox = true;
  answers.choices = {{"", "done"}};
  cards().show_ready_guide();
  EXPECT_TRUE(hidden);
  // The earlier cards stay in the list, so the count is compared before and after instead of with
  // a fixed number.
  std::size_t shown = answers.seen.size();
  cards().show_ready_guide();
  EXPECT_EQ(answers.seen.size(), shown);  // hidden: not shown again
}

// Setup is done but the key cannot be read at launch. Each row: the keyring's state, whether
// the desktop's unlock prompt is answered, the user's choices on the cards; what comes back,
// the cards seen and what the store was asked.
TEST_F(RuntimeCardsTest, AKeyThatCannotBeReadIsUnlockedOrAskedFor) {
  using test_support::FakeSecretStore;
  const std::string stored = "sk-stored-0123456789abcdef";
  const std::string typed = "sk-typed-0123456789abcdefg";
  struct Case {
    const char* name;
    bool locked;
    bool has_item;
    bool unlock_answered;
    std::deque<std::pair<std::string, std::string>> choices;
    std::optional<std::string> expected;
    std::vector<std::string> titles;
    // How often the desktop prompt was requested. The first request comes before any card, which
    // is why a successful unlock shows no titles.
    int unlocks;
  };
  // In the dismissed row the prompt fails once at the start and again after the "unlock" button,
  // giving two requests and the same card twice before "quit". The rows without a key are not
  // locked, so no prompt is requested and their unlock_answered value plays no part.
  const std::vector<Case> cases = {
      {"unlocked at the prompt", true, true, true, {}, stored, {}, 1},
      {"prompt dismissed, then quit",
       true,
       true,
       false,
       {{"", "unlock"}, {"", "quit"}},
       std::nullopt,
       {"Your keyring is still locked", "Your keyring is still locked"},
       2},
      {"no key stored: asked for and saved",
       false,
       false,
       true,
       {{"  " + typed + " ", "save"}},
       typed,
       {"Paste your OpenAI API key"},
       0},
      {"no key stored: quit",
       false,
       false,
       true,
       {{"", "quit"}},
       std::nullopt,
       {"Paste your OpenAI API key"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto secrets = std::make_shared<FakeSecretStore>();
    if (c.has_item) secrets->item = stored;
    if (c.locked) secrets->failure = KeyStoreStatus{KeyStoreState::locked, ""};
    secrets->unlock_succeeds = c.unlock_answered;
    KeyStoreAccess access;
    access.secret_store = secrets;
    SystemKeyStore store(access);
    // Clears the cards seen and any unused choices from the previous row, which would otherwise be
    // counted in this row's titles.
    answers = {};
    answers.choices = c.choices;

    EXPECT_EQ(cards().recover_missing_api_key(store), c.expected);
    std::vector<std::string> titles;
    for (const CardSpec& card_spec : answers.seen) titles.push_back(card_spec.title);
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(std::count_if(secrets->calls.begin(), secrets->calls.end(),
                            [](const std::string& call) { return call.starts_with("unlock"); }),
              c.unlocks);
    // A key typed in is saved; nothing else is written.
    EXPECT_EQ(secrets->item, c.has_item ? std::optional(stored) : c.expected);
  }
}

}  // namespace
}  // namespace sonavel

namespace sonavel {
namespace {

// The practice and ready cards say which key to hold, in every text that speaks of it.
TEST(HotkeyWording, TheCardsNameTheConfiguredKey) {
  for (const char* label : {"F13", "Right Ctrl"}) {
    SCOPED_TRACE(label);
    // The wording is filled in once, before any card is built, so the card functions only pass the
    // finished texts on.
    const SetupWording wording = name_the_hotkey(linux_setup_wording(), label);
    const std::string key(label);
    EXPECT_NE(ready_guide_card_spec(wording).body.find("To start dictation, hold " + key + "."),
              std::string::npos);
    PermissionSnapshot snapshot;
    // Selects the practice text that tells the user to hold the key.
    snapshot.fn_available = true;
    ActivationState state;
    EXPECT_NE(activation_first_dictation_card_spec(state, snapshot, wording)
                  .body.find("press and hold " + key + " to test dictation"),
              std::string::npos);
    // Looks at the texts directly, since one card shows only some of them. A text fails if it
    // still has the placeholder or speaks of "your hotkey" instead of the configured key.
    for (const std::string* text :
         {&wording.blocked_fallback, &wording.fn_working, &wording.fn_unavailable,
          &wording.practice_with_fn, &wording.practice_fallback, &wording.ready_hint}) {
      EXPECT_EQ(text->find("{label}"), std::string::npos) << *text;
      EXPECT_EQ(text->find("your hotkey"), std::string::npos) << *text;
    }
  }
}

}  // namespace
}  // namespace sonavel
