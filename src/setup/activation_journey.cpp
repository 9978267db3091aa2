/*
 * Runs the first-run setup as a chain of cards: API key, permissions, then a test dictation. The
 * spec builders turn the current ActivationState into a CardSpec whose action ids are the contract
 * with ActivationJourney, which shows the card, branches on the id that comes back and reports
 * progress to the coordinator. ActivationSetup keeps the coordinator and the current journey;
 * `preflight` must run first, because the later calls do nothing without a journey. A key is
 * validated before it is stored, and the coordinator hears of it after the write. A step the user
 * leaves returns nullopt or false, which postpones setup. Cards belong to the main thread; the
 * validation worker is the one thread started here.
 */
#include "setup/activation_journey.h"

#include <mutex>
#include <thread>
#include <utility>

#include "common/errors.h"
#include "common/log.h"
#include "common/product.h"
#include "common/strings.h"
#include "common/threads.h"
#include "desktop/api_key.h"

namespace sonavel {

namespace {

constexpr const char* kSetupKicker = "Sonavel";

// Kept for the life of the process and not reset here, so a second journey does not explain the
// key store again.
bool key_store_explained = false;

bool permission_rows_current(const ActivationState& state) {
  return state.credentials_configured && (state.phase == ActivationPhase::credentials_configured ||
                                          state.phase == ActivationPhase::permissions_incomplete);
}

bool practice_row_current(const ActivationState& state) {
  return state.phase == ActivationPhase::ready_for_first_dictation ||
         state.phase == ActivationPhase::waiting_for_first_insertion;
}

// `dismiss_id` repeats the id of one of the card's own buttons. A card that cannot be shown is
// answered with that id too, so it takes the same branch in the journey as the button does.
CardSpec setup_card(std::string title, std::string body, std::vector<CardAction> actions,
                    std::string dismiss_id, const ActivationState& state,
                    const std::optional<PermissionSnapshot>& snapshot,
                    const SetupWording& wording) {
  CardSpec card_spec{std::move(title), std::move(body), std::move(actions), kSetupKicker};
  card_spec.dismiss_id = std::move(dismiss_id);
  card_spec.progress = activation_progress_items(state, snapshot, wording);
  return card_spec;
}

// The shared state of one validation card and its worker. The session pointer is touched on
// the main thread only; the result is handed over under the mutex.
struct ValidationRun {
  std::mutex mutex;
  std::optional<CredentialValidationResult> result;
  // Null once the card is gone. The posted task tests it, because that task can run after the
  // CardSession on the caller's stack has been destroyed.
  CardSession* session = nullptr;
};

}  // namespace

// Gives the log a short kind instead of the exception's text, which might carry details that do
// not belong there.
std::string card_failure_kind(const std::exception& error) {
  if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->kind();
  return "Error";
}

bool key_store_explanation_shown() {
  return key_store_explained;
}

void mark_key_store_explanation_shown() {
  key_store_explained = true;
}

// Returns the verdict, or nullopt when the user left the card before the check ended. The check
// runs on a worker while `present` keeps the card up; the worker's posted task then finishes the
// card with "validated", which tells a finished check apart from a cancel.
std::optional<CredentialValidationResult> run_validation_card(
    const CardSpec& card_spec, std::shared_ptr<CredentialValidator> validator,
    const std::string& secret, const CardViewFactory& make_view, const MainThreadPost& post) {
  if (!validator) return validation_result(CredentialValidationCategory::unknown);
  // With no way to draw a card or to get back to the main thread, the check runs here and blocks
  // the caller.
  if (!make_view || !post) return validator->validate(secret);

  // Shared ownership lets the worker write its result even after this function has returned on a
  // cancel.
  auto run = std::make_shared<ValidationRun>();
  CardSession session(card_spec, {}, make_view);
  run->session = &session;
  // Cancel may win: the worker then finishes on its own and its hand-off finds no card. It
  // owns everything it touches, so it is left to end by itself.
  std::thread([run, validator, secret, post] {
    set_current_thread_name("activation-credential-validation");
    CredentialValidationResult result = validator->validate(secret);
    {
      // The result is stored before the task is posted, so whoever sees "validated" finds it in
      // place. The lock ends with this block and is not held during `post`.
      std::lock_guard lock(run->mutex);
      run->result = std::move(result);
    }
    try {
      post([run] {
        if (run->session) run->session->finish("validated");
      });
    } catch (...) {
      // The loop is gone: nobody is waiting for this result any more.
    }
  }).detach();
  try {
    session.present();
  } catch (...) {
    // Cleared on this path as well, since the rethrow destroys `session` while the worker may
    // still post its task.
    run->session = nullptr;
    throw;
  }
  run->session = nullptr;
  // `present` came back without any action having ended the card, which is different from a
  // cancel: the caller still needs a verdict.
  if (!session.finished()) {
    // No window could be made: wait for the check itself.
    log_stage("validation card unavailable; checking the key without it");
    return validator->validate(secret);
  }
  // Any other action is the user leaving; the worker's later result is dropped with the last
  // reference to `run`.
  if (session.result().action != "validated") return std::nullopt;
  std::lock_guard lock(run->mutex);
  return run->result ? *run->result : validation_result(CredentialValidationCategory::unknown);
}

// Builds the checklist in fixed order: key, permissions, test dictation. For example, with a saved
// key and phase `permissions_incomplete` the key is "complete", the permission rows are built with
// "current" and the test is "pending"; without a key those become "current", "pending" and
// "pending".
std::vector<CardProgressItem> activation_progress_items(
    const ActivationState& state, const std::optional<PermissionSnapshot>& snapshot,
    const SetupWording& wording) {
  std::vector<CardProgressItem> rows;
  rows.push_back({"OpenAI API key", state.credentials_configured ? "complete" : "current", ""});
  // Cards shown before permissions have been read pass no snapshot, and a default one stands in so
  // that the rows still appear.
  std::vector<CardProgressItem> permissions =
      permission_progress_rows(snapshot.value_or(PermissionSnapshot{}), wording,
                               permission_rows_current(state) ? "current" : "pending");
  rows.insert(rows.end(), permissions.begin(), permissions.end());
  rows.push_back({"Test dictation",
                  state.completed               ? "complete"
                  : practice_row_current(state) ? "current"
                                                : "pending",
                  ""});
  return rows;
}

// `run_api_key_step` goes on only for "save" and takes any other result as postponing. "guide" is
// therefore served by the action callback while the card stays up, and must not end it.
CardSpec activation_api_key_card_spec(const ActivationState& state, const SetupWording& wording,
                                      const std::string& error) {
  CardSpec card_spec = setup_card(
      "Connect your transcription route",
      "Sonavel sends dictation audio directly from " + wording.this_computer +
          " to OpenAI using your own API key. OpenAI API usage is billed separately from "
          "Sonavel and separately from any ChatGPT subscription. The key will be validated "
          "against the transcription route before it is saved in " +
          wording.key_store + ".",
      {{"guide", "How to create a key", "quiet", false},
       {"quit", "Finish later", "secondary"},
       {"save", "Validate key", "primary"}},
      "quit", state, std::nullopt, wording);
  card_spec.placeholder = std::string(API_KEY_PREFIX) + "…";
  card_spec.field_accessibility_label = "OpenAI API key";
  card_spec.validate = [](const std::string& text) { return api_key_error(text); };
  card_spec.secure_entry = true;
  // Left unset when there is nothing to report, so a first visit opens without an error.
  if (!error.empty()) card_spec.initial_error = error;
  return card_spec;
}

CardSpec activation_validation_card_spec(const ActivationState& state,
                                         const SetupWording& wording) {
  CardSpec card_spec =
      setup_card("Checking the transcription route",
                 "Sonavel is asking OpenAI whether this key can open the Realtime "
                 "transcription route. The key is kept out of logs and diagnostics.",
                 {{"cancel", "Cancel", "secondary"}}, "cancel", state, std::nullopt, wording);
  card_spec.busy = true;
  return card_spec;
}

// "retry" checks the same key again, "change" returns to the key card, and anything else postpones
// setup.
CardSpec activation_validation_error_card_spec(const ActivationState& state,
                                               const CredentialValidationResult& result,
                                               const SetupWording& wording) {
  return setup_card("The key is not ready yet", result.message,
                    {{"cancel", "Finish later", "quiet"},
                     {"change", "Use another key", "secondary"},
                     {"retry", "Try again", "primary"}},
                    "cancel", state, std::nullopt, wording);
}

// The only button is also the dismiss id: this card informs and offers no choice, and `save_key`
// ignores its result.
CardSpec activation_keychain_card_spec(const ActivationState& state, const SetupWording& wording) {
  return setup_card(wording.key_store_title, wording.key_store_body,
                    {{"continue", "Continue", "primary"}}, "continue", state, std::nullopt,
                    wording);
}

// A non-empty `problem` is placed between two sentences, so it should be a full sentence itself:
// "The keyring is locked." gives "The key was validated but was not saved. The keyring is locked.
// Sonavel will not put…". An empty one selects the general wording.
CardSpec activation_storage_error_card_spec(const ActivationState& state,
                                            const SetupWording& wording,
                                            const std::string& problem) {
  std::string body = problem.empty()
                         ? wording.storage_error_body
                         : "The key was validated but was not saved. " + problem +
                               " Sonavel will not put the key in preferences or continue with "
                               "an insecure copy.";
  return setup_card(wording.storage_error_title, body,
                    {{"cancel", "Finish later", "quiet"},
                     {"change", "Use another key", "secondary"},
                     {"retry", wording.storage_retry, "primary"}},
                    "cancel", state, std::nullopt, wording);
}

// Both variants offer "continue", so missing permissions do not block practice; only its label and
// the neighbouring buttons change. "settings" is served by the callback while the card stays up.
CardSpec activation_permission_card_spec(const ActivationState& state,
                                         const PermissionSnapshot& snapshot,
                                         const SetupWording& wording) {
  std::string body = wording.permission_intro + " " + wording.reopen_note + " " +
                     wording.blocked_fallback + "\n\n";
  std::vector<CardAction> actions;
  if (snapshot.all_verifiably_granted()) {
    body += "All three permissions are currently confirmed.";
    actions = {{"later", "Finish later", "secondary"},
               {"continue", "Practice first dictation", "primary"}};
  } else {
    // The two texts are joined without a separator, so the wording itself has to supply any space
    // between them.
    body += (snapshot.fn_available ? wording.fn_working : wording.fn_unavailable) +
            wording.unavailable_note;
    actions = {{"settings", wording.settings_action, "quiet", false},
               {"continue", "Practice with fallback", "secondary"},
               {"check", "Check again", "primary"}};
  }
  return setup_card("Allow Sonavel to work", body, std::move(actions), "later", state, snapshot,
                    wording);
}

// "finish" starts disabled and is enabled by `note_insertion_succeeded`, so the button cannot be
// used before a dictation has really been inserted.
CardSpec activation_first_dictation_card_spec(const ActivationState& state,
                                              const PermissionSnapshot& snapshot,
                                              const SetupWording& wording) {
  CardSpec card_spec =
      setup_card("Test dictation",
                 snapshot.fn_available ? wording.practice_with_fn : wording.practice_fallback,
                 {{"settings", "Permission settings", "quiet", false},
                  {"later", "Finish later", "secondary"},
                  {"finish", "Finish", "primary", true, false}},
                 "later", state, snapshot, wording);
  card_spec.placeholder = "Your words will appear here";
  card_spec.field_accessibility_label = "Dictation test field";
  card_spec.secure_entry = false;
  return card_spec;
}

// Built without `setup_card`, so it carries no progress rows and needs no state.
CardSpec activation_success_card_spec() {
  CardSpec card_spec{"You’re all set",
                     "Look for the orb on your screen. It shows when Sonavel is listening and "
                     "responding to your dictation.",
                     {{"done", "Done", "primary"}},
                     kSetupKicker};
  card_spec.dismiss_id = "done";
  card_spec.illustration_kind = "orb";
  card_spec.illustration_label = "The green Sonavel";
  return card_spec;
}

ActivationJourney::ActivationJourney(ActivationCoordinator& coordinator,
                                     std::shared_ptr<CredentialValidator> validator,
                                     ActivationJourneyPorts ports)
    : coordinator_(coordinator), validator_(std::move(validator)), ports_(std::move(ports)) {}

ActivationJourney::~ActivationJourney() = default;

// Turns any std::exception from the card into a result holding the card's dismiss id, so callers
// need no failure branch of their own. `what` only labels the log line.
CardResult show_card_or_dismiss(const CardSpec& card_spec, CardActionHandler on_action,
                                const CardViewFactory& make_view, const std::string& what) {
  try {
    return run_onboarding_card(card_spec, std::move(on_action), make_view);
  } catch (const std::exception& error) {
    log_stage(what + " card failed (" + card_failure_kind(error) + ")");
    return CardResult{card_spec.dismiss_id};
  }
}

CardResult ActivationJourney::show(const CardSpec& card_spec, CardActionHandler on_action) {
  // A card that cannot be shown counts as dismissed: setup is postponed, never failed.
  return show_card_or_dismiss(card_spec, std::move(on_action), ports_.make_view, "setup");
}

// With no permission named, the guide for input monitoring is opened.
void ActivationJourney::open_settings_for(const std::optional<std::string>& kind) {
  // There are no privacy panes here: each permission's guide says what to do instead.
  open_named_guide(permission_guide_name(kind.value_or("input_monitoring")), ports_.open_url);
}

// Returns the key to use, or nullopt when there is none. Once setup is complete the argument is
// passed back untouched, even when empty, so a key missing later is not asked for here.
std::optional<std::string> ActivationJourney::run_preflight(
    const std::optional<std::string>& existing_api_key) {
  if (coordinator_.completed()) return existing_api_key;
  if (existing_api_key) {
    // A key that exists although the state does not know of it, such as one stored earlier, is
    // recorded without showing a card.
    if (!state().credentials_configured) coordinator_.credentials_saved();
    return existing_api_key;
  }
  // A state that claims a key while none was found is corrected as missing; otherwise this is a
  // first request. Either report comes before the card, whose progress rows are built from the
  // state.
  if (state().credentials_configured) {
    coordinator_.credentials_missing();
  } else {
    coordinator_.need_credentials();
  }
  return run_api_key_step();
}

// A `run_validation` port replaces both the card and the worker; otherwise the real card runs. In
// both cases nullopt means the user cancelled.
std::optional<CredentialValidationResult> ActivationJourney::validate(const std::string& secret) {
  CardSpec card_spec = activation_validation_card_spec(state(), ports_.wording);
  if (ports_.run_validation) return ports_.run_validation(card_spec, secret);
  return run_validation_card(card_spec, validator_, secret, ports_.make_view, ports_.post);
}

// The outer loop asks for a key and the inner one checks and stores it. For example, a refused key
// answered with "change" leaves the inner loop, and the key card opens again with the refusal
// text; "retry" stays inside and checks the same key without asking for it again.
std::optional<std::string> ActivationJourney::run_api_key_step() {
  std::string shown_error;
  while (true) {
    CardResult entered = show(activation_api_key_card_spec(state(), ports_.wording, shown_error),
                              [this](const std::string& id) -> std::optional<std::string> {
                                if (id == "guide") open_named_guide("key", ports_.open_url);
                                return std::nullopt;
                              });
    if (entered.action != "save") return std::nullopt;
    // The trimmed text is what gets validated, stored and returned, so the three cannot differ by
    // pasted whitespace.
    const std::string secret = trim(entered.text);
    // Cleared for each new key, so choosing another key after a storage problem opens the card
    // without an old refusal.
    shown_error.clear();
    while (true) {
      std::optional<CredentialValidationResult> result = validate(secret);
      if (!result) return std::nullopt;
      log_stage("API key check: " + std::string(credential_category_value(result->category)));
      if (result->valid()) {
        // Three outcomes: true is stored, false asks for another key, nullopt postpones setup.
        std::optional<bool> saved = save_key(secret);
        if (!saved) return std::nullopt;
        if (*saved) return secret;
        break;  // another key
      }
      CardResult choice =
          show(activation_validation_error_card_spec(state(), *result, ports_.wording));
      if (choice.action == "retry") continue;
      if (choice.action != "change") return std::nullopt;
      // The key card again, empty, still saying why the last key was refused.
      shown_error = result->message;
      break;
    }
  }
}

// Stores an already validated key: true when stored, false when the user wants to enter another,
// nullopt when setup is postponed. Each pass of the loop writes the same key again without
// validating it anew.
std::optional<bool> ActivationJourney::save_key(const std::string& secret) {
  if (!key_store_explanation_shown()) {
    // Marked before showing, so a card that fails to appear is not tried again on the next save.
    mark_key_store_explanation_shown();
    show(activation_keychain_card_spec(state(), ports_.wording));
  }
  std::string problem;
  while (true) {
    try {
      // Thrown inside the try so that a missing port ends in the general handler below and gets
      // the same storage error card as a failed write.
      if (!ports_.write_key) throw Error("no key store");
      ports_.write_key(secret);
      // Reached only when the write did not throw, so a failed write is not recorded as a
      // configured key.
      coordinator_.credentials_saved();
      return true;
    } catch (const KeychainError& error) {
      // A locked keyring: the desktop asks for its password (as the keyring card said it
      // would), then the key is stored again.
      if (const auto* refused = dynamic_cast<const KeyStoreError*>(&error);
          refused && refused->status().state == KeyStoreState::locked && ports_.unlock_key_store &&
          ports_.unlock_key_store())
        continue;
      // The store's message is written for the user and never holds the key.
      problem = friendly_exception(error);
      log_stage("API key not stored: " + problem);
    } catch (const std::exception& error) {
      // Drops a message left by an earlier pass. This exception's text was not written for the
      // user, so the card falls back to its general wording and the log gets only the kind.
      problem.clear();
      log_stage("API key not stored (" + card_failure_kind(error) + ")");
    }
    CardResult choice = show(activation_storage_error_card_spec(state(), ports_.wording, problem));
    if (choice.action == "retry") continue;
    if (choice.action == "change") return false;
    return std::nullopt;
  }
}

// Returns true when the user may go on to the test dictation. "check" reads the permissions afresh
// and rebuilds the card; any answer other than "check" or "continue" postpones setup.
bool ActivationJourney::review_permissions(
    const std::function<PermissionSnapshot()>& read_snapshot) {
  if (coordinator_.completed()) return false;
  // Permissions were already passed in this phase, so no card is shown. `last_snapshot_` is not
  // filled here, and `present_first_dictation` then reads its own.
  if (state().phase == ActivationPhase::waiting_for_first_insertion) return true;
  while (true) {
    PermissionSnapshot snapshot = read_snapshot ? read_snapshot() : PermissionSnapshot{};
    last_snapshot_ = snapshot;
    // Reported before the card is built, so its progress rows match the snapshot just read.
    if (snapshot.all_verifiably_granted()) {
      coordinator_.ready_for_first_dictation(snapshot.fn_available);
    } else {
      coordinator_.permissions_incomplete(true, snapshot.fn_available);
    }
    // The callback holds a copy of this snapshot, so "settings" keeps pointing at the same next
    // permission until "check" takes a new reading.
    CardResult choice = show(activation_permission_card_spec(state(), snapshot, ports_.wording),
                             [this, snapshot](const std::string& id) -> std::optional<std::string> {
                               if (id == "settings")
                                 open_settings_for(snapshot.next_settings_permission());
                               return std::nullopt;
                             });
    if (choice.action == "check") continue;
    if (choice.action == "continue") {
      // Needed when the user continues with permissions still missing, as the state was set to
      // incomplete above; without it `present_first_dictation` would refuse to start.
      coordinator_.ready_for_first_dictation(snapshot.fn_available);
      return true;
    }
    return false;
  }
}

// Shows the practice card and returns whether setup is complete afterwards. The insertion itself
// arrives through `note_insertion_succeeded` while `present` is running.
bool ActivationJourney::present_first_dictation(
    const std::function<PermissionSnapshot()>& read_snapshot) {
  if (coordinator_.completed()) return false;
  if (state().phase == ActivationPhase::ready_for_first_dictation)
    coordinator_.first_dictation_started();
  // Checked after the start was reported, so both a fresh start and a practice resumed in the
  // waiting phase pass; every other phase is turned away.
  if (state().phase != ActivationPhase::waiting_for_first_insertion) return false;
  // Prefers the reading behind the permission card, so both cards describe the same situation.
  PermissionSnapshot snapshot =
      last_snapshot_ ? *last_snapshot_ : (read_snapshot ? read_snapshot() : PermissionSnapshot{});

  CardSpec card_spec = activation_first_dictation_card_spec(state(), snapshot, ports_.wording);
  CardSession session(
      card_spec,
      [this, snapshot](const std::string& id) -> std::optional<std::string> {
        if (id == "settings") open_settings_for(snapshot.next_settings_permission());
        return std::nullopt;
      },
      ports_.make_view);
  // Points at a local session, so it is valid only while `present` runs. The catch below lets a
  // failed card reach the line that clears it.
  practice_ = &session;
  try {
    session.present();
  } catch (const std::exception& error) {
    log_stage("setup card failed (" + card_failure_kind(error) + ")");
  }
  practice_ = nullptr;
  // The coordinator decides, not the button: leaving with "later" after a successful insertion
  // still returns true, only without the success card.
  if (!coordinator_.completed()) return false;
  if (session.result().action == "finish") show(activation_success_card_spec());
  return true;
}

// Returns true just for an insertion that counted, which needs the waiting phase. It counts even
// when no practice card is up; the card is merely updated if there is one.
bool ActivationJourney::note_insertion_succeeded() {
  if (coordinator_.completed() || state().phase != ActivationPhase::waiting_for_first_insertion)
    return false;
  coordinator_.insertion_succeeded();
  if (practice_) {
    practice_->show_confirmation(PRACTICE_INSERTED_MESSAGE);
    practice_->enable_action("finish", true);
  }
  return true;
}

// Leaves the coordinator alone, so the phase stays as it was and the user can dictate again on the
// same card.
void ActivationJourney::note_insertion_failed() {
  if (practice_) practice_->show_error(PRACTICE_NOT_INSERTED_MESSAGE);
}

void ActivationJourney::note_microphone_failed() {
  if (practice_) practice_->show_error(PRACTICE_MICROPHONE_MESSAGE);
}

ActivationSetup::ActivationSetup(ActivationCoordinator coordinator,
                                 std::shared_ptr<CredentialValidator> validator,
                                 ActivationJourneyPorts ports, PermissionProbes probes,
                                 std::function<std::optional<std::string>()> recover_key)
    : coordinator_(std::move(coordinator)),
      validator_(std::move(validator)),
      ports_(std::move(ports)),
      probes_(std::move(probes)),
      recover_key_(std::move(recover_key)) {}

std::string ActivationSetup::phase() const {
  return std::string(activation_phase_value(coordinator_.state().phase));
}

// Each call starts a new journey and so forgets the last permission snapshot, while progress stays
// in the coordinator kept here.
std::optional<std::string> ActivationSetup::preflight(
    const std::optional<std::string>& existing_key) {
  journey_ = std::make_unique<ActivationJourney>(coordinator_, validator_, ports_);
  return journey_->run_preflight(existing_key);
}

// The returned reader captures `this`, so it must not outlive this object.
std::function<PermissionSnapshot()> ActivationSetup::snapshot_reader(
    std::function<bool()> fn_available) const {
  return [this, fn_available = std::move(fn_available)] {
    // Without a live check, the value last recorded in the state is used.
    bool live = fn_available ? fn_available() : coordinator_.state().fn_available;
    return read_permission_snapshot(probes_, live);
  };
}

bool ActivationSetup::review_permissions(std::function<bool()> fn_available) {
  if (!journey_) return false;
  // A copy is kept before the argument is moved away on the next line; `present_first_dictation`
  // builds its own reader from it.
  fn_available_ = fn_available;
  return journey_->review_permissions(snapshot_reader(std::move(fn_available)));
}

bool ActivationSetup::present_first_dictation() {
  if (!journey_) return false;
  return journey_->present_first_dictation(snapshot_reader(fn_available_));
}

// Reports from dictations before `preflight` are ignored, so callers need not know whether setup
// is running.
void ActivationSetup::insertion_finished(bool inserted) {
  if (!journey_) return;
  if (inserted) {
    journey_->note_insertion_succeeded();
  } else {
    journey_->note_insertion_failed();
  }
}

void ActivationSetup::microphone_failed() {
  if (journey_) journey_->note_microphone_failed();
}

}  // namespace sonavel
