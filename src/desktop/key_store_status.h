#pragma once
// What a system key store (the Secret Service on Linux) said when it was asked, and the words
// each answer gets in the log, on a card and in `--check`. Never carries the key.
#include <string>

namespace sonavel {

enum class KeyStoreState {
  stored,             // the store answered and holds a key
  absent,             // the store answered and holds no key
  locked,             // the keyring is locked: it cannot be read or written until unlocked
  timed_out,          // no answer within the limit
  no_secret_service,  // the session bus has no Secret Service
  no_session_bus,     // there is no D-Bus session bus to ask
  failed,             // any other error; `reason` says which
  unsupported,        // this system has no key store of ours
};

struct KeyStoreStatus {
  KeyStoreState state = KeyStoreState::unsupported;
  // The system's own words for a failure (a D-Bus error message), empty otherwise.
  std::string reason;

  bool available() const {
    return state == KeyStoreState::stored || state == KeyStoreState::absent;
  }
};

// One log line per answer, without the tag: "Secret Service: the keyring is locked; …".
std::string key_store_log_line(const KeyStoreStatus& status);

// A sentence or two fit for a card: what happened and what the user can do.
std::string key_store_card_text(const KeyStoreStatus& status);

// The `--check` text after "key store: ": "available (…)", "locked (…)", "timed out (…)", "no
// Secret Service (…)", "no session bus (…)".
std::string key_store_check_text(const KeyStoreStatus& status);

}  // namespace sonavel
