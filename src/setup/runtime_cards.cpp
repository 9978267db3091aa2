/*
 * Builds the cards for permissions, the API key and the keyring, and runs the loops that act on
 * the user's answers. The free functions only turn a kind, a snapshot, wording or a result into a
 * card description; the SetupRuntimeCards methods show it and branch on the action id that comes
 * back. Those ids are plain strings shared by a description and the method reading it, so both
 * must change together. A key passes from the entry card through validation, where it may be
 * retried or replaced, and during recovery on to the key store. The view factory, validator,
 * wording and callbacks all come from ports_.
 */
#include "setup/runtime_cards.h"

#include <utility>

#include "common/errors.h"
#include "common/log.h"
#include "common/strings.h"
#include "desktop/api_key.h"

namespace sonavel {

PermissionRecoveryCopy linux_permission_recovery_copy(const std::string& kind) {
  if (kind == "microphone")
    return {"Allow the microphone",
            "Sonavel opens the microphone only while you dictate, and it did not open. Check "
            "that a microphone is connected and not muted in your sound settings, then try "
            "again.",
            "Microphone guide"};
  if (kind == "accessibility")
    return {"Allow cursor insertion",
            "Sonavel inserts at the cursor through the X server’s XTest extension and the "
            "clipboard. This display does not offer them, so dictated text stays ready to "
            "copy instead of being inserted.",
            "Accessibility guide"};
  // Unlike "accessibility", where the display lacks the means to insert, this kind is about one
  // dictation that ended up on the clipboard. Both lead to the same guide.
  if (kind == "insertion")
    return {"Text was copied instead of inserted",
            "Your dictation is on the clipboard. Click the destination and press Control-V now. "
            "To restore automatic insertion, check that the destination accepts pasted text.",
            "Accessibility guide"};
  // Any other kind gets the hotkey text, matching the fallback in permission_guide_name, so the
  // card and the guide it opens agree.
  return {"Use Listen while the hotkey is unavailable",
          "The X11 key listener is not running, so the hotkey cannot be heard. You can use "
          "Listen from the capsule’s menu now; the guide explains what the listener needs.",
          "Hotkey guide"};
}

// Expects the names that next_settings_permission returns; whatever is not one of the first two
// reads as Input Monitoring.
std::string permission_display_name(const std::string& kind) {
  if (kind == "microphone") return "Microphone";
  if (kind == "accessibility") return "Accessibility";
  return "Input Monitoring";
}

CardSpec permission_recovery_card_spec(const std::string& kind) {
  PermissionRecoveryCopy copy = linux_permission_recovery_copy(kind);
  // No settings pane to open here: the guide is the way forward.
  CardSpec card_spec{
      copy.title, copy.body, {{"later", "Later", "quiet"}, {"guide", copy.guide_title, "primary"}}};
  // Names the button on which show_permission_recovery takes no further step.
  card_spec.dismiss_id = "later";
  return card_spec;
}

CardSpec permission_center_card_spec(const PermissionSnapshot& snapshot,
                                     const SetupWording& wording) {
  CardSpec card_spec{"Sonavel permissions", "", {}};
  // Set before the branch because both lists of actions below contain "done".
  card_spec.dismiss_id = "done";
  card_spec.progress = permission_progress_rows(snapshot, wording, "current");
  if (snapshot.all_verifiably_granted()) {
    card_spec.body =
        "Microphone, Accessibility, and Input Monitoring are all confirmed for this running "
        "copy of Sonavel.";
    card_spec.actions = {{"done", "Done", "primary"}};
    return card_spec;
  }
  // Something is always found here, since the all-granted case has returned. The expression must
  // stay the same as in show_permission_center, or the text would name one permission while the
  // guide button opened the page of another. With accessibility denied and the microphone unknown,
  // both pick accessibility.
  const std::string target = snapshot.next_settings_permission().value_or("input_monitoring");
  card_spec.body = permission_display_name(target) +
                   " needs attention. Its guide says what to check on " + wording.this_computer +
                   "; make the change, return to Sonavel, and check again. A status marked "
                   "Unavailable is not being claimed as granted.";
  card_spec.actions = {{"guide", "View guide", "quiet", false},
                       {"done", "Done", "secondary"},
                       {"check", "Check again", "primary"}};
  return card_spec;
}

// The flag changes only words, including "Cancel" in place of "Quit"; the ids are the same in both
// forms, so prompt_for_validated_api_key handles them alike.
CardSpec api_key_card_spec(bool replacing, const SetupWording& wording) {
  CardSpec card_spec =
      replacing ? CardSpec{"Replace your OpenAI API key",
                           "A key is already saved in " + wording.key_store +
                               ". Paste a new one only if you want to replace it. Usage is "
                               "billed to your OpenAI project.",
                           {{"guide", "How to create a key", "quiet", false},
                            {"quit", "Cancel", "secondary"},
                            {"save", "Save and continue", "primary"}}}
                : CardSpec{"Paste your OpenAI API key",
                           "Sonavel uses your OpenAI account. Paste a secret key, then continue. "
                           "The key is stored in " +
                               wording.key_store + " on " + wording.this_computer +
                               " and sent only to OpenAI as an Authorization header. It is "
                               "never sent to Sonavel and is never logged.",
                           {{"guide", "How to create a key", "quiet", false},
                            {"quit", "Quit", "secondary"},
                            {"save", "Save and continue", "primary"}}};
  card_spec.dismiss_id = "quit";
  card_spec.placeholder = std::string(API_KEY_PREFIX) + "…";
  // The check captures nothing, so copies of the card can outlive this function without holding a
  // reference to its locals.
  card_spec.validate = [](const std::string& text) { return api_key_error(text); };
  return card_spec;
}

CardSpec runtime_api_validation_card_spec() {
  CardSpec card_spec{"Checking the OpenAI API key",
                     "Sonavel is confirming that the key can open its transcription route. The "
                     "key is kept out of logs, preferences, and diagnostics.",
                     {{"cancel", "Cancel", "secondary"}}};
  card_spec.busy = true;
  return card_spec;
}

// The message is shown unchanged, so it must already be fit for the user, as the texts of
// validation_result are. "Try again" is offered for each category, whatever the retryable flag
// says.
CardSpec runtime_api_validation_error_card_spec(const CredentialValidationResult& result) {
  return CardSpec{"The API key is not ready",
                  result.message,
                  {{"cancel", "Cancel", "quiet"},
                   {"change", "Use another key", "secondary"},
                   {"retry", "Try again", "primary"}}};
}

CardSpec keychain_storage_error_card_spec(const SetupWording& wording) {
  // The short name opens the title and therefore needs its capital ("The keyring"), while
  // key_store stands inside a sentence ("Unlock your keyring (the Secret Service)").
  return CardSpec{wording.key_store_short + " could not save the OpenAI API key",
                  "Unlock " + wording.key_store +
                      " and try again. Sonavel will not put the OpenAI API key in preferences, "
                      "diagnostics, or an insecure file.",
                  {{"cancel", "Cancel", "secondary"}, {"retry", wording.storage_retry, "primary"}}};
}

CardSpec ready_guide_card_spec(const SetupWording& wording) {
  CardSpec card_spec{"You’re all set",
                     "You will see Sonavel on the screen (right-click it to change its "
                     "design).\n" +
                         wording.ready_hint,
                     {{"done", "Got it", "primary"}}};
  card_spec.dismiss_id = "done";
  card_spec.illustration_kind = "orb";
  card_spec.illustration_label = "The green Sonavel";
  card_spec.checkbox_title = "Don’t show this again";
  return card_spec;
}

// Says "still" because recover_missing_api_key shows it only after an unlock attempt has left the
// keyring locked.
CardSpec locked_keyring_card_spec() {
  CardSpec card_spec{"Your keyring is still locked",
                     "Sonavel keeps your OpenAI API key in your keyring, and it can’t read the "
                     "key until the keyring is unlocked. Choose Unlock and your desktop will ask "
                     "for the keyring’s password again. Sonavel never sees that password.",
                     {{"quit", "Quit", "secondary"}, {"unlock", "Unlock", "primary"}}};
  card_spec.dismiss_id = "quit";
  card_spec.importance = 2;
  return card_spec;
}

// The callers treat an answer they do not look for as declining, so a dismissed card ends their
// loops instead of showing the same card again.
CardResult SetupRuntimeCards::show(const CardSpec& card_spec, CardActionHandler on_action) {
  return show_card_or_dismiss(card_spec, std::move(on_action), ports_.make_view, "runtime");
}

void SetupRuntimeCards::show_permission_recovery(const std::string& kind) {
  CardResult choice = show(permission_recovery_card_spec(kind));
  if (choice.action == "guide") open_named_guide(permission_guide_name(kind), ports_.open_url);
}

PermissionSnapshot SetupRuntimeCards::show_permission_center() {
  while (true) {
    // Each turn reads the permissions afresh, which is all that "Check again" has to do. Without a
    // reader the default snapshot applies: nothing is determined, and accessibility becomes the
    // target.
    PermissionSnapshot snapshot =
        ports_.read_snapshot ? ports_.read_snapshot() : PermissionSnapshot{};
    const std::string target = snapshot.next_settings_permission().value_or("input_monitoring");
    // The handler refers to target by reference, so it must not be called once show has returned
    // and this turn of the loop is over.
    CardResult choice = show(permission_center_card_spec(snapshot, ports_.wording),
                             [&](const std::string& id) -> std::optional<std::string> {
                               if (id == "guide")
                                 open_named_guide(permission_guide_name(target), ports_.open_url);
                               return std::nullopt;
                             });
    // The caller gets the snapshot that the last card displayed; a change made while that card was
    // open is not in it.
    if (choice.action != "check") return snapshot;
  }
}

// The outer loop asks for a key and the inner one tests it. A key is returned only after a valid
// result, and each other way out returns nothing. This method does not store the key; that is left
// to the caller.
std::optional<std::string> SetupRuntimeCards::prompt_for_validated_api_key(bool replacing) {
  while (true) {
    CardResult entered = show(api_key_card_spec(replacing, ports_.wording),
                              [this](const std::string& id) -> std::optional<std::string> {
                                if (id == "guide") open_named_guide("key", ports_.open_url);
                                return std::nullopt;
                              });
    if (entered.action != "save") return std::nullopt;
    // The trimmed text is what gets validated and what is returned, so the key that is stored
    // later is exactly the one that was proved.
    const std::string secret = trim(entered.text);
    while (true) {
      std::optional<CredentialValidationResult> result =
          run_validation_card(runtime_api_validation_card_spec(), ports_.validator, secret,
                              ports_.make_view, ports_.post);
      // No result means the check ended without a verdict. That ends the whole prompt and does not
      // lead back to the entry card.
      if (!result) return std::nullopt;
      if (result->valid()) return secret;
      CardResult choice = show(runtime_api_validation_error_card_spec(*result));
      // Retrying stays in the inner loop with the same secret, so after a network failure the user
      // need not paste it again. "change" leaves only the inner loop, and the outer one shows an
      // empty entry card.
      if (choice.action == "retry") continue;
      if (choice.action == "change") break;
      return std::nullopt;
    }
  }
}

std::optional<std::string> SetupRuntimeCards::recover_missing_api_key(ApiKeyStore& store) {
  KeyStoreStatus status = store.status();
  // Runs only for a locked keyring; in any other state the user is asked for a key straight away.
  // The status tested on each turn is the answer of the latest unlock, so the store is not queried
  // separately.
  while (status.state == KeyStoreState::locked) {
    log_stage("the keyring is locked: asking the desktop to unlock it");
    status = store.unlock();
    if (status.state == KeyStoreState::stored) {
      std::string key = trim(store.stored_key());
      // An unlocked keyring may still hold a blank entry. It does not count as a key: the state is
      // no longer locked, so the next test leaves the loop and the user is asked for one.
      if (!key.empty()) return key;
    }
    if (status.state != KeyStoreState::locked) break;
    if (show(locked_keyring_card_spec()).action != "unlock") return std::nullopt;
  }
  std::optional<std::string> key = prompt_for_validated_api_key(false);
  if (!key) return std::nullopt;
  while (true) {
    try {
      // A failure to store arrives as an exception, so the return below is reached only after the
      // key was saved. Retrying without a card requires an unlock that worked; if the keyring
      // stays locked, the error card appears and the user decides.
      store.store(*key);
      return key;
    } catch (const KeyStoreError& error) {
      // A keyring locked since: the desktop asks for its password, then the store is tried
      // again.
      if (error.status().state == KeyStoreState::locked &&
          store.unlock().state != KeyStoreState::locked)
        continue;
      log_stage("API key not stored: " + std::string(error.what()));
    } catch (const std::exception& error) {
      // Only the kind of an unexpected exception is logged, because its text could contain
      // anything.
      log_stage("API key not stored (" + card_failure_kind(error) + ")");
    }
    // Not stored: the key still serves this run.
    if (!show_key_store_error()) return key;
  }
}

// False means going on without saving. recover_missing_api_key then returns the key all the same,
// so getting a key from it does not prove that the key was stored.
bool SetupRuntimeCards::show_key_store_error() {
  return show(keychain_storage_error_card_spec(ports_.wording)).action == "retry";
}

void SetupRuntimeCards::show_ready_guide() {
  // Both callbacks are optional: without this one the guide is shown on each call, and without the
  // setter below a tick is not remembered.
  if (ports_.ready_guide_is_suppressed && ports_.ready_guide_is_suppressed()) return;
  CardResult result = show(ready_guide_card_spec(ports_.wording));
  // Only the tick is examined, not the action, so it counts however the card was closed. An
  // unticked box writes nothing and cannot undo an earlier choice.
  if (result.checked && ports_.set_ready_guide_suppressed) ports_.set_ready_guide_suppressed(true);
}

}  // namespace sonavel
