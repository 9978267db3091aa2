#pragma once
// First-run setup as the user goes through it, on top of the activation state: the API key
// card, a validation card while the key is checked against the transcription route, the key
// store explanation, the permission review with live re-checking, and a practice dictation
// into the card's own field, which completes setup when the text really lands. Every setup
// card carries the same checklist of the steps.
//
// Threads: main thread only. The validation card checks the key on a worker thread
// ("activation-credential-validation") that hands its finish to the main thread; insertion
// reports reach an open practice card on the main thread too.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cards/card.h"
#include "cards/card_session.h"
#include "setup/activation_state.h"
#include "setup/credential_validator.h"
#include "setup/first_run.h"
#include "setup/permissions.h"

namespace sonavel {

inline constexpr const char* PRACTICE_INSERTED_MESSAGE =
    "Dictation inserted. Review it, then click Finish.";
inline constexpr const char* PRACTICE_NOT_INSERTED_MESSAGE =
    "Insertion was not confirmed. Click the practice field and try again, or review "
    "Accessibility in Permission settings.";
inline constexpr const char* PRACTICE_MICROPHONE_MESSAGE =
    "The microphone did not open. Use Permission settings, enable Microphone, then try the "
    "practice dictation again.";

// Hands work to the main thread; any thread, never blocks, may drop the work once the loop
// is gone.
using MainThreadPost = std::function<void(std::function<void()>)>;

// Shows the validation card while `validator` checks `secret` on a worker thread. The
// result, or nothing when the user cancelled (a late result is then dropped). Without a
// window (the factory gives no view) the key is checked directly.
std::optional<CredentialValidationResult> run_validation_card(
    const CardSpec& card_spec, std::shared_ptr<CredentialValidator> validator,
    const std::string& secret, const CardViewFactory& make_view, const MainThreadPost& post);

// What the journey is made of; the defaults of the real program are put together by the
// platform, tests replace any of them.
struct ActivationJourneyPorts {
  CardViewFactory make_view;  // no view: the card counts as dismissed
  MainThreadPost post;        // for the validation worker's finish
  // Stores the key; throws with a message fit for the user when it cannot.
  std::function<void(const std::string& key)> write_key;
  // Asks a locked key store to unlock (the desktop's own password prompt); true when it no
  // longer is locked. Null: the store cannot be unlocked from here.
  std::function<bool()> unlock_key_store;
  UrlOpener open_url;
  SetupWording wording;
  // Replaces the validation card (tests): the result, or nothing when cancelled.
  std::function<std::optional<CredentialValidationResult>(const CardSpec& card_spec,
                                                          const std::string& secret)>
      run_validation;
};

// The checklist of every setup card.
std::vector<CardProgressItem> activation_progress_items(
    const ActivationState& state, const std::optional<PermissionSnapshot>& snapshot,
    const SetupWording& wording);

CardSpec activation_api_key_card_spec(const ActivationState& state, const SetupWording& wording,
                                      const std::string& error = "");
CardSpec activation_validation_card_spec(const ActivationState& state, const SetupWording& wording);
CardSpec activation_validation_error_card_spec(const ActivationState& state,
                                               const CredentialValidationResult& result,
                                               const SetupWording& wording);
CardSpec activation_keychain_card_spec(const ActivationState& state, const SetupWording& wording);
// `problem`: the store's own account of the failure (a locked keyring, no keyring...), said
// in place of the generic advice.
CardSpec activation_storage_error_card_spec(const ActivationState& state,
                                            const SetupWording& wording,
                                            const std::string& problem = "");
CardSpec activation_permission_card_spec(const ActivationState& state,
                                         const PermissionSnapshot& snapshot,
                                         const SetupWording& wording);
CardSpec activation_first_dictation_card_spec(const ActivationState& state,
                                              const PermissionSnapshot& snapshot,
                                              const SetupWording& wording);
CardSpec activation_success_card_spec();

// The kind of a card's failure for the log, never its text (it might quote what was typed).
std::string card_failure_kind(const std::exception& error);

// Shows the card; one that fails counts as dismissed, with a log line naming `what` ("setup",
// "runtime") and the kind of the failure.
CardResult show_card_or_dismiss(const CardSpec& card_spec, CardActionHandler on_action,
                                const CardViewFactory& make_view, const std::string& what);

// Process-wide, main thread: the key store explanation is shown at most once per run.
bool key_store_explanation_shown();
void mark_key_store_explanation_shown();

class ActivationJourney {
 public:
  ActivationJourney(ActivationCoordinator& coordinator,
                    std::shared_ptr<CredentialValidator> validator, ActivationJourneyPorts ports);
  ~ActivationJourney();
  ActivationJourney(const ActivationJourney&) = delete;
  ActivationJourney& operator=(const ActivationJourney&) = delete;

  // The key to use, or nothing when the user postponed setup.
  std::optional<std::string> run_preflight(const std::optional<std::string>& existing_api_key);
  // True when the user went on to the practice dictation.
  bool review_permissions(const std::function<PermissionSnapshot()>& read_snapshot);
  // True when setup is complete after the practice card.
  bool present_first_dictation(const std::function<PermissionSnapshot()>& read_snapshot);
  // True when this insertion completed setup.
  bool note_insertion_succeeded();
  void note_insertion_failed();
  void note_microphone_failed();

  // The practice card while it is on screen (tests).
  bool practice_card_open() const { return practice_ != nullptr; }

 private:
  std::optional<std::string> run_api_key_step();
  // true: stored; false: the user wants another key; nothing: setup postponed.
  std::optional<bool> save_key(const std::string& secret);
  std::optional<CredentialValidationResult> validate(const std::string& secret);
  CardResult show(const CardSpec& card_spec, CardActionHandler on_action = {});
  void open_settings_for(const std::optional<std::string>& kind);
  const ActivationState& state() const { return coordinator_.state(); }

  ActivationCoordinator& coordinator_;
  std::shared_ptr<CredentialValidator> validator_;
  ActivationJourneyPorts ports_;
  std::optional<PermissionSnapshot> last_snapshot_;
  CardSession* practice_ = nullptr;  // only while the practice card is on screen
};

// The first-run setup the controller drives: the resumed state and, while setup is pending,
// the journey. `read_snapshot_probes` reads the permissions (without the hotkey's state).
class ActivationSetup final : public FirstRunSetup {
 public:
  // `recover_key` serves `recover_missing_key`; null: nothing can ask.
  ActivationSetup(ActivationCoordinator coordinator, std::shared_ptr<CredentialValidator> validator,
                  ActivationJourneyPorts ports, PermissionProbes probes,
                  std::function<std::optional<std::string>()> recover_key = {});
  bool is_complete() const override { return coordinator_.completed(); }
  std::string phase() const override;
  std::optional<std::string> preflight(const std::optional<std::string>& existing_key) override;
  bool has_journey() const override { return journey_ != nullptr; }
  bool review_permissions(std::function<bool()> fn_available) override;
  bool present_first_dictation() override;
  void insertion_finished(bool inserted) override;
  void microphone_failed() override;
  std::optional<std::string> recover_missing_key() override {
    return recover_key_ ? recover_key_() : std::nullopt;
  }

 private:
  std::function<PermissionSnapshot()> snapshot_reader(std::function<bool()> fn_available) const;

  ActivationCoordinator coordinator_;
  std::shared_ptr<CredentialValidator> validator_;
  ActivationJourneyPorts ports_;
  PermissionProbes probes_;
  std::unique_ptr<ActivationJourney> journey_;
  std::function<bool()> fn_available_;
  std::function<std::optional<std::string>()> recover_key_;
};

}  // namespace sonavel
