#pragma once
// The user's OpenAI API key: from the environment, else the login keychain; stored only in
// the keychain; described without ever being shown.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors.h"
#include "common/product.h"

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

// How the keychain is reached. The defaults are the real system; tests point `security_tool`
// at a fake and say which platform to act as.
struct KeychainAccess {
  std::function<bool()> is_macos;                // unset: not macOS
  std::shared_ptr<KeychainFramework> framework;  // null: go straight to the tool
  std::string security_tool = "security";        // the command-line fallback
  std::string service{KEYCHAIN_SERVICE};
  std::string label{APP_NAME};
};

// USER when set and not empty, else the login name of this process's user.
std::string keychain_account();

// The stored key, trimmed, or nothing (always nothing off macOS). Never throws.
std::optional<std::string> read_api_key(const KeychainAccess& access);

// Stores the trimmed key. Throws KeychainError("Secret is empty"), MissingAPIKey off macOS,
// or KeychainError("Could not save the secret in Keychain") when no way succeeded.
void write_api_key(std::string_view key, const KeychainAccess& access);

// True when BRIMBLE_DICTATION_NO_PROMPT is "1", "yes" or "true" (trimmed, any case).
bool prompting_disabled_by_environment();

struct ResolveApiKeyOptions {
  bool allow_prompt = true;
  // Asks the user for a key (the API key card); null: there is no way to ask here.
  std::function<std::optional<std::string>()> prompt;
  // Explains the keychain before the first store (the card keeps it to once per process).
  std::function<void()> explain_keychain;
};

// A usable key, trimmed, or MissingAPIKey with its default message.
std::string resolve_api_key(const ResolveApiKeyOptions& options, const KeychainAccess& access);

// Where the key comes from, never any part of it.
std::string describe_api_key_source(const KeychainAccess& access);

// Trimmed text that starts with "sk-" and has at least 20 characters.
bool looks_like_api_key(std::string_view text);

// The key store as the controller uses it: resolution at start-up and saving a replaced key.
// Main thread.
class ApiKeyStore {
 public:
  virtual ~ApiKeyStore() = default;
  // A usable key or MissingAPIKey.
  virtual std::string resolve(bool allow_prompt) = 0;
  // The stored key, "" when none.
  virtual std::string stored_key() = 0;
  // Throws when the key cannot be stored.
  virtual void store(const std::string& api_key) = 0;
};

// The environment first, then the keychain that `access` reaches.
class KeychainKeyStore : public ApiKeyStore {
 public:
  explicit KeychainKeyStore(KeychainAccess access) : access_(std::move(access)) {}
  std::string resolve(bool allow_prompt) override;
  std::string stored_key() override { return read_api_key(access_).value_or(""); }
  void store(const std::string& api_key) override { write_api_key(api_key, access_); }

 private:
  KeychainAccess access_;
};

}  // namespace sonavel
