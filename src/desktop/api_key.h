#pragma once
// The user's OpenAI API key: from the environment, else the system's key store (the login
// keychain on macOS, the Secret Service elsewhere); stored only there; described without ever
// being shown.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors.h"
#include "common/product.h"
#include "desktop/key_store_status.h"

namespace sonavel {

inline constexpr std::string_view OPENAI_API_KEY_ENV = "OPENAI_API_KEY";
inline constexpr std::string_view NO_PROMPT_ENV = "BRIMBLE_DICTATION_NO_PROMPT";
inline constexpr std::string_view API_KEY_PREFIX = "sk-";
inline constexpr std::string_view KEYCHAIN_ONLY_ON_MACOS_MESSAGE =
    "Keychain storage is only available on macOS.";
inline constexpr std::string_view SETUP_INCOMPLETE_MESSAGE =
    "Sonavel setup is incomplete. Reopen the app to continue.";

// Address of the guide that explains how to get a key.
std::string key_guide_url();

class MissingAPIKey : public Error {
 public:
  MissingAPIKey();  // "Sonavel needs an OpenAI API key. Create one here: <key guide>"
  explicit MissingAPIKey(const std::string& message) : Error(message) {}
  const char* kind() const noexcept override { return "MissingAPIKey"; }
};

// A keychain write that failed; the message is fit for the user.
class KeychainError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "KeychainError"; }
};

// Security-framework port (macOS only; absent elsewhere). Called from whichever thread reads
// or stores the key (start-up, setup cards); the secret is already trimmed and non-empty.
class KeychainFramework {
 public:
  virtual ~KeychainFramework() = default;
  // The item's data as UTF-8, or nothing on any failure.
  virtual std::optional<std::string> find_generic_password(std::string_view service,
                                                           std::string_view account) = 0;
  // Update-or-add of the item; throws KeychainError ("SecItemUpdate failed" / "SecItemAdd
  // failed") when that does not succeed.
  virtual void write_generic_password(std::string_view service, std::string_view account,
                                      std::string_view label, std::string_view secret) = 0;
};

// A key store failure with the store's answer; the message is the card text for it.
class KeyStoreError : public KeychainError {
 public:
  explicit KeyStoreError(KeyStoreStatus status)
      : KeychainError(key_store_card_text(status)), status_(std::move(status)) {}
  const char* kind() const noexcept override { return "KeyStoreError"; }
  const KeyStoreStatus& status() const { return status_; }

 private:
  KeyStoreStatus status_;
};

// The key store of a system without the Keychain (the Secret Service on Linux). Every call
// waits for the store's answer, but never longer than the store's own limit (5 s), and
// returns its state instead of blocking on a locked keyring or a password dialog. Callers:
// start-up before the main loop runs, `--check`, workers (first-run key validation), and the
// key editor on the main thread, where that bounded wait is the worst case. Safe from any
// thread; the secret is already trimmed and non-empty.
class SecretStore {
 public:
  struct Lookup {
    KeyStoreStatus status;  // stored, absent, or why the store could not be read
    std::string secret;     // set only when stored
  };

  virtual ~SecretStore() = default;
  // The name for users and `--check` ("Secret Service").
  virtual std::string name() const = 0;
  // Logs one line with the answer.
  virtual Lookup lookup(std::string_view service, std::string_view account) = 0;
  // Where the store stands for a write as well as a read: a locked keyring holding no key is
  // `locked`, since a store would fail. Logs nothing.
  virtual KeyStoreStatus probe(std::string_view service, std::string_view account) = 0;
  // Stores or replaces the item; throws KeyStoreError. Logs one line.
  virtual void store(std::string_view service, std::string_view account, std::string_view label,
                     std::string_view secret) = 0;
  // Removes the item; false when there was none. Throws KeyStoreError. Logs one line.
  virtual bool clear(std::string_view service, std::string_view account) = 0;
  // Asks the store to unlock the keyrings the item is in or would go to: the desktop shows its
  // own password prompt, which the user may dismiss. Waits for the user, bounded by the
  // store's unlock limit (not the 5 s of the other calls): only for callers that may wait.
  // Where the store stands afterwards, as `probe` says. Logs one line.
  virtual KeyStoreStatus unlock(std::string_view service, std::string_view account) = 0;
};

// How the keychain is reached. The defaults are the real system; tests point `security_tool`
// at a fake and say which platform to act as.
struct KeyStoreAccess {
  std::function<bool()> is_macos;                // unset: not macOS
  std::shared_ptr<KeychainFramework> framework;  // null: go straight to the tool
  std::string security_tool = "security";        // the command-line fallback
  // Off macOS: the system's key store; null: none, and a write fails as Keychain-only.
  std::shared_ptr<SecretStore> secret_store;
  std::string service{KEYCHAIN_SERVICE};
  std::string label{APP_NAME};
};

// USER when set and not empty, else the login name of this process's user.
std::string keychain_account();

// The stored key, trimmed, or nothing (off macOS: from the secret store, if any). Never throws.
std::optional<std::string> read_api_key(const KeyStoreAccess& access);

// Stores the trimmed key. Throws KeychainError("Secret is empty"); off macOS KeyStoreError
// from the secret store, or MissingAPIKey when there is none; on macOS
// KeychainError("Could not save the secret in Keychain") when no way succeeded.
void write_api_key(std::string_view key, const KeyStoreAccess& access);

// True when BRIMBLE_DICTATION_NO_PROMPT is "1", "yes" or "true" (trimmed, any case).
bool prompting_disabled_by_environment();

struct ResolveApiKeyOptions {
  bool allow_prompt = true;
  // Asks the user for a key (the API key card); null: there is no way to ask here.
  std::function<std::optional<std::string>()> prompt;
  // Explains the keychain before the first store (the card keeps it to once per process).
  std::function<void()> explain_keychain;
};

// A usable key, trimmed, or MissingAPIKey: with the store's own words when a locked keyring
// holds the key back, else with its default message.
std::string resolve_api_key(const ResolveApiKeyOptions& options, const KeyStoreAccess& access);

// "Keychain" on macOS, else the system store's own name.
std::string key_store_name(const KeyStoreAccess& access);

// Where the key comes from, never any part of it.
std::string describe_api_key_source(const KeyStoreAccess& access);

// The secret store's state (`unsupported` without one); never the key.
KeyStoreStatus describe_key_store(const KeyStoreAccess& access);

// Trimmed text that starts with "sk-" and has at least 20 characters.
bool looks_like_api_key(std::string_view text);

// The key store as the controller and the setup cards use it: resolution at start-up, saving
// a replaced key, and the store's state for a card. Calls may wait for the system's store,
// bounded as SecretStore says: start-up before the loop, workers, or the main thread where a
// 5 s worst case is acceptable.
class ApiKeyStore {
 public:
  virtual ~ApiKeyStore() = default;
  // A usable key or MissingAPIKey.
  virtual std::string resolve(bool allow_prompt) = 0;
  // The stored key, "" when none.
  virtual std::string stored_key() = 0;
  // Throws when the key cannot be stored (KeyStoreError with a card text where a system store
  // answered).
  virtual void store(const std::string& api_key) = 0;
  // Where the store stands; never the key.
  virtual KeyStoreStatus status() { return {}; }
  // The store's name as the user knows it ("Keychain", "Secret Service").
  virtual std::string name() const { return "Keychain"; }
  // A locked store asks the user to unlock it (the desktop's own prompt) and says where it
  // stands afterwards; other stores just say where they stand. May wait for the user.
  virtual KeyStoreStatus unlock() { return status(); }
};

// The environment first, then the keychain or secret store that `access` reaches.
class SystemKeyStore : public ApiKeyStore {
 public:
  explicit SystemKeyStore(KeyStoreAccess access) : access_(std::move(access)) {}
  std::string resolve(bool allow_prompt) override;
  std::string stored_key() override { return read_api_key(access_).value_or(""); }
  void store(const std::string& api_key) override { write_api_key(api_key, access_); }
  KeyStoreStatus status() override { return describe_key_store(access_); }
  std::string name() const override { return key_store_name(access_); }
  KeyStoreStatus unlock() override;

 private:
  KeyStoreAccess access_;
};

}  // namespace sonavel
