#pragma once
// The cards shown outside first-run setup: permission recovery when the microphone,
// insertion or the hotkey turns out to be unavailable, the permission center with live
// re-checking, replacing the API key with validation, the key store's failure, and the
// ready guide. None of them ever fails its caller: a card that cannot be shown counts as
// dismissed.
//
// Threads: main thread; the key check runs on a worker behind the validation card.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cards/card_session.h"
#include "desktop/api_key.h"
#include "setup/activation_journey.h"
#include "setup/credential_validator.h"
#include "setup/permissions.h"

namespace sonavel {

// Texts of the recovery card of one kind ("input_monitoring", "microphone", "accessibility",
// "insertion") as this system words them.
struct PermissionRecoveryCopy {
  std::string title;
  std::string body;
  std::string guide_title;
};
PermissionRecoveryCopy linux_permission_recovery_copy(const std::string& kind);

// The display name of a permission kind ("Microphone", "Accessibility", "Input Monitoring").
std::string permission_display_name(const std::string& kind);

CardSpec permission_recovery_card_spec(const std::string& kind);
CardSpec permission_center_card_spec(const PermissionSnapshot& snapshot,
                                     const SetupWording& wording);
CardSpec api_key_card_spec(bool replacing, const SetupWording& wording);
CardSpec runtime_api_validation_card_spec();
CardSpec runtime_api_validation_error_card_spec(const CredentialValidationResult& result);
CardSpec keychain_storage_error_card_spec(const SetupWording& wording);
CardSpec ready_guide_card_spec(const SetupWording& wording);
// The keyring stayed locked after the desktop asked for its password.
CardSpec locked_keyring_card_spec();

struct RuntimeCardPorts {
  CardViewFactory make_view;
  MainThreadPost post;
  std::shared_ptr<CredentialValidator> validator;
  UrlOpener open_url;
  SetupWording wording;
  // A fresh permission snapshot (the hotkey's state included).
  std::function<PermissionSnapshot()> read_snapshot;
  std::function<bool()> ready_guide_is_suppressed;
  std::function<void(bool suppressed)> set_ready_guide_suppressed;
};

class SetupRuntimeCards {
 public:
  explicit SetupRuntimeCards(RuntimeCardPorts ports) : ports_(std::move(ports)) {}

  void show_permission_recovery(const std::string& kind);
  // The last snapshot read.
  PermissionSnapshot show_permission_center();
  // A validated key, or nothing; the caller stores it. `replacing`: a key is already saved.
  std::optional<std::string> prompt_for_validated_api_key(bool replacing = true);
  // Setup is done, yet no key can be read. A locked keyring is asked to unlock (the desktop's
  // own password prompt) and read again, with a card to try again when the user dismissed
  // it; with no key stored the key card asks for one, validated, and stores it (a key that
  // cannot be stored still serves this run). May wait for the user: start-up only.
  // The key, or nothing when the user quit.
  std::optional<std::string> recover_missing_api_key(ApiKeyStore& store);
  // True when the user wants to try storing again.
  bool show_key_store_error();
  void show_ready_guide();

 private:
  CardResult show(const CardSpec& card_spec, CardActionHandler on_action = {});

  RuntimeCardPorts ports_;
};

}  // namespace sonavel
