/*
 * Finds, saves and describes the API key. resolve_api_key tries the environment, then the stored
 * key, then the caller's prompt, and saves a prompted key for later runs. On macOS the store is
 * the Security framework with the command-line tool behind it; elsewhere it is the SecretStore in
 * KeyStoreAccess. Reads turn failures into "nothing found", while writes throw.
 */
#include "desktop/api_key.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/product.h"
#include "common/strings.h"
#include "common/subprocess.h"

namespace sonavel {

namespace {

std::string env_trimmed(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? trim(value) : std::string();
}

// An unset function is tested first, since calling an empty std::function throws.
bool is_macos(const KeyStoreAccess& access) {
  return access.is_macos && access.is_macos();
}

// One argument of a `security -i` command line, quoted for its tokenizer.
std::string quoted(std::string_view text) {
  // The text a"b becomes "a\"b": without the backslash the inner quote would end the argument
  // early and the rest would be read as further arguments.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::string> read_with_tool(const KeyStoreAccess& access,
                                          const std::string& account) {
  ProcessResult result = run_process(
      {access.security_tool, "find-generic-password", "-a", account, "-s", access.service, "-w"});
  if (!result.started || result.exit_status != 0) return std::nullopt;
  std::string key = trim(result.standard_output);
  // A blank item counts as no key, so callers need not test for an empty string.
  if (key.empty()) return std::nullopt;
  return key;
}

// The secret travels on standard input of the interactive mode, never on argv, so the
// process list never shows it.
std::optional<std::string> write_with_tool(const KeyStoreAccess& access, const std::string& account,
                                           const std::string& secret) {
  // -U updates an item that already exists instead of failing on it. The final newline ends the
  // command line that the tool reads from its input.
  std::string command = "add-generic-password -U -a " + quoted(account) + " -s " +
                        quoted(access.service) + " -l " + quoted(access.label) + " -w " +
                        quoted(secret) + "\n";
  ProcessResult result = run_process({access.security_tool, "-i"}, command);
  if (!result.started) return result.error.empty() ? "security could not be started" : result.error;
  // Nothing returned means success; a text is the reason for the failure, taken from standard
  // error, then standard output, then a fixed sentence.
  if (result.exit_status == 0) return std::nullopt;
  std::string message = trim(result.standard_error);
  if (message.empty()) message = trim(result.standard_output);
  if (message.empty()) message = "security add-generic-password failed";
  return message;
}

// Off macOS: what the secret store holds, trimmed; blanks count as nothing.
std::optional<std::string> read_from_secret_store(const KeyStoreAccess& access) {
  if (!access.secret_store) return std::nullopt;
  SecretStore::Lookup found = access.secret_store->lookup(access.service, keychain_account());
  std::string key = trim(found.secret);
  // Both tests count: a secret is passed on only with the state `stored` and some text left after
  // trimming.
  if (found.status.state != KeyStoreState::stored || key.empty()) return std::nullopt;
  return key;
}

}  // namespace

std::string key_guide_url() {
  return guide_url("key");
}

MissingAPIKey::MissingAPIKey()
    : Error("Sonavel needs an OpenAI API key. Create one here: " + key_guide_url()) {}

std::string keychain_account() {
  // Reads and writes both take the account from here, so a key saved under one USER value is not
  // looked up under another.
  const char* user = std::getenv("USER");
  if (user && *user) return user;
  // The strings of `entry` point into this buffer; pw_name is copied into the returned string
  // before the buffer goes away.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name) {
    return found->pw_name;
  }
  return std::to_string(::getuid());
}

std::optional<std::string> read_api_key(const KeyStoreAccess& access) {
  if (!is_macos(access)) {
    try {
      return read_from_secret_store(access);
    } catch (...) {
      // Reading never fails: the store has logged what happened.
      return std::nullopt;
    }
  }
  // Each way that fails counts as nothing found; the next one is tried.
  std::string account;
  try {
    account = keychain_account();
    if (access.framework) {
      std::optional<std::string> key =
          access.framework->find_generic_password(access.service, account);
      // A blank item found by the framework does not end the search; the tool still gets its turn.
      if (key && !trim(*key).empty()) return trim(*key);
    }
  } catch (...) {
    // Nothing found this way; the tool is tried next.
  }
  try {
    // The account is empty here when keychain_account threw above, so it is asked for again inside
    // this try.
    return read_with_tool(access, account.empty() ? keychain_account() : account);
  } catch (...) {
    // The last way: nothing found, which the caller reports as a missing key.
    return std::nullopt;
  }
}

void write_api_key(std::string_view key, const KeyStoreAccess& access) {
  std::string secret = trim(key);
  if (secret.empty()) throw KeychainError("Secret is empty");
  if (!is_macos(access)) {
    if (!access.secret_store) throw MissingAPIKey(std::string(KEYCHAIN_ONLY_ON_MACOS_MESSAGE));
    // A failure of the secret store goes straight to the caller; the tool below serves macOS
    // alone.
    access.secret_store->store(access.service, keychain_account(), access.label, secret);
    return;
  }
  std::string account = keychain_account();
  if (access.framework) {
    try {
      access.framework->write_generic_password(access.service, account, access.label, secret);
      return;
    } catch (const std::exception&) {
      // Fall through to the command-line tool.
    }
  }
  // No message from the tool means the key was saved.
  if (!write_with_tool(access, account, secret)) return;
  throw KeychainError("Could not save the secret in Keychain");
}

bool prompting_disabled_by_environment() {
  std::string value = to_lower_ascii(env_trimmed(NO_PROMPT_ENV));
  return value == "1" || value == "yes" || value == "true";
}

std::string resolve_api_key(const ResolveApiKeyOptions& options, const KeyStoreAccess& access) {
  // A key from the environment wins over a stored one and is returned without being saved.
  std::string from_env = env_trimmed(OPENAI_API_KEY_ENV);
  if (!from_env.empty()) return from_env;
  if (std::optional<std::string> stored = read_api_key(access)) return *stored;
  // The store is probed only after the lookup found nothing and no prompt is possible, to choose
  // between the two messages.
  if (!options.allow_prompt || prompting_disabled_by_environment() || !options.prompt) {
    // "Needs a key" would be wrong when a locked keyring holds one back.
    if (KeyStoreStatus store = describe_key_store(access); store.state == KeyStoreState::locked)
      throw MissingAPIKey(key_store_card_text(store));
    throw MissingAPIKey();
  }
  std::optional<std::string> answer = options.prompt();
  std::string key = answer ? trim(*answer) : std::string();
  // A dismissed prompt and a blank answer end the same way, before anything is explained or
  // stored.
  if (key.empty()) throw MissingAPIKey();
  if (options.explain_keychain) options.explain_keychain();
  try {
    write_api_key(key, access);
  } catch (const std::exception&) {
    // The key still serves this run.
  }
  return key;
}

std::string key_store_name(const KeyStoreAccess& access) {
  return !is_macos(access) && access.secret_store ? access.secret_store->name()
                                                  : std::string("Keychain");
}

std::string describe_api_key_source(const KeyStoreAccess& access) {
  // A blank variable counts as unset, as in resolve_api_key, so the text names the source that
  // would be used.
  if (!env_trimmed(OPENAI_API_KEY_ENV).empty()) return "configured (environment, value hidden)";
  if (read_api_key(access)) return "configured (" + key_store_name(access) + ", value hidden)";
  return "not set \u2014 " + key_guide_url();
}

KeyStoreStatus describe_key_store(const KeyStoreAccess& access) {
  // The default status has the state `unsupported`; no store is asked.
  if (is_macos(access) || !access.secret_store) return {};
  try {
    return access.secret_store->probe(access.service, keychain_account());
  } catch (...) {
    // The exception's text becomes the reason, which key_store_card_text adds to the card for
    // `failed`.
    return {KeyStoreState::failed, friendly_current_exception()};
  }
}

bool looks_like_api_key(std::string_view text) {
  std::string key = trim(text);
  // The prefix counts towards the 20, so "sk-" needs at least 17 more characters.
  return starts_with(key, API_KEY_PREFIX) && utf8_length(key) >= 20;
}

KeyStoreStatus SystemKeyStore::unlock() {
  // With no store to unlock, this reports the current status and shows the user nothing.
  if (is_macos(access_) || !access_.secret_store) return status();
  try {
    return access_.secret_store->unlock(access_.service, keychain_account());
  } catch (...) {
    return {KeyStoreState::failed, friendly_current_exception()};
  }
}

std::string SystemKeyStore::resolve(bool allow_prompt) {
  ResolveApiKeyOptions options;
  options.allow_prompt = allow_prompt;
  return resolve_api_key(options, access_);
}

}  // namespace sonavel
