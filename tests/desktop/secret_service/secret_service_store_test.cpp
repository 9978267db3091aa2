/*
 * Exercises the Secret Service key store against a private keyring on its own D-Bus session bus,
 * through both the store itself and the API key functions built on it. A test calls on_bus first,
 * which points the environment at the private bus, and then access, which makes a store whose log
 * lines land in the fixture. From there the tests lock, freeze or leave out the keyring and
 * compare the reported state, the log and the user-facing text. The last test searches processes
 * and files for the key itself.
 */
#include "desktop/secret_service/secret_service_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/subprocess.h"
#include "support/private_keyring.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

using namespace std::chrono_literals;
using testing::PrivateKeyring;
using testing::ScopedEnv;
using testing::TempDir;

// Two different keys, so a replacement can be told from the old value. The text is distinctive
// enough that finding it in a file or a process means a leak.
constexpr const char* kSentinel = "sk-SENTINEL-keystore-0123456789abcdef";
constexpr const char* kReplacement = "sk-REPLACED-keystore-9876543210fedcba";

// This process on a private bus (or on none), with no key in the environment.
class SecretServiceTest : public ::testing::Test {
 protected:
  void on_bus(PrivateKeyring::Options options = {}) {
    // The keyring is created first because both variables take their values from it.
    keyring = std::make_unique<PrivateKeyring>(options);
    ASSERT_EQ(keyring->error(), "");
    bus = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", keyring->bus_address());
    runtime = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", keyring->runtime_dir().string());
  }

  KeyStoreAccess access(std::chrono::milliseconds limit = 5000ms) {
    KeyStoreAccess a;
    a.label = std::string(SECRET_SERVICE_LABEL);
    // The store's log callback captures the fixture, so the store must not outlive the test. The
    // limit bounds how long the store waits for an answer.
    a.secret_store = make_secret_service_store(
        {limit, [this](std::string_view line) { log.emplace_back(line); }});
    return a;
  }

  // Searches all lines since the last log.clear(), so a test clears the log first when an earlier
  // step could have written the same text.
  bool logged(std::string_view text) const {
    for (const std::string& line : log)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // Asks the store directly. This can differ from describe_key_store: a locked keyring without our
  // item is absent here but locked there.
  KeyStoreState lookup_state(const KeyStoreAccess& a) {
    return a.secret_store->lookup(a.service, keychain_account()).status.state;
  }

  // The state a failed write reports; nullopt when it did not fail that way.
  static std::optional<KeyStoreStatus> write_failure(const KeyStoreAccess& a) {
    // Other exception types are not caught and fail the test. The message must equal the card text
    // for the same status, so the two cannot drift apart.
    try {
      write_api_key(kSentinel, a);
    } catch (const KeyStoreError& error) {
      EXPECT_EQ(error.what(), key_store_card_text(error.status()));
      return error.status();
    }
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so the two environment overrides below end before the
  // keyring they point to.
  std::unique_ptr<PrivateKeyring> keyring;
  std::unique_ptr<ScopedEnv> bus;
  std::unique_ptr<ScopedEnv> runtime;
  // Pins the account name: item_as_seen_by_others searches for the account "tester".
  ScopedEnv user{"USER", "tester"};
  ScopedEnv key{"OPENAI_API_KEY", std::nullopt};
  ScopedEnv no_prompt{"BRIMBLE_DICTATION_NO_PROMPT", std::nullopt};
  std::vector<std::string> log;
};

// The item as another Secret Service client sees it: by service and account, with our label.
std::optional<std::pair<std::string, std::string>> item_as_seen_by_others() {
  GError* error = nullptr;
  GHashTable* attributes = secret_attributes_build(
      [] {
        // Static because the pointer is used after the lambda returns, and zeroed because
        // libsecret stops at the first attribute without a name.
        static SecretSchema schema{};
        schema.name = "any";
        // Matches on the attributes alone, whatever schema name the item was saved under.
        schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return &schema;
      }(),
      "service", "sonavel-openai", "account", "tester", nullptr);
  // A service of its own: the shared one would keep this test's bus connection for the process.
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  std::optional<std::pair<std::string, std::string>> found;
  GList* items =
      service ? secret_service_search_sync(
                    service, nullptr, attributes,
                    static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                    nullptr, &error)
              : nullptr;
  // Exactly one match counts. If replacing a key added a second item instead of overwriting the
  // first, this would give nullopt and the comparison in the test would fail.
  if (items && !items->next) {
    auto* item = static_cast<SecretItem*>(items->data);
    gchar* label = secret_item_get_label(item);
    SecretValue* value = secret_item_get_secret(item);
    const gchar* text = value ? secret_value_get_text(value) : nullptr;
    found = std::pair(std::string(label ? label : ""), std::string(text ? text : ""));
    g_free(label);
    if (value) secret_value_unref(value);
  }
  // Both calls share one error pointer, which works because the search runs only when opening the
  // service succeeded. Freeing an empty list does nothing.
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  if (service) g_object_unref(service);
  if (error) g_error_free(error);
  return found;
}

TEST_F(SecretServiceTest, StoreResolveReplaceClearRoundTrip) {
  on_bus();
  KeyStoreAccess a = access();
  ResolveApiKeyOptions no_prompt_options;
  // Without a prompt, a missing key has to end in MissingAPIKey instead of a question to the user.
  no_prompt_options.allow_prompt = false;

  EXPECT_EQ(describe_key_store(a).state, KeyStoreState::absent);
  EXPECT_THROW(resolve_api_key(no_prompt_options, a), MissingAPIKey);
  EXPECT_TRUE(logged("Secret Service: no API key stored"));

  // The spaces and the newline must be stripped before saving: the item is compared with the bare
  // key below.
  write_api_key(std::string("  ") + kSentinel + "\n", a);
  EXPECT_TRUE(logged("Secret Service: API key saved"));
  EXPECT_EQ(item_as_seen_by_others(),
            std::pair(std::string("Sonavel API key"), std::string(kSentinel)));
  EXPECT_EQ(resolve_api_key(no_prompt_options, a), kSentinel);
  EXPECT_TRUE(logged("Secret Service: API key found"));
  EXPECT_EQ(describe_api_key_source(a), "configured (Secret Service, value hidden)");
  EXPECT_EQ(describe_key_store(a).state, KeyStoreState::stored);
  {
    // The environment wins over the stored key and is trimmed as well. The override ends with this
    // block, so later calls see the stored key again.
    ScopedEnv from_environment("OPENAI_API_KEY", " sk-from-the-environment-123 ");
    EXPECT_EQ(resolve_api_key(no_prompt_options, a), "sk-from-the-environment-123");
  }

  write_api_key(kReplacement, a);
  EXPECT_EQ(resolve_api_key(no_prompt_options, a), kReplacement);
  EXPECT_EQ(item_as_seen_by_others(),
            std::pair(std::string("Sonavel API key"), std::string(kReplacement)));

  EXPECT_TRUE(a.secret_store->clear(a.service, keychain_account()));
  EXPECT_TRUE(logged("Secret Service: API key removed"));
  EXPECT_EQ(read_api_key(a), std::nullopt);
  EXPECT_EQ(lookup_state(a), KeyStoreState::absent);
  // Clearing an item that is not there is no error: the first call returns true, this one false.
  EXPECT_FALSE(a.secret_store->clear(a.service, keychain_account()));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with this prefix.
  EXPECT_EQ(describe_api_key_source(a).rfind("not set \u2014 ", 0), 0u);
}

TEST_F(SecretServiceTest, LockedKeyringIsReportedAsLockedNotAsAbsent) {
  on_bus();
  KeyStoreAccess a = access();
  write_api_key(kSentinel, a);
  ASSERT_TRUE(keyring->lock());
  // Drops the lines from the save, so the locked message has to come from the lookup that follows.
  log.clear();

  EXPECT_EQ(lookup_state(a), KeyStoreState::locked);
  EXPECT_TRUE(logged("Secret Service: the keyring is locked"));
  // The read gives nullopt for a locked key just as for an absent one; only the state tells them
  // apart.
  EXPECT_EQ(read_api_key(a), std::nullopt);
  EXPECT_EQ(describe_key_store(a).state, KeyStoreState::locked);
  EXPECT_EQ(key_store_check_text(describe_key_store(a)).rfind("locked", 0), 0u);
  std::optional<KeyStoreStatus> failure = write_failure(a);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->state, KeyStoreState::locked);
  // Unlike clearing an absent item, which returns false, clearing a locked one must throw, so the
  // caller does not take the key for removed.
  try {
    a.secret_store->clear(a.service, keychain_account());
    ADD_FAILURE() << "clear of a locked item succeeded";
  } catch (const KeyStoreError& error) {
    EXPECT_EQ(error.status().state, KeyStoreState::locked);
  }
}

TEST_F(SecretServiceTest, LockedKeyringWithoutAKeyCannotTakeOne) {
  on_bus();
  KeyStoreAccess a = access();
  ASSERT_TRUE(keyring->lock());
  // The search finds no item, locked or not, so the lookup says absent. The description reports
  // the lock, because that is what would stop a save.
  EXPECT_EQ(lookup_state(a), KeyStoreState::absent);
  EXPECT_EQ(describe_key_store(a).state, KeyStoreState::locked);
  std::optional<KeyStoreStatus> failure = write_failure(a);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->state, KeyStoreState::locked);
}

// Unlocking asks the keyring for its own password prompt; with nobody to show it (no prompter
// on this bus) the keyring stays locked and the answer says so, well within the unlock limit.
TEST_F(SecretServiceTest, AnUnlockNobodyAnswersLeavesTheKeyringLocked) {
  on_bus();
  KeyStoreAccess a = access();
  write_api_key(kSentinel, a);
  ASSERT_TRUE(keyring->lock());
  log.clear();
  EXPECT_EQ(a.secret_store->unlock(a.service, keychain_account()).state, KeyStoreState::locked);
  EXPECT_TRUE(logged("Secret Service: the keyring "));
  EXPECT_EQ(read_api_key(a), std::nullopt);
}

// No Secret Service on the bus, and no bus at all: each answers at once with its own state,
// reason and log line, for every operation.
TEST_F(SecretServiceTest, MissingServiceAndMissingBusAreToldApart) {
  struct Case {
    const char* name;
    bool bus;
    KeyStoreState state;
    const char* log_line;
    const char* check_text;
  };
  const Case cases[] = {
      {"bus without a Secret Service", true, KeyStoreState::no_secret_service,
       "Secret Service: not provided on the session bus (", "no Secret Service ("},
      {"no session bus", false, KeyStoreState::no_session_bus,
       "Secret Service: no D-Bus session bus (", "no session bus ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clients can also find a bus through a socket in XDG_RUNTIME_DIR, so unsetting the address is
    // not enough: the runtime folder is swapped for an empty one too.
    TempDir empty_runtime;
    std::optional<ScopedEnv> no_bus;
    std::optional<ScopedEnv> no_runtime;
    if (c.bus) {
      on_bus({.with_keyring = false});
    } else {
      no_bus.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
      no_runtime.emplace("XDG_RUNTIME_DIR", empty_runtime.path().string());
    }
    KeyStoreAccess a = access();
    log.clear();
    SecretStore::Lookup found = a.secret_store->lookup(a.service, keychain_account());
    EXPECT_EQ(found.status.state, c.state);
    EXPECT_FALSE(found.status.reason.empty());
    // The log may be empty when this check fails, so front() is guarded.
    EXPECT_TRUE(logged(c.log_line)) << (log.empty() ? "" : log.front());
    EXPECT_EQ(key_store_check_text(describe_key_store(a)).rfind(c.check_text, 0), 0u);
    std::optional<KeyStoreStatus> failure = write_failure(a);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->state, c.state);
    EXPECT_EQ(describe_api_key_source(a).rfind("not set", 0), 0u);
    // Ends the overrides before the keyring they point to, and leaves the next case without a
    // private bus.
    bus.reset();
    runtime.reset();
    keyring.reset();
  }
}

TEST_F(SecretServiceTest, AStoreThatNeverAnswersTimesOut) {
  on_bus();
  // Saved with the default 5 s limit while the keyring still answers, so there is a key to find
  // after the thaw.
  write_api_key(kSentinel, access());
  keyring->freeze();
  // A second store with a short limit: the timeouts below take about 300 ms each instead of 5 s,
  // and the log line must quote this number.
  KeyStoreAccess a = access(300ms);
  log.clear();
  EXPECT_EQ(lookup_state(a), KeyStoreState::timed_out);
  EXPECT_TRUE(logged("Secret Service: gave up waiting (no answer within 300 ms)"));
  std::optional<KeyStoreStatus> failure = write_failure(a);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->state, KeyStoreState::timed_out);
  keyring->thaw();
  // The default limit is used again here, and the key must still be readable after the timed-out
  // calls.
  EXPECT_EQ(access().secret_store->lookup(a.service, keychain_account()).secret, kSentinel);
}

bool file_contains(const std::filesystem::path& path, const std::string& needle) {
  return testing::read_file(path).find(needle) != std::string::npos;
}

// The key crosses the bus and nothing else: no argv, no child's environment, no log line, no
// file in the data folder, and not even the program's own `--check` shows it.
TEST_F(SecretServiceTest, TheKeyAppearsInNoArgvEnvironmentLogOrFile) {
  on_bus();
  TempDir data;
  ScopedEnv data_folder("BRIMBLE_DICTATION_DATA", data.path().string());
  ::testing::internal::CaptureStderr();
  // Built by hand because access() would send the log lines to the fixture instead of stderr,
  // where this test captures them.
  KeyStoreAccess a;
  a.label = std::string(SECRET_SERVICE_LABEL);
  a.secret_store = make_secret_service_store();  // logs through the real log
  write_api_key(kSentinel, a);
  ResolveApiKeyOptions options;
  options.allow_prompt = false;
  EXPECT_EQ(resolve_api_key(options, a), kSentinel);
  // The child inherits the private bus, and the fixture has unset OPENAI_API_KEY, so a key it
  // reports as configured can come only from the keyring.
  ProcessResult check = run_process({SONAVEL_BINARY_DIR "/brimble-dictate", "--check"}, {}, 60.0);
  std::string log_text = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(check.started) << check.error;
  EXPECT_NE(check.standard_output.find("OPENAI_API_KEY: configured (Secret Service, value hidden)"),
            std::string::npos)
      << check.standard_output;
  EXPECT_NE(check.standard_output.find("key store: available (Secret Service, a key is stored)"),
            std::string::npos);
  EXPECT_NE(log_text.find("Secret Service: API key saved (value hidden)"), std::string::npos);
  for (const std::string& text : {log_text, check.standard_output, check.standard_error})
    EXPECT_EQ(text.find(kSentinel), std::string::npos) << text;

  // Hits are collected rather than failed one by one, so the final check can name the first path.
  std::vector<std::filesystem::path> exposed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Folders in /proc with an all-digit name are processes; the rest are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (file_contains(entry.path() / "cmdline", kSentinel)) exposed.push_back(entry.path());
  }
  for (pid_t child : keyring->children()) {
    std::filesystem::path environ =
        std::filesystem::path("/proc") / std::to_string(child) / "environ";
    // An environment that could not be read would contain no key either and pass unnoticed, so
    // empty content is a failure.
    EXPECT_FALSE(testing::read_file(environ).empty()) << "could not read " << environ;
    if (file_contains(environ, kSentinel)) exposed.push_back(environ);
  }
  // The keyring's home is searched too, so the keyring's own files must not hold the key as plain
  // text.
  for (const std::filesystem::path& root : {data.path(), keyring->home()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && file_contains(entry.path(), kSentinel))
        exposed.push_back(entry.path());
    }
  }
  // The message is built only when the check fails, and then there is at least one path for
  // front().
  EXPECT_TRUE(exposed.empty()) << exposed.front();
}

}  // namespace
}  // namespace sonavel
