// The onboarding journey over scripted cards: the key step with validation, storage and its
// failures, the permission review, the practice dictation and its insertion reports, the
// checklist, and resuming at the same step after a restart.
#include "setup/activation_journey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "desktop/api_key.h"
#include "runtime/plain_main_loop.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

using C = CredentialValidationCategory;
using P = ActivationPhase;
using testing::TempDir;

// Both begin with sk-, as the key card asks; having two lets the tests tell which key was checked
// and which was stored.
const std::string kKey = "sk-good-0123456789abcdefghij";
const std::string kOtherKey = "sk-other-0123456789abcdefghij";

// One card on screen as the scripted user sees it.
struct ShownCard {
  CardSpec card_spec;
  // The callbacks into the code that opened the card; calling them stands for the user's clicks.
  CardViewEvents events;
  std::string field{};
  CardMessage message = CardMessage::hidden;
  std::string message_text{};
  // The indexes passed to set_action_enabled in call order, whatever the flags were. It is not the
  // set of buttons enabled at the moment.
  std::vector<std::size_t> enabled{};
  bool finished = false;

  // Turns an id into the index that the pressed callback expects. It ignores whether the action is
  // enabled, so a test can also press a disabled button and check that nothing happens. An unknown
  // id fails the test but lets it go on.
  void press(const std::string& id) {
    for (std::size_t i = 0; i < card_spec.actions.size(); ++i)
      if (card_spec.actions[i].id == id) {
        events.pressed(i);
        return;
      }
    ADD_FAILURE() << "no action " << id << " on " << card_spec.title;
  }
};

// The user: steps taken in order, each on the card whose title it names.
struct Step {
  // Compared with the card's title in run_until; the step waits in the queue until a card with
  // exactly this title is up.
  std::string title;
  std::function<void(ShownCard&)> act;
};

class ScriptedUser {
 public:
  // Every card shown so far, oldest first. Entries stay after their card has closed, so tests can
  // inspect them afterwards.
  std::vector<ShownCard> seen;
  std::deque<Step> steps;
  std::function<void()> pump;  // runs the main loop's work while a card waits

  // The returned function and the views it makes point back to this object, which therefore has to
  // outlive them.
  CardViewFactory factory() {
    return [this](const CardSpec& card_spec, CardViewEvents events) -> std::unique_ptr<CardView> {
      seen.push_back(ShownCard{card_spec, std::move(events)});
      return std::make_unique<View>(*this, seen.size() - 1);
    };
  }

 private:
  class View : public CardView {
   public:
    View(ScriptedUser& user, std::size_t index) : user_(user), index_(index) {}
    // Looked up by index each time: another card appends to seen, and the vector may then move its
    // elements, which would leave a stored reference dangling.
    ShownCard& card() { return user_.seen[index_]; }
    std::string field_text() override { return card().field; }
    bool checkbox_checked() override { return false; }
    void set_message(CardMessage kind, const std::string& text) override {
      // Only the latest message is kept, which is what a user would see under the field.
      card().message = kind;
      card().message_text = text;
    }
    void focus_field() override {}
    void set_field_focused(bool) override {}
    void set_action_enabled(std::size_t index, bool, bool) override {
      card().enabled.push_back(index);
    }
    // Stands in for the card's event loop. Steps for this card run first, then the pump until the
    // card is finished. With a key-card step followed by a storage-card step, the key card takes
    // the first and leaves the second for the next card.
    void run_until(const std::function<bool()>& finished) override {
      while (!finished() && !user_.steps.empty() &&
             user_.steps.front().title == card().card_spec.title) {
        // Taken off the queue before it acts, so the front is already the next step while this one
        // runs.
        Step step = std::move(user_.steps.front());
        user_.steps.pop_front();
        step.act(card());
      }
      while (!finished() && user_.pump) user_.pump();
      // With no step and no pump left, the card is closed as if by the user. A script that ends
      // early therefore postpones setup instead of hanging the test.
      if (!finished()) card().events.close_requested();
    }
    // Tests read this flag to tell a card that stayed open after a press from one that went away.
    void hide() override { card().finished = true; }
    void tear_down() override {}

   private:
    ScriptedUser& user_;
    std::size_t index_;
  };
};

// Fills the field before pressing, because the press handler may read it at once through
// field_text().
Step type_and_press(const std::string& title, std::string text, std::string id) {
  return {title, [text, id](ShownCard& card) {
            card.field = text;
            card.press(id);
          }};
}
Step press(const std::string& title, std::string id) {
  return {title, [id](ShownCard& card) { card.press(id); }};
}

// These titles must equal the real card titles to the letter. After a change of wording the steps
// would no longer match, and the cards would close unanswered.
const char* kKeyCard = "Connect your transcription route";
const char* kErrorCard = "The key is not ready yet";
const char* kStorageCard = "The keyring could not save the key";
const char* kPermissionCard = "Allow Sonavel to work";
const char* kPractice = "Test dictation";
const char* kSuccess = "You’re all set";

class ActivationJourneyTest : public ::testing::Test {
 protected:
  // Without this, storing a key could bring up an explanation card that the scripts have no step
  // for.
  void SetUp() override { mark_key_store_explanation_shown(); }

  // Builds ports that write into this fixture. Each call returns a separate set, so a test can
  // replace single functions before handing it to a journey, while the recorded keys, answers and
  // links stay shared.
  ActivationJourneyPorts ports() {
    ActivationJourneyPorts p;
    p.make_view = user.factory();
    // Drops the work. A test that needs posted work to run supplies its own post, as the
    // validation card test does.
    p.post = [](std::function<void()>) {};
    p.write_key = [this](const std::string& key) {
      // Counts down per write: with store_failures at 1 the first write throws and the second one
      // stores the key.
      if (store_failures > 0) {
        --store_failures;
        throw KeychainError("Your keyring is locked.");
      }
      stored.push_back(key);
    };
    p.open_url = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    p.wording = name_the_hotkey(linux_setup_wording(), "F13");
    p.run_validation = [this](
                           const CardSpec&,
                           const std::string& secret) -> std::optional<CredentialValidationResult> {
      // Recorded before the answer is looked up, so a cancelled check is listed as well.
      validated.push_back(secret);
      if (answers.empty()) return std::nullopt;  // cancelled
      C category = answers.front();
      answers.pop_front();
      return validation_result(category);
    };
    return p;
  }

  // Opens the same file anew each time, so a load shows what was really saved and not what a
  // coordinator holds in memory.
  ActivationStore store() { return ActivationStore(dir / "activation.json"); }

  TempDir dir;
  ScriptedUser user;
  // The validation results to hand out, front first; an empty queue means the user cancelled the
  // check.
  std::deque<C> answers;
  std::vector<std::string> validated;
  std::vector<std::string> stored;
  std::vector<std::string> opened;
  int store_failures = 0;
};

// The three statuses share one type, so the compiler does not notice if they are swapped; the
// first is the microphone and the second accessibility.
PermissionSnapshot snapshot(PermissionStatus mic, PermissionStatus ax, PermissionStatus im,
                            bool fn) {
  return PermissionSnapshot{mic, ax, im, fn};
}

TEST_F(ActivationJourneyTest, ANewUsersKeyCardShowsTheWholeChecklist) {
  ActivationCoordinator coordinator(store());
  ActivationJourney journey(coordinator, nullptr, ports());
  EXPECT_EQ(journey.run_preflight(std::nullopt), std::nullopt);  // closed: postponed
  ASSERT_EQ(user.seen.size(), 1u);
  const CardSpec& card = user.seen[0].card_spec;
  EXPECT_EQ(card.title, kKeyCard);
  EXPECT_NE(card.body.find("from this computer to OpenAI"), std::string::npos);
  EXPECT_NE(card.body.find("saved in your keyring (the Secret Service)."), std::string::npos);
  EXPECT_EQ(card.placeholder, "sk-…");
  EXPECT_TRUE(card.secure_entry);
  EXPECT_EQ(card.field_accessibility_label, "OpenAI API key");
  // Collected into pairs so that one comparison covers the text, the status and the order of all
  // five rows.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& row : card.progress) rows.emplace_back(row.title, row.status);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"OpenAI API key", "current"},
                      {"Microphone — Not asked yet", "pending"},
                      {"Accessibility — Not asked yet", "pending"},
                      {"Input Monitoring — Not asked yet", "pending"},
                      {"Test dictation", "pending"}}));
  EXPECT_EQ(store().load().phase, P::credentials_needed);
}

TEST_F(ActivationJourneyTest, AKeyWithoutThePrefixIsRefusedOnTheCardAndNeverChecked) {
  ActivationCoordinator coordinator(store());
  ActivationJourney journey(coordinator, nullptr, ports());
  // All three steps act on one card: the refused key leaves it open, "guide" opens a page and
  // leaves it open too, and "quit" ends it.
  user.steps = {type_and_press(kKeyCard, "pk-0123456789abcdefghijkl", "save"),
                press(kKeyCard, "guide"), press(kKeyCard, "quit")};
  EXPECT_EQ(journey.run_preflight(std::nullopt), std::nullopt);
  EXPECT_EQ(user.seen[0].message, CardMessage::error);
  EXPECT_EQ(user.seen[0].message_text,
            "That does not look like an OpenAI API key. It usually starts with sk-.");
  // The prefix is tested before the validator is asked, so a malformed key is never sent out.
  EXPECT_TRUE(validated.empty());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("/docs/key"));
}

TEST_F(ActivationJourneyTest, ARefusedKeyIsNeverStoredAndTheNextCardSaysWhy) {
  ActivationCoordinator coordinator(store());
  ActivationJourney journey(coordinator, nullptr, ports());
  answers = {C::authentication, C::authentication, C::valid};
  // The typed key has spaces around it, while the list of checked keys below expects it without
  // them.
  user.steps = {type_and_press(kKeyCard, "  " + kKey + " ", "save"),
                {kErrorCard,
                 [](ShownCard& card) {
                   EXPECT_EQ(card.card_spec.body,
                             "OpenAI rejected the key. Create a new secret key and try again.");
                   // Checks the same key again without typing, which uses up the second
                   // authentication answer and brings the error card back for the "change" step.
                   card.press("retry");
                 }},
                press(kErrorCard, "change"),
                {kKeyCard, [](ShownCard& card) {
                   // Empty, with the reason under the field.
                   EXPECT_EQ(card.message, CardMessage::error);
                   EXPECT_EQ(card.message_text,
                             "OpenAI rejected the key. Create a new secret key and try again.");
                   EXPECT_TRUE(card.field.empty());
                   card.field = kOtherKey;
                   card.press("save");
                 }}};
  EXPECT_EQ(journey.run_preflight(std::nullopt), kOtherKey);
  // The first key appears twice, once from "save" and once from "retry"; the third check is the
  // one that succeeds.
  EXPECT_EQ(validated, (std::vector<std::string>{kKey, kKey, kOtherKey}));
  EXPECT_EQ(stored, std::vector<std::string>{kOtherKey});
  EXPECT_EQ(store().load().phase, P::credentials_configured);
}

TEST_F(ActivationJourneyTest, CancellingTheCheckOrLeavingTheErrorCardPostponesSetup) {
  ActivationCoordinator coordinator(store());
  ActivationJourney journey(coordinator, nullptr, ports());
  // The answers queue is still empty, so the check counts as cancelled.
  user.steps = {type_and_press(kKeyCard, kKey, "save")};
  EXPECT_EQ(journey.run_preflight(std::nullopt), std::nullopt);  // no answer: cancelled
  answers = {C::network};
  // The same journey runs a second time: a postponed setup can be taken up again without building
  // a new one.
  user.steps = {type_and_press(kKeyCard, kKey, "save"), press(kErrorCard, "cancel")};
  EXPECT_EQ(journey.run_preflight(std::nullopt), std::nullopt);
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(store().load().phase, P::credentials_needed);
}

TEST_F(ActivationJourneyTest, AFailedStoreOffersRetryWithTheSameKeyAndExplainsOnce) {
  ActivationCoordinator coordinator(store());
  ActivationJourneyPorts p = ports();
  ActivationJourney journey(coordinator, nullptr, p);
  answers = {C::valid};
  store_failures = 1;
  user.steps = {type_and_press(kKeyCard, kKey, "save"), press(kStorageCard, "retry")};
  // Just one answer was queued, so this also shows that the retry writes the key without checking
  // it again; a second check would have come back as cancelled.
  EXPECT_EQ(journey.run_preflight(std::nullopt), kKey);
  EXPECT_EQ(stored, std::vector<std::string>{kKey});
  // The explanation was already shown in this run (SetUp): only key and storage cards.
  ASSERT_EQ(user.seen.size(), 2u);
  EXPECT_EQ(user.seen[1].card_spec.actions.back().title, "Try the keyring again");
  EXPECT_NE(user.seen[1].card_spec.body.find("was not saved. Your keyring is locked."),
            std::string::npos);

  // "Use another key" goes back to an empty key card; leaving it postpones.
  TempDir other;
  // Needs its own folder, because the run above has already saved a configured key in the
  // fixture's file.
  ActivationCoordinator again(ActivationStore(other / "activation.json"));
  ActivationJourney second(again, nullptr, ports());
  answers = {C::valid};
  store_failures = 1;
  user.seen.clear();
  // No step follows "change", so the new key card closes by itself and the run returns nothing.
  user.steps = {type_and_press(kKeyCard, kKey, "save"), press(kStorageCard, "change")};
  EXPECT_EQ(second.run_preflight(std::nullopt), std::nullopt);
  EXPECT_EQ(user.seen.back().card_spec.title, kKeyCard);
  EXPECT_EQ(again.state().phase, P::credentials_needed);
}

// A keyring locked at the store: the desktop is asked to unlock it and the key is stored
// without a storage card; an unlock the user dismissed leads to that card.
TEST_F(ActivationJourneyTest, ALockedKeyringIsUnlockedBeforeTheKeyIsStored) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "unlocked" : "dismissed");
    TempDir folder;
    ActivationCoordinator coordinator(ActivationStore(folder / "activation.json"));
    ActivationJourneyPorts p = ports();
    int unlocks = 0;
    bool locked = true;
    // Replaces the fixture's writer before the journey is built. It refuses for as long as locked
    // is true, and reports that as a state, not just as text.
    p.write_key = [&](const std::string& key) {
      if (locked) throw KeyStoreError({KeyStoreState::locked, ""});
      stored.push_back(key);
    };
    p.unlock_key_store = [&] {
      ++unlocks;
      // An answered prompt clears the lock, so the next write goes through; a dismissed one leaves
      // it in place.
      locked = !answered;
      return answered;
    };
    ActivationJourney journey(coordinator, nullptr, p);
    answers = {C::valid};
    stored.clear();
    user.seen.clear();
    // In the unlocked round the storage step is never reached; the next round overwrites what is
    // left of the script.
    user.steps = {type_and_press(kKeyCard, kKey, "save"), press(kStorageCard, "cancel")};
    EXPECT_EQ(journey.run_preflight(std::nullopt),
              answered ? std::optional<std::string>(kKey) : std::nullopt);
    // One prompt in both rounds: a dismissed unlock must not be asked for again on its own.
    EXPECT_EQ(unlocks, 1);
    EXPECT_EQ(stored.size(), answered ? 1u : 0u);
    EXPECT_EQ(user.seen.back().card_spec.title, answered ? kKeyCard : kStorageCard);
  }
}

TEST_F(ActivationJourneyTest, ExistingKeysSkipTheKeyCardAndAVanishedKeyAsksAgain) {
  ActivationCoordinator coordinator(store());
  ActivationJourney journey(coordinator, nullptr, ports());
  // A key passed in counts as already stored: it comes back unchanged, without a card or a check.
  EXPECT_EQ(journey.run_preflight(kKey), kKey);
  EXPECT_TRUE(user.seen.empty());
  EXPECT_EQ(store().load().phase, P::credentials_configured);
  // The stored key disappeared: back to the key step.
  EXPECT_EQ(journey.run_preflight(std::nullopt), std::nullopt);
  EXPECT_EQ(user.seen.at(0).card_spec.title, kKeyCard);
  // The saved flag is cleared too, so a restart would also begin at the key step.
  EXPECT_FALSE(store().load().credentials_configured);
}

TEST_F(ActivationJourneyTest, TheReviewRechecksOpensGuidesAndGoesOnWithTheFallback) {
  ActivationCoordinator coordinator(store());
  // Moves the state past the key step directly, so the test starts at the permissions.
  coordinator.credentials_saved();
  ActivationJourney journey(coordinator, nullptr, ports());
  std::deque<PermissionSnapshot> reads = {
      snapshot(PermissionStatus::granted, PermissionStatus::denied,
               PermissionStatus::not_determined, false),
      snapshot(PermissionStatus::granted, PermissionStatus::granted, PermissionStatus::denied,
               false)};
  auto read = [&] {
    PermissionSnapshot next = reads.front();
    // The last snapshot stays in the queue, so any number of later reads get the same answer and
    // front() never meets an empty deque.
    if (reads.size() > 1) reads.pop_front();
    return next;
  };
  user.steps = {{kPermissionCard,
                 [&](ShownCard& card) {
                   // The phase is on disk before the user answers, so a restart at this point
                   // resumes at the review.
                   EXPECT_EQ(store().load().phase, P::permissions_incomplete);
                   EXPECT_NE(card.card_spec.body.find("F13 is not available now"),
                             std::string::npos);
                   // Row 0 is the API key, so the microphone is row 1 and accessibility row 2.
                   EXPECT_EQ(card.card_spec.progress[2].title, "Accessibility — Needs attention");
                   EXPECT_EQ(card.card_spec.progress[2].status, "warning");
                   EXPECT_EQ(card.card_spec.progress[1].status, "complete");
                   card.press("settings");  // stays open
                   EXPECT_FALSE(card.finished);
                   // Reads the permissions again and shows the result on a new card, which makes
                   // two cards in seen.
                   card.press("check");
                 }},
                press(kPermissionCard, "continue")};
  EXPECT_TRUE(journey.review_permissions(read));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("/docs/accessibility"));
  EXPECT_EQ(user.seen.size(), 2u);
  ActivationState state = store().load();
  // The last snapshot still has one permission denied and no fn key; "continue" goes on
  // regardless.
  EXPECT_EQ(state.phase, P::ready_for_first_dictation);
  EXPECT_TRUE(state.permissions_reviewed);

  // Everything granted: the card offers the practice straight away; "later" stops.
  ActivationJourney fresh(coordinator, nullptr, ports());
  user.steps = {{kPermissionCard, [](ShownCard& card) {
                   EXPECT_EQ(card.card_spec.actions.back().title, "Practice first dictation");
                   card.press("later");
                 }}};
  EXPECT_FALSE(fresh.review_permissions([] {
    return snapshot(PermissionStatus::granted, PermissionStatus::granted, PermissionStatus::granted,
                    true);
  }));
  // Choosing "later" returns false but does not move the saved phase back.
  EXPECT_EQ(store().load().phase, P::ready_for_first_dictation);
  EXPECT_TRUE(store().load().fn_available);
}

TEST_F(ActivationJourneyTest, ThePracticeCompletesOnlyWithARealInsertion) {
  ActivationCoordinator coordinator(store());
  coordinator.credentials_saved();
  // Puts the state right before the practice, so no review card comes first.
  coordinator.ready_for_first_dictation(true);
  ActivationJourney journey(coordinator, nullptr, ports());
  auto read = [] {
    return snapshot(PermissionStatus::granted, PermissionStatus::granted, PermissionStatus::granted,
                    true);
  };
  // Leaving first keeps the phase; reports without a card change only the state machine.
  user.steps = {{kPractice, [&](ShownCard& card) {
                   EXPECT_FALSE(card.card_spec.secure_entry);
                   EXPECT_EQ(card.card_spec.placeholder, "Your words will appear here");
                   card.press("finish");  // disabled
                   EXPECT_FALSE(card.finished);
                   // Both reports change the message of the open card, the later one replacing the
                   // earlier, and neither completes the setup.
                   journey.note_microphone_failed();
                   EXPECT_EQ(card.message_text, PRACTICE_MICROPHONE_MESSAGE);
                   journey.note_insertion_failed();
                   EXPECT_EQ(card.message_text, PRACTICE_NOT_INSERTED_MESSAGE);
                   card.press("later");
                 }}};
  EXPECT_FALSE(journey.present_first_dictation(read));
  // Showing the card has already moved the phase on, and leaving it does not undo that.
  EXPECT_EQ(store().load().phase, P::waiting_for_first_insertion);
  EXPECT_FALSE(journey.practice_card_open());

  // The next attempt skips the review and shows the practice card again.
  EXPECT_TRUE(journey.review_permissions(read));
  user.steps = {{kPractice,
                 [&](ShownCard& card) {
                   EXPECT_TRUE(journey.practice_card_open());
                   EXPECT_TRUE(journey.note_insertion_succeeded());
                   EXPECT_EQ(card.message, CardMessage::confirmation);
                   EXPECT_EQ(card.message_text, PRACTICE_INSERTED_MESSAGE);
                   EXPECT_TRUE(store().load().completed);  // saved before Finish
                   card.press("finish");
                 }},
                press(kSuccess, "done")};
  // True comes after the success card has been answered as well, which is the last one shown.
  EXPECT_TRUE(journey.present_first_dictation(read));
  EXPECT_EQ(user.seen.back().card_spec.title, kSuccess);
  // With no practice card open, the report returns false, unlike the one made during the practice.
  EXPECT_FALSE(journey.note_insertion_succeeded());
}

TEST_F(ActivationJourneyTest, AnInsertionCompletesSetupEvenWhenTheCardIsClosed) {
  ActivationCoordinator coordinator(store());
  coordinator.credentials_saved();
  // The false argument leads to the card text that names the capsule's menu instead of a key.
  coordinator.ready_for_first_dictation(false);
  ActivationJourney journey(coordinator, nullptr, ports());
  user.steps = {{kPractice, [&](ShownCard& card) {
                   EXPECT_NE(card.card_spec.body.find("Choose Listen from the capsule’s menu"),
                             std::string::npos);
                   journey.note_insertion_succeeded();
                   // Closes the window without pressing "finish", after the insertion has been
                   // reported.
                   card.events.close_requested();
                 }}};
  EXPECT_TRUE(journey.present_first_dictation({}));
  EXPECT_NE(user.seen.back().card_spec.title, kSuccess);
  // A coordinator built from the file alone knows about the completion, so it was saved and would
  // survive a restart.
  EXPECT_TRUE(ActivationCoordinator(store()).completed());
}

TEST_F(ActivationJourneyTest, TheValidationCardChecksOnAWorkerAndCancelWins) {
  PlainMainLoop loop;
  struct Slow : CredentialValidator {
    // Atomic, because the test's thread sets it while the worker polls it. Until then the worker
    // stays inside validate, which keeps the card waiting for as long as the test wants.
    std::atomic<bool> release{false};
    CredentialValidationResult validate(const std::string&) override {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return validation_result(C::quota_billing);
    }
  };
  auto validator = std::make_shared<Slow>();
  std::atomic<int> posts{0};
  MainThreadPost post = [&loop, &posts](std::function<void()> work) {
    loop.post(std::move(work));
    // Raised after the work is queued, so a count of 2 means that both results are already in the
    // loop.
    ++posts;
  };
  CardSpec card_spec = activation_validation_card_spec(ActivationState{}, linux_setup_wording());
  // Called repeatedly while the card waits: it lets the worker finish, then gives the loop 5 ms to
  // deliver the posted result to the card.
  user.pump = [&] {
    validator->release = true;
    loop.run_for(std::chrono::milliseconds(5));
  };
  auto result = run_validation_card(card_spec, validator, kKey, user.factory(), post);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->category, C::quota_billing);

  // Cancel pressed first: nothing is returned, and the late finish finds no card.
  auto late = std::make_shared<Slow>();
  // Without a pump no posted work can run while this card is up, so the press on "cancel" decides
  // the outcome.
  user.pump = nullptr;
  user.steps = {press("Checking the transcription route", "cancel")};
  EXPECT_EQ(run_validation_card(card_spec, late, kKey, user.factory(), post), std::nullopt);
  // Released after the card has gone. The worker still posts through loop and posts, which are
  // locals, so the test waits for the second post before they are destroyed.
  late->release = true;
  while (posts.load() < 2) loop.run_for(std::chrono::milliseconds(5));
  // One more pass, in case the second result was queued just as the last pass ended; running it
  // must do no harm although its card is gone.
  loop.run_for(std::chrono::milliseconds(5));
}

}  // namespace
}  // namespace sonavel
